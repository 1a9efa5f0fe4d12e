#!/usr/bin/env python3
"""A delivery that is killed, cut off or runs out of disk space leaves every client file either
as it was or new and whole, and a later run cleans up what a killed one left.

Kill points: update-run is killed (SIGKILL) while the server holds back the rest of a reply, at
a point the test waits for on disk. Cut: the server closes the connection after N bytes. Disk
full: the game folder is a small tmpfs, mounted in a user and mount namespace of its own
(unshare -r -m), so that writing really fails with ENOSPC.

Every case runs on one connection and on four (--connections): the same guarantees hold for
both, and where the outcome on one connection is fixed (cut, disk full) the outcome on four is
the same: the files, the boxes and other lines in order, the final status, data.dat, and no
staging file. A client of two large entries and two batches has four requests in flight at once.

usage: update_run_interrupted_test.py UPDATE_RUN
"""
import bz2
import hashlib
import json
import os
import pathlib
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import http_test_server  # noqa: E402

update_run = sys.argv[1]
failures = []
STAGING = "~download.*.tmp"  # the staging files' names: a random part between
RECORD = "~download.list"
LARGE = 9 * 1024 * 1024 + 100_000  # above the size that is fetched alone
HOLD_MS = 30_000  # the pause that holds a reply back until the test kills the run
CONNECTIONS = (1, 4)
BATCHED = 9 * 1024 * 1024  # a declared size that is still batched: two fill a batch


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def noise(length, seed):
    return random.Random(seed).randbytes(length)  # incompressible: the stream is as long


class Client:
    """The new version of a few files, and the old one the game folder starts with."""

    def __init__(self, files, declared=None):
        self.files = files  # path ("/" between folders) -> new content
        self.streams = {path: bz2.compress(content, 9) for path, content in files.items()}
        # The manifest's sizes: the stream's own length unless declared larger (a batch's
        # entries are cut by their declared sizes, a stream may end before its size).
        self.sizes = {path: (declared or {}).get(path, len(stream))
                      for path, stream in self.streams.items()}

    def large(self, path):
        return self.sizes[path] > BATCHED

    def manifest(self, only=None):
        lines = []
        for path, content in self.files.items():
            if only is not None and path not in only:
                continue
            lines.append(f'  <normal path="{path.replace("/", chr(92))}" '
                         f'size="{self.sizes[path]}" '
                         f'hash="{hashlib.md5(content).hexdigest()}" timestamp="41D9000000000000"/>')
        return "<files>\n" + "\n".join(lines) + "\n</files>\n"

    def routes(self, only=None, batch=None, single=None, paths=None):
        """batch / single: extra settings of each download.php reply / of each static reply;
        paths: of the static reply of one path. Each batch is answered from its own list."""
        routes = {"/files.xml": {"body": self.manifest(only)}}
        small = [p for p in self.files if not self.large(p) and (only is None or p in only)]
        streams = {p.replace("/", chr(92)) + ".bz2": self.streams[p].hex() for p in small}
        # A batch reply of its own (an error page) in place of the streams.
        routes["/download.php"] = {**({} if "body_hex" in (batch or {}) else
                                      {"streams_hex": streams}), **(batch or {})}
        for path in self.files:
            if self.large(path):
                routes["/" + path + ".bz2"] = {"body_hex": self.streams[path].hex(),
                                               **(single or {}), **(paths or {}).get(path, {})}
        return routes

    def plant_old(self, game):
        for path in self.files:
            target = game / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(b"old " + path.encode())

    def each_old_or_new(self, game, what):
        for path, content in self.files.items():
            now = (game / path).read_bytes()
            check(now in (b"old " + path.encode(), content),
                  f"{what}: {path} is neither old nor new whole ({len(now)} bytes)")


def staging_files(game):
    return sorted(str(p.relative_to(game)) for p in game.rglob(STAGING))


def command(port, connections):
    return [update_run, "--address", f"http://127.0.0.1:{port}/", "--game-path", "game.exe",
            "--connections", str(connections)]


def run(routes, game, connections):
    server, port = http_test_server.start(routes)
    try:
        result = subprocess.run(command(port, connections), cwd=game, capture_output=True,
                                timeout=120)
    finally:
        server.shutdown()
        server.server_close()
    return result.returncode, result.stdout.decode("utf-8", "replace").splitlines()


def run_and_kill(routes, game, ready, connections):
    """Starts a run, waits until ready(game) holds, kills it; True when it was ready in time."""
    server, port = http_test_server.start(routes)
    process = subprocess.Popen(command(port, connections), cwd=game, stdout=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while not ready(game) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        was_ready = ready(game)
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=10)
    finally:
        server.shutdown()
        server.server_close()
    return was_ready


def new_content(path, content):
    return lambda game: (game / path).read_bytes() == content


def staging_in(folder):
    # The record is staged under such a name for a moment before the delivery: it counts only
    # once the record is in place.
    return lambda game: (game / RECORD).exists() and any((game / folder).glob(STAGING))


two_small = Client({"a.txt": noise(300_000, 1), "sub/b.dll": noise(200_000, 2)})
stream_a = len(two_small.streams["a.txt"])
large = Client({"big.bin": noise(LARGE, 3)})
# Two large entries, each fetched alone, and two batches of three (by their declared sizes):
# four requests, all in flight at once on four connections.
SMALL = [f"sub/s{i}.txt" for i in range(6)]
wide = Client({"big0.bin": noise(LARGE, 5), "big1.bin": noise(LARGE, 6),
               **{path: noise(300_000, 10 + i) for i, path in enumerate(SMALL)}},
              declared={path: BATCHED for path in SMALL})


def staged_with_bytes(game):
    return [p for p in game.rglob(STAGING) if p.stat().st_size > 0]


def every_request_staging(game, connections):
    # One connection stages the first large entry only; four stage each large entry, with bytes,
    # and hold a staging file for the first stream of both batches while every reply is held (a
    # batch's stream may be written only once its entry's declared size has arrived).
    if not (game / RECORD).exists():
        return False
    if connections == 1:
        return len(staged_with_bytes(game)) >= 1
    return len(staged_with_bytes(game)) >= 2 and len(staging_files(game)) >= 4


# name, client, the entries the next run no longer lists, the entries the kill leaves old, how
# the replies are held back, the point waited for (given the game folder and the connections)
KILL_POINTS = [
    ("inside the first stream of a batch", two_small, ["a.txt"], ["a.txt"],
     {"batch": {"chunk": stream_a // 2, "delay_ms": HOLD_MS}},
     lambda game, _: staging_in(".")(game)),
    ("between two files of a batch", two_small, ["sub/b.dll"], ["sub/b.dll"],
     {"batch": {"chunk": stream_a + 1000, "delay_ms": HOLD_MS}},
     lambda game, _: new_content("a.txt", two_small.files["a.txt"])(game)
     and staging_in("sub")(game)),
    ("inside a large file", large, ["big.bin"], ["big.bin"],
     {"single": {"chunk": 4 * 1024 * 1024, "delay_ms": HOLD_MS}},
     lambda game, _: (game / RECORD).exists() and staged_with_bytes(game) != []),
    # The first large entry is held: whatever the later requests staged is not installed.
    ("while every request is in flight", wide, ["big0.bin", "big1.bin"], list(wide.files),
     {"single": {"chunk": 4 * 1024 * 1024, "delay_ms": HOLD_MS},
      "batch": {"chunk": len(wide.streams[SMALL[0]]) + 1000, "delay_ms": HOLD_MS}},
     every_request_staging),
]


def is_old(game, path):
    return (game / path).read_bytes() == b"old " + path.encode()


def kill_points(root):
    for (name, client, unlisted, untouched, holding, ready), connections in (
            (point, connections) for point in KILL_POINTS for connections in CONNECTIONS):
        name = f"{name}, {connections} connection(s)"
        game = root / name
        game.mkdir()
        client.plant_old(game)
        check(run_and_kill(client.routes(**holding), game, lambda g: ready(g, connections), connections),
              f"{name}: point not reached")
        client.each_old_or_new(game, f"{name}, killed")
        for path in untouched:
            check(is_old(game, path), f"{name}: {path} was changed")
        check(staging_files(game) != [] and (game / RECORD).exists(),
              f"{name}: the kill left no staging file to clean up: {staging_files(game)}")

        # The next run no longer lists the interrupted files: only the record finds their
        # staging files.
        others = [p for p in client.files if p not in unlisted]
        code, lines = run(client.routes(only=others), game, connections)
        check(code == 0, f"{name}: run after the kill: {code} {lines}")
        check(staging_files(game) == [] and not (game / RECORD).exists(),
              f"{name}: left after the next run: {staging_files(game)}")
        for path in unlisted:
            check(is_old(game, path), f"{name}: the unlisted {path} was changed")

        # The server's batch reply holds every stream: every file must be asked for, and the
        # timestamp that run stored would trust them all.
        client.plant_old(game)
        (game / "data.dat").unlink(missing_ok=True)
        code, lines = run(client.routes(), game, connections)
        check(code == 0 and "status 6 Download complete, You may start the game" in lines,
              f"{name}: the complete run: {code} {lines}")
        for path, content in client.files.items():
            check((game / path).read_bytes() == content, f"{name}: {path} not delivered")
        check(staging_files(game) == [] and not (game / RECORD).exists(),
              f"{name}: left after the complete run")


DOWNLOADING = "status -4 "  # the status line that names the entry being downloaded


def outcome(game, code, lines):
    """What a run leaves: its exit status, every line it printed but those naming the entry being
    downloaded (those depend on when each entry arrives) and the log's (each request in flight
    logs its own transfer's end), and every file of the folder."""
    files = {str(p.relative_to(game)): hashlib.md5(p.read_bytes()).hexdigest()
             for p in sorted(game.rglob("*")) if p.is_file()}
    lines = [re.sub(r"127\.0\.0\.1:\d+", "SERVER", line) for line in lines
             if not line.startswith((DOWNLOADING, "log "))]
    return {"code": code, "lines": lines, "files": files}


def compare(name, outcomes, lines_of):
    """A file is installed as soon as it arrived whole with its digest: on four connections more
    files may be new than on one (or fewer, the requests in flight being stopped by a failure),
    each old or new whole (checked by each run), but the run ends the same way: its exit status,
    its lines in order (boxes, the final status) and data.dat are those on one connection. The
    status line follows what arrives, so the entries it names differ."""
    first = outcomes[CONNECTIONS[0]]
    for connections in CONNECTIONS[1:]:
        other = outcomes[connections]
        check((other["code"], other["lines"]) == (first["code"], first["lines"]),
              f"{name}: {connections} connections ended otherwise than one: {other} != {first}")
        check(other["files"].get("data.dat") == first["files"].get("data.dat"),
              f"{name}: data.dat on {connections} connections: {other} != {first}")


FAILED_RUN = (1, "status 3 Could not update files")
# name, client, how the replies end early, the exit status and the status line of the end
CUTS = [
    # Every reply is the whole batch's, also to the retry from the cut entry.
    ("a batch cut inside its second stream", two_small,
     {"batch": {"body_hex": b"".join(two_small.streams.values()).hex(),
                "headers": [["Content-Length", "600000"]], "stop_after": stream_a + 1000}},
     FAILED_RUN),
    ("a large file cut", large,
     {"single": {"headers": [["Content-Length", str(len(large.streams["big.bin"]))]],
                 "stop_after": 5 * 1024 * 1024}}, FAILED_RUN),
    ("an error page for the batch", two_small, {"batch": {"status": 500, "body_hex": b"Internal error".hex()}},
     FAILED_RUN),
    ("the second of two large files cut", wide,
     {"paths": {"big1.bin": {"headers": [["Content-Length", str(len(wide.streams["big1.bin"]))]],
                             "stop_after": 5 * 1024 * 1024}}}, FAILED_RUN),
    # Each retry lists the cut entry first and brings it whole: the delivery completes.
    ("each of two batches cut inside its second stream", wide,
     {"batch": {"headers": [["Content-Length", "2000000"]],
                "stop_after": len(wide.streams[SMALL[0]]) + 1000}},
     (0, "status 6 Download complete, You may start the game")),
    ("an error page for each of two batches", wide,
     {"batch": {"status": 500, "body_hex": b"Internal error".hex()}}, FAILED_RUN),
]


def cuts(root):
    for name, client, ending, (end_code, end_status) in CUTS:
        outcomes, lines_of = {}, {}
        for connections in CONNECTIONS:
            game = root / f"{name}, {connections} connection(s)"
            game.mkdir()
            client.plant_old(game)
            code, lines = run(client.routes(**ending), game, connections)
            check(code == end_code and end_status in lines,
                  f"{name}, {connections}: {code} {lines}")
            client.each_old_or_new(game, f"{name}, {connections}")
            check(staging_files(game) == [] and not (game / RECORD).exists(),
                  f"{name}, {connections}: left behind: {staging_files(game)}")
            outcomes[connections], lines_of[connections] = outcome(game, code, lines), lines
        compare(name, outcomes, lines_of)


DISK_FULL_KIB = 256
# Each larger than the whole disk: no file can be installed, whichever request fills it.
DISK_FULL_CLIENTS = {"one file": Client({"a.txt": noise(600_000, 4)}), "four requests": wide}


def disk_full_child(game, port, client_name, connections):
    """In its own mount namespace: the game folder is a tmpfs of DISK_FULL_KIB KiB. Prints the
    run's outcome as its last line."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={DISK_FULL_KIB}k", "tmpfs", game],
                   check=True)
    client = DISK_FULL_CLIENTS[client_name]
    what = f"disk full, {client_name}, {connections}"
    client.plant_old(pathlib.Path(game))
    result = subprocess.run(command(port, connections), cwd=game, capture_output=True,
                            timeout=60)
    lines = result.stdout.decode("utf-8", "replace").splitlines()
    boxes = [line for line in lines if line.startswith("box ")]
    needed = -(-sum(client.sizes.values()) // 1_000_000)
    check(boxes == ["box Disk full\tThere is not enough free space on the disk for the game's "
                    "files. The file being downloaded was not changed; please free some space "
                    f"and start the launcher again.\\n\\nFree at least {needed} MB on the disk, "
                    "then start the launcher again."], f"{what}: the boxes {boxes}")
    check("status 3 Could not update files" in lines and result.returncode == 1,
          f"{what}: {result.returncode} {lines}")
    for path in client.files:
        check(is_old(pathlib.Path(game), path), f"{what}: {path} changed")
    check(staging_files(pathlib.Path(game)) == [], f"{what}: the staging file was left")
    print(json.dumps({"outcome": outcome(pathlib.Path(game), result.returncode, lines),
                      "lines": lines}))


def disk_full(root):
    for client_name, client in DISK_FULL_CLIENTS.items():
        outcomes, lines_of = {}, {}
        for connections in CONNECTIONS:
            game = root / f"disk full, {client_name}, {connections}"
            game.mkdir()
            server, port = http_test_server.start(client.routes())
            try:
                result = subprocess.run(["unshare", "-r", "-m", sys.executable, __file__,
                                         update_run, "--disk-full-child", str(game), str(port),
                                         client_name, str(connections)],
                                        capture_output=True, text=True, timeout=120)
            finally:
                server.shutdown()
                server.server_close()
            *printed, last = result.stdout.splitlines() or [""]
            for line in printed:
                print(line)
            check(result.returncode == 0,
                  f"disk full, {client_name}, {connections}: {result.returncode} "
                  f"{result.stderr.strip()} {last}")
            if result.returncode == 0:
                ended = json.loads(last)
                outcomes[connections], lines_of[connections] = ended["outcome"], ended["lines"]
        if len(outcomes) == len(CONNECTIONS):
            compare(f"disk full, {client_name}", outcomes, lines_of)


if len(sys.argv) == 7 and sys.argv[2] == "--disk-full-child":
    disk_full_child(sys.argv[3], int(sys.argv[4]), sys.argv[5], int(sys.argv[6]))
    sys.exit(1 if failures else 0)

with tempfile.TemporaryDirectory(prefix="update-run-interrupted-") as folder:
    root = pathlib.Path(folder)
    kill_points(root)
    cuts(root)
    disk_full(root)

print("update-run interrupted:", "FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
