#!/usr/bin/env python3
"""The launcher replaces itself under Wine: version A of the probe finds version B as its self
entry on a loopback server, downloads it, starts update.bat and ends; Wine's cmd.exe runs the
script, which deletes A, renames B into place and starts it, and B writes its marker. Then a self
path that differs from the running file only in letter case: the target is the running file, its
creation fails, and nothing is replaced.

usage: self_update_test.py WINE_RUN PROBE_A_EXE PROBE_B_EXE
"""
import bz2
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import http_test_server  # noqa: E402
from testca import windows_path  # noqa: E402

wine_run, probe_a, probe_b = sys.argv[1:4]
failures = []
FILE_IN_USE = ("FILE IN USE!\\n\\nYour game is running or file is being used by a different "
               "application. Please close the game first and try again!")
# The sentence that follows it: the cause, with the file that another program holds.
IN_USE_CAUSE = ("\\n\\nThe file PROBE.EXE is used by another program. Close the game, then try "
                "again.")


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def routes(self_path, new_launcher):
    stream = bz2.compress(new_launcher, 9)
    manifest = (f'<?xml version="1.0" encoding="UTF-8"?>\r\n<files>\r\n'
                f'  <self path="{self_path}" size="{len(stream)}" '
                f'hash="{hashlib.md5(new_launcher).hexdigest()}"/>\r\n</files>\r\n')
    return {"/files.xml": {"body": manifest},
            "/" + self_path + ".bz2": {"headers": [["Content-Length", str(len(stream))]],
                                       "body_hex": stream.hex()}}


def run_probe(game, self_path, new_launcher):
    """Runs probe.exe of the game folder once against a server offering new_launcher."""
    server, port = http_test_server.start(routes(self_path, new_launcher))
    try:
        result = subprocess.run([wine_run, windows_path(game / "probe.exe"),
                                 f"http://127.0.0.1:{port}/"], cwd=game, capture_output=True,
                                timeout=120)
    finally:
        server.shutdown()
        server.server_close()
    out = result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    return result.returncode, out.splitlines()


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


def swap(root):
    # Parentheses, "&" and spaces in the folder: the script starts by its quoted full path.
    game = root / "Game (x86) & co"
    game.mkdir()
    shutil.copyfile(probe_a, game / "probe.exe")
    b = pathlib.Path(probe_b).read_bytes()
    code, lines = run_probe(game, "probe.exe", b)
    check(code == 0, f"A's exit code {code}: {lines}")
    check("status -4 Downloading probe.exe" in lines, f"A's status lines: {lines}")
    check(not any(line.startswith("box ") for line in lines), f"A showed boxes: {lines}")
    check(lines[-1:] == ["replaced"], f"A did not end for the swap: {lines}")
    check("buttons 1" not in lines, f"A enabled its buttons: {lines}")

    marker = game / "probe-b-ran.txt"
    check(wait_for(marker.exists, 90), "B never wrote its marker")
    check(wait_for(lambda: not (game / "update.bat").exists(), 30), "update.bat was not deleted")
    check((game / "probe.exe").read_bytes() == b, "probe.exe is not version B")
    check(not (game / "probe.exe.new").exists(), "probe.exe.new is left")
    if marker.exists():
        check(marker.read_text().strip().endswith("\\probe.exe"), f"marker: {marker.read_text()}")


def letter_case(root):
    game = root / "case"
    game.mkdir()
    shutil.copyfile(probe_a, game / "probe.exe")
    a = (game / "probe.exe").read_bytes()
    code, lines = run_probe(game, "PROBE.EXE", pathlib.Path(probe_b).read_bytes())
    boxes = [line for line in lines if line.startswith("box ")]
    check(code == 0 and lines[-1:] == ["not replaced"], f"exit {code}: {lines}")
    # The file-in-use box says why the self-update failed: no second box follows it.
    check(len(boxes) == 1 and boxes[0].endswith("\t" + FILE_IN_USE + IN_USE_CAUSE),
          f"boxes: {boxes}")
    check("status 3 Could not update files" in lines and lines[-2:-1] == ["buttons 1"],
          f"lines: {lines}")
    check((game / "probe.exe").read_bytes() == a, "the running file changed")
    check(not (game / "update.bat").exists(), "a script was written")


with tempfile.TemporaryDirectory(prefix="self-update-test-") as folder:
    swap(pathlib.Path(folder))
    letter_case(pathlib.Path(folder))

print("self-update under Wine:", "FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
