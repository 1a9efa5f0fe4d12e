#!/usr/bin/env python3
"""A delivery that is killed, cut off or runs out of disk space leaves every client file either
as it was or new and whole, and a later run cleans up what a killed one left.

Kill points: update-run is killed (SIGKILL) while the server holds back the rest of a reply, at
a point the test waits for on disk. Cut: the server closes the connection after N bytes. Disk
full: the game folder is a small tmpfs, mounted in a user and mount namespace of its own
(unshare -r -m), so that writing really fails with ENOSPC.

usage: update_run_interrupted_test.py UPDATE_RUN
"""
import bz2
import hashlib
import os
import pathlib
import random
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


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def noise(length, seed):
    return random.Random(seed).randbytes(length)  # incompressible: the stream is as long


class Client:
    """The new version of a few files, and the old one the game folder starts with."""

    def __init__(self, files):
        self.files = files  # path ("/" between folders) -> new content
        self.streams = {path: bz2.compress(content, 9) for path, content in files.items()}

    def manifest(self, only=None):
        lines = []
        for path, content in self.files.items():
            if only is not None and path not in only:
                continue
            lines.append(f'  <normal path="{path.replace("/", chr(92))}" '
                         f'size="{len(self.streams[path])}" '
                         f'hash="{hashlib.md5(content).hexdigest()}" timestamp="41D9000000000000"/>')
        return "<files>\n" + "\n".join(lines) + "\n</files>\n"

    def routes(self, only=None, batch=None, single=None):
        """batch / single: extra settings of the download.php reply / of each static reply."""
        routes = {"/files.xml": {"body": self.manifest(only)}}
        small = [p for p in self.files if len(self.streams[p]) <= 9 * 1024 * 1024
                 and (only is None or p in only)]
        routes["/download.php"] = {"body_hex": b"".join(self.streams[p] for p in small).hex(),
                                   **(batch or {})}
        for path in self.files:
            if len(self.streams[path]) > 9 * 1024 * 1024:
                routes["/" + path + ".bz2"] = {"body_hex": self.streams[path].hex(),
                                               **(single or {})}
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


def command(port):
    return [update_run, "--address", f"http://127.0.0.1:{port}/", "--game-path", "game.exe"]


def run(routes, game):
    server, port = http_test_server.start(routes)
    try:
        result = subprocess.run(command(port), cwd=game, capture_output=True, timeout=120)
    finally:
        server.shutdown()
        server.server_close()
    return result.returncode, result.stdout.decode("utf-8", "replace").splitlines()


def run_and_kill(routes, game, ready):
    """Starts a run, waits until ready(game) holds, kills it; True when it was ready in time."""
    server, port = http_test_server.start(routes)
    process = subprocess.Popen(command(port), cwd=game, stdout=subprocess.DEVNULL)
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

# name, client, the entry the kill interrupts, how its reply is held back, the point waited for
KILL_POINTS = [
    ("inside the first stream of a batch", two_small, "a.txt",
     {"batch": {"chunk": stream_a // 2, "delay_ms": HOLD_MS}}, staging_in(".")),
    ("between two files of a batch", two_small, "sub/b.dll",
     {"batch": {"chunk": stream_a + 1000, "delay_ms": HOLD_MS}},
     lambda game: new_content("a.txt", two_small.files["a.txt"])(game)
     and staging_in("sub")(game)),
    ("inside a large file", large, "big.bin",
     {"single": {"chunk": 4 * 1024 * 1024, "delay_ms": HOLD_MS}},
     lambda game: (game / RECORD).exists()
     and any(p.stat().st_size > 0 for p in game.glob(STAGING))),
]


def kill_points(root):
    for name, client, interrupted, holding, ready in KILL_POINTS:
        game = root / name
        game.mkdir()
        client.plant_old(game)
        check(run_and_kill(client.routes(**holding), game, ready), f"{name}: point not reached")
        client.each_old_or_new(game, f"{name}, killed")
        check((game / interrupted).read_bytes() == b"old " + interrupted.encode(),
              f"{name}: the interrupted file was changed")
        check(staging_files(game) != [] and (game / RECORD).exists(),
              f"{name}: the kill left no staging file to clean up: {staging_files(game)}")

        # The next run no longer lists the interrupted file: only the record finds its staging
        # file.
        others = [p for p in client.files if p != interrupted]
        code, lines = run(client.routes(only=others), game)
        check(code == 0, f"{name}: run after the kill: {code} {lines}")
        check(staging_files(game) == [] and not (game / RECORD).exists(),
              f"{name}: left after the next run: {staging_files(game)}")
        check((game / interrupted).read_bytes() == b"old " + interrupted.encode(),
              f"{name}: the unlisted file was changed")

        # The server's batch reply holds every stream: every file must be asked for, and the
        # timestamp that run stored would trust them all.
        client.plant_old(game)
        (game / "data.dat").unlink(missing_ok=True)
        code, lines = run(client.routes(), game)
        check(code == 0 and "status 6 Download complete, You may start the game" in lines,
              f"{name}: the complete run: {code} {lines}")
        for path, content in client.files.items():
            check((game / path).read_bytes() == content, f"{name}: {path} not delivered")
        check(staging_files(game) == [] and not (game / RECORD).exists(),
              f"{name}: left after the complete run")


# name, client, how the reply ends early
CUTS = [
    ("a batch cut inside its second stream", two_small,
     {"batch": {"headers": [["Content-Length", "600000"]], "stop_after": stream_a + 1000}}),
    ("a large file cut", large,
     {"single": {"headers": [["Content-Length", str(len(large.streams["big.bin"]))]],
                 "stop_after": 5 * 1024 * 1024}}),
    ("an error page for the batch", two_small, {"batch": {"status": 500, "body_hex": b"Internal error".hex()}}),
]


def cuts(root):
    for name, client, ending in CUTS:
        game = root / name
        game.mkdir()
        client.plant_old(game)
        code, lines = run(client.routes(**ending), game)
        check(code == 1 and "status 3 Could not update files" in lines, f"{name}: {code} {lines}")
        client.each_old_or_new(game, name)
        check(staging_files(game) == [] and not (game / RECORD).exists(),
              f"{name}: left behind: {staging_files(game)}")


DISK_FULL_KIB = 256


def disk_full_child(game, port):
    """In its own mount namespace: the game folder is a tmpfs of DISK_FULL_KIB KiB."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={DISK_FULL_KIB}k", "tmpfs", game],
                   check=True)
    client = Client({"a.txt": noise(600_000, 4)})
    client.plant_old(pathlib.Path(game))
    result = subprocess.run(command(port), cwd=game, capture_output=True, timeout=60)
    lines = result.stdout.decode("utf-8", "replace").splitlines()
    boxes = [line for line in lines if line.startswith("box ")]
    check(boxes == ["box Disk full\tThere is not enough free space on the disk for the game's "
                    "files. The file being downloaded was not changed; please free some space "
                    "and start the launcher again."], f"disk full: the boxes {boxes}")
    check("status 3 Could not update files" in lines and result.returncode == 1,
          f"disk full: {result.returncode} {lines}")
    check((pathlib.Path(game) / "a.txt").read_bytes() == b"old a.txt", "disk full: a.txt changed")
    check(staging_files(pathlib.Path(game)) == [], "disk full: the staging file was left")


def disk_full(root):
    game = root / "disk full"
    game.mkdir()
    client = Client({"a.txt": noise(600_000, 4)})
    server, port = http_test_server.start(client.routes())
    try:
        result = subprocess.run(["unshare", "-r", "-m", sys.executable, __file__, update_run,
                                 "--disk-full-child", str(game), str(port)],
                                capture_output=True, text=True, timeout=120)
    finally:
        server.shutdown()
        server.server_close()
    print(result.stdout, end="")
    check(result.returncode == 0, f"disk full: {result.returncode} {result.stderr.strip()}")


if len(sys.argv) == 5 and sys.argv[2] == "--disk-full-child":
    disk_full_child(sys.argv[3], int(sys.argv[4]))
    sys.exit(1 if failures else 0)

with tempfile.TemporaryDirectory(prefix="update-run-interrupted-") as folder:
    root = pathlib.Path(folder)
    kill_points(root)
    cuts(root)
    disk_full(root)

print("update-run interrupted:", "FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
