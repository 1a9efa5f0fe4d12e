#!/usr/bin/env python3
"""The operator's production path end to end, with the tools as the guide uses them: publish a
client, deploy the reference server (nginx + PHP-FPM over HTTPS under a base path, with a
private certificate authority made by the deploy command), check the live server, copy and
stamp launcher.exe with the base address and a product name, put the authority's cacert.pem
beside it, and let the real launcher under Wine install the client; then publish a new
version into the served folder and let a second start fetch exactly the changed file.

  production_path_test.py --launcher EXE --forgebox EXE --skin DIR

The native publish and update-run come from this tree's native builds (./dev build).
"""

import argparse
import hashlib
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import launcher_stand as stand_kit  # noqa: E402
from launcher_stand import GAME_PATH, Launcher, run_checked, wait_until, windows_path  # noqa: E402

DEPLOY = stand_kit.ROOT / "server" / "deploy.py"
PRODUCT_NAME = "Northwind Saga"
BASE_PATH = "/game/"
# Above the single-download threshold once compressed: random bytes do not shrink.
LARGE_SIZE = 10 * 1024 * 1024


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def client_files():
    files = {GAME_PATH: b"MZ" + os.urandom(4000), "data\\world.pak": os.urandom(LARGE_SIZE)}
    for index in range(30):
        files[f"data\\maps\\map {index:02}.dat"] = (f"map {index} ".encode() * 300)
    files["config\\options.ini"] = b"[video]\r\nwidth=1280\r\n"
    return files


def write_client(folder, files):
    for path, content in files.items():
        target = folder / path.replace("\\", "/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)


def deploy(*arguments):
    return subprocess.run(["/usr/bin/python3", str(DEPLOY), *arguments], capture_output=True,
                          text=True, timeout=120)


def native_update_run():
    for preset in ("native-release", "native"):
        tool = stand_kit.ROOT / "build" / preset / "bin" / "update-run"
        if tool.is_file():
            return tool
    raise SystemExit("no native update-run: run ./dev build")


def check_server(update_run, address, cacert):
    command = [str(update_run), "--check-server", "--address", address, "--ca-bundle", str(cacert)]
    checked = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert checked.returncode == 0, f"the server check failed:\n{checked.stdout}{checked.stderr}"
    return checked.stdout


def captioned_windows(pid, caption):
    found = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name",
                            f"^{re.escape(caption)}$"], capture_output=True, text=True)
    return len(found.stdout.split()) == 2


def run_launcher(exe):
    launcher = Launcher(exe, None)
    try:
        launcher.wait_for_run_end(timeout=240)
        return launcher, launcher.statuses(), launcher.texts()
    except BaseException:
        launcher.stop()
        raise


def md5(data):
    return hashlib.md5(data).hexdigest()


def main():
    parser = argparse.ArgumentParser()
    for option in ("--launcher", "--forgebox", "--skin"):
        parser.add_argument(option, required=True)
    options = parser.parse_args()
    tools = stand_kit.Tools(options.launcher, options.forgebox, options.skin)
    update_run = native_update_run()

    folder = pathlib.Path(tempfile.mkdtemp(prefix="e2e-production-"))
    # The servers' account (not root) reads the published folder below this one.
    folder.chmod(0o755)
    published, keys, game = folder / "published", folder / "keys", folder / "Game Folder"
    run_dir = folder / "server-run"
    deployed = False
    launcher = None
    try:
        files = client_files()
        write_client(folder / "client", files)
        published.mkdir()
        run_checked([str(tools.publish), "--critical", GAME_PATH, str(folder / "client"),
                     str(published)])

        port = free_port()
        started = deploy("start", "--published", str(published), "--self-signed", str(keys),
                         "--listen", f"127.0.0.1:{port}", "--base-path", BASE_PATH,
                         "--run-dir", str(run_dir))
        assert started.returncode == 0, f"deploy start failed:\n{started.stdout}{started.stderr}"
        deployed = True
        address = f"https://127.0.0.1:{port}{BASE_PATH}"
        assert address in started.stdout, started.stdout
        cacert = keys / "cacert.pem"
        assert "cacert.pem" in started.stdout and cacert.is_file(), started.stdout

        print(check_server(update_run, address, cacert).strip().splitlines()[-1])

        # The guide's order: copy launcher.exe first (forgebox changes the file in place).
        game.mkdir()
        exe = game / "launcher.exe"
        shutil.copyfile(tools.launcher, exe)
        run_checked([str(stand_kit.WINE_RUN), str(tools.forgebox), "--address", address,
                     "--game-path", GAME_PATH, "--skip-shortcut", "1", "--name", PRODUCT_NAME,
                     windows_path(exe)])
        assert tools.launcher.read_bytes() != exe.read_bytes(), "the copy was not stamped"
        shutil.copyfile(cacert, game / "cacert.pem")

        launcher, statuses, texts = run_launcher(exe)
        assert captioned_windows(launcher.pid, PRODUCT_NAME), \
            f"no window pair captioned {PRODUCT_NAME!r}"
        assert statuses[-1] == (6, "Download complete, You may start the game"), statuses[-3:]
        for path, content in files.items():
            installed = game / path.replace("\\", "/")
            assert md5(installed.read_bytes()) == md5(content), f"{path} differs"
        launcher.stop()
        launcher = None

        # A new version: one changed file, published into the served folder.
        changed = "data\\maps\\map 07.dat"
        files[changed] = b"the second version of map 07 " * 500
        write_client(folder / "client", {changed: files[changed]})
        run_checked([str(tools.publish), "--critical", GAME_PATH, str(folder / "client"),
                     str(published)])
        check_server(update_run, address, cacert)

        launcher, statuses, texts = run_launcher(exe)
        downloads = [text for key, text in statuses if key == -4]
        assert downloads == [f"Downloading {changed}"], downloads
        assert statuses[-1] == (6, "Download complete, You may start the game"), statuses[-3:]
        assert md5((game / changed.replace("\\", "/")).read_bytes()) == md5(files[changed])
        launcher.stop()
        launcher = None
        print("production path: deployed, checked, stamped, installed and updated over HTTPS")
        return 0
    finally:
        if launcher:
            launcher.stop()
        if deployed:
            stopped = deploy("stop", "--run-dir", str(run_dir))
            if stopped.returncode != 0:
                print(f"deploy stop failed:\n{stopped.stdout}{stopped.stderr}", file=sys.stderr)
        if os.environ.get("E2E_KEEP"):
            print("kept", folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
