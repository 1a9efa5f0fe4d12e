#!/usr/bin/env python3
"""What a download.php batch costs the reference server against nginx serving the same bytes as
one static file: nginx + PHP-FPM over HTTPS (a test CA) on 127.0.0.1, loaded by wrk with 16
connections for a few seconds each, printed as bench/report.py prints its own:

  bench: BatchVsStatic ratio=R goal=>=0.5 (batch N req/s p99 T ms, static N req/s p99 T ms)
  bench: BatchP99 ours=T ms goal=<10 ms

The batch is 20 streams of about 23.5 KB (470 KB in all, incompressible, so the reply is as
long as the files); the static file is their concatenation, byte for byte the batch's reply.
Both are asked for alternately, three times each; the medians are printed.

usage: batch_vs_static_bench.py [SECONDS]
"""

import bz2
import os
import pathlib
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tests" / "server"))
sys.path.insert(0, str(ROOT / "tests" / "support"))
import servers  # noqa: E402
from testca import TestCa  # noqa: E402

ITEMS = 20
ITEM_BYTES = 23_500
CONNECTIONS = 16
THREADS = 4
ROUNDS = 3
STATIC_NAME = "whole-batch.bz2"


def say(text):
    print(text, flush=True)


def publish(folder):
    """ITEMS streams in a folder, download.php beside them, and their concatenation."""
    folder.mkdir(parents=True)
    (folder / "data").mkdir()
    rng = random.Random(26)
    items, whole = [], b""
    for i in range(ITEMS):
        name = f"data\\item{i:02}.bin.bz2"
        stream = bz2.compress(rng.randbytes(ITEM_BYTES), 9)
        (folder / "data" / f"item{i:02}.bin.bz2").write_bytes(stream)
        items.append(name)
        whole += stream
    (folder / STATIC_NAME).write_bytes(whole)
    shutil.copyfile(ROOT / "server" / "download.php", folder / "download.php")
    return items, whole


def post_script(path, body):
    """A wrk script that POSTs the batch form."""
    quoted = body.decode("ascii").replace("\\", "\\\\").replace('"', '\\"')
    path.write_text('wrk.method = "POST"\n'
                    f'wrk.body = "{quoted}"\n'
                    'wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"\n')


def parse(output):
    rate = re.search(r"Requests/sec:\s+([\d.]+)", output)
    p99 = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\b", output, re.M)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    if not rate or not p99 or errors:
        raise SystemExit("batch_vs_static_bench: wrk said:\n" + output)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    return float(rate.group(1)), float(p99.group(1)) * scale


def load(address, seconds, script=None):
    command = ["wrk", "-t", str(THREADS), "-c", str(CONNECTIONS), "-d", f"{seconds}s",
               "--latency", *(["-s", str(script)] if script else []), address]
    result = subprocess.run(command, capture_output=True, text=True, timeout=seconds + 60)
    return parse(result.stdout + result.stderr)


def check_reply(client, items, whole):
    status, body = client.post_form(servers.batch_body(items))
    if status != 200 or body != whole:
        raise SystemExit(f"batch_vs_static_bench: the batch reply is not the static file "
                         f"({status}, {len(body)} bytes against {len(whole)})")


def main(seconds="5"):
    seconds = int(seconds)
    if not shutil.which("wrk"):
        raise SystemExit("batch_vs_static_bench: no wrk (./dev setup installs it)")
    work = pathlib.Path(tempfile.mkdtemp(prefix="batch-vs-static-"))
    try:
        folder = work / "published"
        items, whole = publish(folder)
        script = work / "post.lua"
        post_script(script, servers.batch_body(items))
        ca = TestCa(work / "ca")
        server = servers.NginxFpmServer(folder, folder / "download.php", work / "run", ca)
        try:
            check_reply(server.client, items, whole)
            base = f"https://127.0.0.1:{server.port}/"
            batch, static = [], []
            for _ in range(ROUNDS):
                batch.append(load(base + "download.php", seconds, script))
                static.append(load(base + STATIC_NAME, seconds))
        finally:
            server.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    batch_rate = statistics.median(r for r, _ in batch)
    batch_p99 = statistics.median(p for _, p in batch)
    static_rate = statistics.median(r for r, _ in static)
    static_p99 = statistics.median(p for _, p in static)
    say(f"bench: BatchVsStatic ratio={batch_rate / static_rate:.3f} goal=>=0.5 (batch "
        f"{batch_rate:.0f} req/s p99 {batch_p99:.1f} ms, static {static_rate:.0f} req/s p99 "
        f"{static_p99:.1f} ms; {ITEMS} items, {len(whole)} bytes, {CONNECTIONS} connections, "
        f"HTTPS, {os.cpu_count()} logical processors)")
    say(f"bench: BatchP99 ours={batch_p99:.1f} ms goal=<10 ms "
        f"(spread: batch {min(r for r, _ in batch):.0f}-{max(r for r, _ in batch):.0f} req/s, "
        f"static {min(r for r, _ in static):.0f}-{max(r for r, _ in static):.0f} req/s)")
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 2:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
