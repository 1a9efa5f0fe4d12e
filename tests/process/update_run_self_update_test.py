#!/usr/bin/env python3
"""The self entry under update-run.

By default it is one more file of the game folder: fetched into the folder when missing or
different, so that a second run finds everything up to date; a file equal to it is left alone.
This part runs against download.php under PHP's built-in server.

With --as-launcher update-run behaves as the launcher: it reports a self-update, and a launcher
that cannot read its own file updates itself once per published version. The launcher's own
file is made unreadable for real: a copy of update-run is deleted as soon as it runs, while the
server is still sending the manifest slowly, so that hashing /proc/self/exe fails (Linux then
names the file "... (deleted)", which is no longer the self path, so the download goes straight
to the self path).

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
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "server"))
import http_test_server  # noqa: E402
import servers  # noqa: E402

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
    process = subprocess.Popen([str(copy), "--as-launcher", "--address",
                                f"http://127.0.0.1:{port}/", "--game-path", "game.exe"],
                               cwd=game, stdout=subprocess.PIPE)
    copy.unlink()  # Popen returns once the program runs
    out, _ = process.communicate(timeout=60)
    return process.returncode, out.decode("utf-8").splitlines()


def self_requests(log):
    return sum('"/launcher.bz2"' in line for line in log.read_text().splitlines())


DONE = "status 6 Download complete, You may start the game"
UP_TO_DATE = "status 7 All files are up to date, You may start the game"


def serve_self_entry(folder):
    """files.xml with only a self entry, its stream and download.php, as publish lays them out."""
    stream = bz2.compress(NEW, 9)
    (folder / "files.xml").write_text(
        f'<files>\n  <self path="launcher" size="{len(stream)}" '
        f'hash="{hashlib.md5(NEW).hexdigest()}"/>\n</files>\n')
    (folder / "launcher.bz2").write_bytes(stream)
    shutil.copy(servers.SERVER_DIR / "download.php", folder / "download.php")


def folder_run(game, port):
    result = subprocess.run([update_run, "--address", f"http://127.0.0.1:{port}/",
                             "--game-path", "game.exe"], cwd=game, capture_output=True,
                            timeout=60)
    return result.returncode, result.stdout.decode("utf-8").splitlines()


def stream_requests(server):
    return servers.read_log(server.log).count("POST /download.php")


def check_folder_file(root):
    """Without --as-launcher: the self entry is a file of the folder, by its content."""
    served = root / "served"
    served.mkdir()
    serve_self_entry(served)
    server = servers.BuiltInServer(served, root)
    try:
        # (what the game folder holds as "launcher" before the first run, fetched by it)
        for before, fetched in [(None, True), (b"the old launcher\n", True), (NEW, False)]:
            game = pathlib.Path(tempfile.mkdtemp(prefix="game-", dir=root))
            if before is not None:
                (game / "launcher").write_bytes(before)
            what = f"self file {before!r} before"
            asked = stream_requests(server)
            code, lines = folder_run(game, server.port)
            check(code == 0 and lines[-1:] == ["end"], f"{what}: first run {code} {lines}")
            check((DONE if fetched else UP_TO_DATE) in lines, f"{what}: first run {lines}")
            check(("status -4 Downloading launcher" in lines) == fetched, f"{what}: {lines}")
            check(stream_requests(server) == asked + fetched, f"{what}: requests of the stream")
            check((game / "launcher").read_bytes() == NEW, f"{what}: the folder's file")
            check(not any(line.startswith("script ") for line in lines), f"{what}: {lines}")
            # No staging file is left; data.dat stays unwritten (a self entry has no timestamp).
            check(sorted(p.name for p in game.iterdir()) == ["launcher"],
                  f"{what}: folder holds {sorted(game.iterdir())}")

            code, lines = folder_run(game, server.port)
            check(code == 0 and UP_TO_DATE in lines and lines[-1:] == ["end"],
                  f"{what}: second run {code} {lines}")
            check(stream_requests(server) == asked + fetched, f"{what}: fetched again")
    finally:
        server.close()


with tempfile.TemporaryDirectory(prefix="update-run-test-") as folder:
    check_folder_file(pathlib.Path(folder))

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
