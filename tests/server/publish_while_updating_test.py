#!/usr/bin/env python3
"""A new version published into the served folder while players are in the middle of an update:
every player ends with the new version whole within one more start, and nothing on the way is
corrupt (no file half written, no staging file left).

The server is nginx + PHP-FPM over HTTPS with a test CA; four players (update-run, two on one
connection, two on four) install version 1 into empty game folders. Once the first of them has
installed part of it, the real publish tool publishes version 2 into the same folder: a third
of the files changed, some removed, some added. Each player's first run ends as it may (complete
with version 1, or refusing the streams that changed under it); its second run must end with
"Download complete" and every file of version 2 exactly.

usage: publish_while_updating_test.py UPDATE_RUN PUBLISH"""

import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))

import servers  # noqa: E402
from testca import TestCa  # noqa: E402

GAME_PATH = "game.exe"
DONE = "status 6 Download complete, You may start the game"
FILES = 1200
PLAYERS = [1, 1, 4, 4]  # connections of each player
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)


def version(number):
    """path -> content of a version; version 2 changes every third file, drops every tenth and
    adds new ones."""
    files = {}
    for i in range(FILES):
        path = f"data/{i % 17:02}/file{i:04}.bin"
        if number == 2 and i % 10 == 9:
            continue
        seed = i * 10 + (number if i % 3 == 0 else 0)
        files[path] = random.Random(seed).randbytes(20_000 + (i * 37) % 20_000)
    if number == 2:
        for i in range(100):
            files[f"added/new{i:03}.txt"] = f"added in version 2: {i}\n".encode() * 500
    return files


def write_client(folder, files):
    shutil.rmtree(folder, ignore_errors=True)
    for path, content in files.items():
        target = folder / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)


def publish(publish_tool, client, out):
    subprocess.run([publish_tool, str(client), str(out)], check=True, stdout=subprocess.DEVNULL)


def start_player(update_run, game, address, ca, connections):
    game.mkdir(exist_ok=True)
    log = open(game.parent / f"{game.name}.out", "ab")
    return subprocess.Popen([update_run, "--address", address, "--game-path", GAME_PATH,
                             "--ca-bundle", str(ca.ca_cert), "--connections", str(connections)],
                            cwd=game, stdout=log, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL)


def installed_count(game):
    return sum(1 for p in game.rglob("*.bin") if not p.name.startswith("~download."))


def last_status(output):
    lines = [line for line in output.read_text(errors="replace").splitlines()
             if line.startswith("status ")]
    return lines[-1] if lines else ""


def main(update_run, publish_tool):
    work = pathlib.Path(tempfile.mkdtemp(prefix="publish-while-updating-"))
    try:
        served = work / "served"
        served.mkdir()
        shutil.copyfile(servers.SERVER_DIR / "download.php", served / "download.php")
        write_client(work / "client", version(1))
        publish(publish_tool, work / "client", served)
        write_client(work / "client", version(2))  # ready before the players start
        ca = TestCa(work / "ca")
        server = servers.NginxFpmServer(served, served / "download.php", work / "run", ca)
        address = f"https://localhost:{server.port}/"
        try:
            games = [work / f"player{n}" for n in range(len(PLAYERS))]
            players = [start_player(update_run, game, address, ca, connections)
                       for game, connections in zip(games, PLAYERS)]
            deadline = time.monotonic() + 120
            while installed_count(games[0]) < 50 and players[0].poll() is None:
                check(time.monotonic() < deadline, "the first player installed nothing in time")
                if failures:
                    break
                time.sleep(0.01)
            running = sum(player.poll() is None for player in players)
            publish(publish_tool, work / "client", served)
            for player in players:
                player.wait(timeout=300)
            # Published while at least one player was still updating: else the test says nothing.
            check(running > 0, "every player had ended before the new version was published")
            print(f"published version 2 with {running} of {len(players)} players updating",
                  flush=True)
            for n, game in enumerate(games):
                print(f"player{n} first run: {last_status(work / f'player{n}.out')}", flush=True)
                check(not list(game.rglob("~download.*")), f"player{n}: a staging file was left")
            for game, connections in zip(games, PLAYERS):
                (work / f"{game.name}.out").write_bytes(b"")
                start_player(update_run, game, address, ca, connections).wait(timeout=300)
        finally:
            server.close()
        expected = version(2)
        for n, game in enumerate(games):
            status = last_status(work / f"player{n}.out")
            check(status == DONE, f"player{n}: the next start ended with {status!r}")
            wrong = [path for path, content in expected.items()
                     if not (game / path).is_file() or (game / path).read_bytes() != content]
            check(not wrong, f"player{n}: {len(wrong)} files are not version 2's, e.g. "
                             f"{wrong[:3]}")
            check(not list(game.rglob("~download.*")), f"player{n}: a staging file was left")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("publish while updating:", "FAILED" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
