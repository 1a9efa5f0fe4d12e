#!/usr/bin/env python3
"""A launcher.exe stamped with its publisher's public key, under Wine + Xvfb against PHP's
built-in server serving a signed publish: it refuses a list changed by one byte (its box, found
by caption, names the list untrusted and no game file is written) and installs the signed one.

usage: signed_launcher_test.py --launcher EXE --forgebox EXE --skin DIR
"""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
import launcher_stand as stand_kit  # noqa: E402
from launcher_stand import Stand, Tools, desktop  # noqa: E402

REFUSED_CAPTION = "Update list not trusted"
REFUSED_TEXT = ("The update list is not signed by this game's publisher. No file was changed; "
                "please try again later or contact the game's publisher.\\n\\nThe launcher "
                "refused the update list: the problem is on the game server's side, not on your "
                "computer. Please try again later.")
CLIENT = {
    "system\\game.exe": b"MZ signed game\r\n" * 2000,
    "data\\world.pak": bytes(range(256)) * 400,
}


class SignedStand(Stand):
    """The stand, its client published a second time with the signing key: nothing changed, so
    files.xml stays as it was and files.xml.sig joins it."""

    def __init__(self, tools, name, client, private_key):
        self.private_key = private_key
        super().__init__(tools, name, client)

    def _publish(self):
        super()._publish()
        stand_kit.run_checked([str(self.tools.publish), "--sign-key", str(self.private_key),
                               str(self.folder / "client"), str(self.folder / "server")])


def make_keys(folder):
    private, public = folder / "private.pem", folder / "public.pem"
    stand_kit.run_checked(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(private)])
    stand_kit.run_checked(["openssl", "pkey", "-in", str(private), "-pubout", "-out",
                           str(public)])
    return private, public


def game_files(stand):
    return sorted(str(p.relative_to(stand.game)) for p in stand.game.rglob("*")
                  if p.is_file() and not p.name.startswith("launcher."))


def answer_box(launcher, caption):
    """Waits for the launcher's box with this caption and presses its OK button (Return)."""
    try:
        box = desktop.find_window(caption, timeout=60, process=launcher.process)
    except AssertionError as missing:
        raise AssertionError(f"{missing}; launcher.log:\n{launcher.log_text()}") from None
    # The key goes to the box's window itself: the win tests that run beside this one open
    # windows of their own, which can take the focus. The box's X window is found by its name
    # before it is mapped and may miss an early key: pressed again until the box is gone.
    def gone():
        return not subprocess.run(["xdotool", "search", "--name", f"^{caption}$"],
                                  capture_output=True, text=True).stdout.split()

    def pressed():
        subprocess.run(["xdotool", "key", "--window", box, "Return"], capture_output=True,
                       timeout=30)
        try:
            stand_kit.wait_until(gone, 2, f"the box {caption!r} to close", poll=0.1)
        except AssertionError:
            return False
        return True

    stand_kit.wait_until(pressed, 30, f"the box {caption!r} to close after Return")


def refused_then_accepted(tools, keys):
    private, public = keys
    with SignedStand(tools, "signed", CLIENT, private) as stand:
        exe = stand.make_launcher()
        stand_kit.run_checked([str(stand_kit.WINE_RUN), str(tools.forgebox), "--public-key",
                               stand_kit.windows_path(public), stand_kit.windows_path(exe)])
        manifest = stand.folder / "server" / "files.xml"
        signed = manifest.read_bytes()
        position = signed.index(b'size="') + 6
        manifest.write_bytes(signed[:position] + bytes([signed[position] ^ 0x01]) +
                             signed[position + 1:])

        launcher = stand.start(exe)
        answer_box(launcher, REFUSED_CAPTION)
        launcher.wait_for_run_end()
        texts = launcher.texts()
        assert f'box "{REFUSED_CAPTION}": {REFUSED_TEXT}' in texts, texts
        assert ("update list refused: the signature does not match files.xml under the "
                "launcher's key") in texts, texts
        assert launcher.statuses()[-1] == (3, "Could not update files"), launcher.statuses()
        assert texts.index("buttons enabled") > texts.index(f'box "{REFUSED_CAPTION}": '
                                                            f'{REFUSED_TEXT}'), texts
        assert game_files(stand) == [], game_files(stand)
        launcher.stop()

        manifest.write_bytes(signed)
        launcher = stand.start(exe)
        launcher.wait_for_run_end()
        texts = launcher.texts()
        assert "update list signature verified" in texts, texts
        assert not [t for t in texts if t.startswith("box ")], texts
        assert launcher.statuses()[-1] == (6, "Download complete, You may start the game"), \
            launcher.statuses()
        for path, content in CLIENT.items():
            assert stand.file(path).read_bytes() == content, path
        assert stand.file("system\\data.dat").read_bytes() == stand.newest_timestamp_bytes()
        launcher.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--forgebox", required=True)
    parser.add_argument("--skin", required=True)
    options = parser.parse_args()
    desktop.require_display()
    tools = Tools(options.launcher, options.forgebox, options.skin)
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="signed-launcher-keys-") as folder:
        refused_then_accepted(tools, make_keys(pathlib.Path(folder)))
    print(f"signed launcher: passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
