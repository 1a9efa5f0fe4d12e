#!/usr/bin/env python3
"""update-run reports a self-update, and a launcher that cannot read its own file updates itself
once per published version.

The launcher's own file is made unreadable for real: a copy of update-run is deleted as soon as
it runs, while the server is still sending the manifest slowly, so that hashing
/proc/self/exe fails (Linux then names the file "... (deleted)", which is no longer the self
path, so the download goes straight to the self path).

usage: update_run_self_update_test.py UPDATE_RUN
"""
import bz2
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import http_test_server  # noqa: E402

update_run = sys.argv[1]
failures = []
NEW = b"the next launcher\n"


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def routes():
    stream = bz2.compress(NEW, 9)
    manifest = (f'<files>\n  <self path="launcher" size="{len(stream)}" '
                f'hash="{hashlib.md5(NEW).hexdigest()}"/>\n</files>\n')
    # Slowly, without a length: the copy is gone long before the manifest has arrived.
    return {"/files.xml": {"body": manifest, "chunk": 16, "delay_ms": 100},
            "/launcher.bz2": {"body_hex": stream.hex()}}


def run_deleted_copy(root, game, port):
    copy = root / "bin" / "launcher"
    copy.parent.mkdir(exist_ok=True)
    shutil.copyfile(update_run, copy)
    copy.chmod(0o755)
    process = subprocess.Popen([str(copy), "--address", f"http://127.0.0.1:{port}/",
                                "--game-path", "game.exe"], cwd=game, stdout=subprocess.PIPE)
    copy.unlink()  # Popen returns once the program runs
    out, _ = process.communicate(timeout=60)
    return process.returncode, out.decode("utf-8").splitlines()


def self_requests(log):
    return sum('"/launcher.bz2"' in line for line in log.read_text().splitlines())


with tempfile.TemporaryDirectory(prefix="update-run-test-") as folder:
    root = pathlib.Path(folder)
    game = root / "game"
    game.mkdir()
    log = root / "requests.log"
    server, port = http_test_server.start(routes(), log_path=str(log))
    try:
        code, lines = run_deleted_copy(root, game, port)
        check(code == 0, f"first run exit code {code}")
        own_box = f"box 2\t{root}/bin/launcher (deleted)"  # ENOENT
        check(own_box in lines, f"no box for the unreadable own file: {lines}")
        check("status -4 Downloading launcher" in lines, f"first run: {lines}")
        script = game / "update.bat"
        check(f"script {game}/update.bat written, not started: its commands are for Windows"
              in lines, f"no script line: {lines}")
        check(lines[-1:] == ["exit 0"], f"first run did not end for the swap: {lines}")
        check((game / "launcher").read_bytes() == NEW, "the self path does not hold the download")
        check(script.exists() and b"ren " not in script.read_bytes(), "script")
        check(self_requests(log) == 1, "the new launcher was not asked for once")

        # Unreadable again, with this version already fetched: no second download and restart.
        script.unlink()
        code, lines = run_deleted_copy(root, game, port)
        check(code == 0 and lines[-1:] == ["end"], f"second run: {code} {lines}")
        check(own_box in lines and "status 7 All files are up to date, You may start the game"
              in lines, f"second run: {lines}")
        check(not script.exists(), "second run wrote a script")
        check(self_requests(log) == 1, "the same version was fetched again")
    finally:
        server.shutdown()
        server.server_close()

print("update-run self-update:", "FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
