#!/usr/bin/env python3
"""A first install of a large client through update-run, one connection against four: the
generated tree of bench/client_tree_generator.py (about 59,100 files, 861 MB, about 459 MB of
bzip2 streams, shaped as a shared-data folder), published with the native publish tool and
served on 127.0.0.1 by

  builtin  PHP's built-in server (php -S) with PHP_CLI_SERVER_WORKERS=4, and
  nginx    nginx + PHP-FPM over HTTPS with a test CA (update-run trusts it via --ca-bundle),

each delivered into an empty folder three times with --connections 1 (the sequential delivery:
the baseline) and three times with --connections 4 (ours), alternately. Printed as
bench/report.py prints its own, with the median of the three runs:

  bench: DeliveryParallel/builtin ours=T s baseline=T s ratio=R goal=<=0.25
  bench: DeliveryParallel/nginx ours=T s baseline=T s ratio=R goal=<=0.25
  bench: DeliveryPeakRss ours=M MB baseline=M MB ratio=R goal=<160 MB
      (the largest peak resident set of update-run over the runs, from GNU time's %M;
      the goal is 64 MB + 24 MB per connection)

and for each server a "spread:" line with the fastest and slowest of the three runs.

PHP's built-in server answers one request at a time per process: without workers, four
connections would only queue behind each other and the figure would say nothing about parallel
delivery. With PHP_CLI_SERVER_WORKERS=4 it runs four worker processes, so four connections can
be served at once, but it remains a development server; the nginx line is the meaningful one,
as that is how an operator serves a client.

An update-run that takes --connections only with --check-server (probed once, against a closed
port) gets only the baseline measured (without --connections), with a note saying so.

The published tree is cached under build/bench-cache/, keyed by the generator's version and the
publish tool's sources; remove that folder to publish again.

usage: delivery_parallel_bench.py PUBLISH UPDATE_RUN [RUNS]
"""

import hashlib
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tests" / "server"))
sys.path.insert(0, str(ROOT / "tests" / "support"))
import client_tree_generator as generator  # noqa: E402
import servers  # noqa: E402
from testca import TestCa  # noqa: E402

CACHE = ROOT / "build" / "bench-cache"
GAME_PATH = "game.exe"  # not in the tree: the run only keeps its stored timestamp beside it
DONE = "status 6 "
OURS_CONNECTIONS = 4
RUN_TIMEOUT = 1800


def say(text):
    print(text, flush=True)


def publish_key():
    digest = hashlib.sha256()
    for path in sorted((ROOT / "tools" / "publish").glob("*")):
        if path.is_file():
            digest.update(path.name.encode() + b"\0" + path.read_bytes())
    return f"v{generator.VERSION}-{digest.hexdigest()[:12]}"


def published_tree(publish):
    """The published folder of the generated tree, made once per key."""
    folder = CACHE / f"delivery-parallel-{publish_key()}"
    published = folder / "published"
    stamp = folder / "complete"
    if not stamp.exists():
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        started = time.monotonic()
        tree = generator.tree()
        generator.write(tree, folder / "client")
        generated = time.monotonic() - started
        started = time.monotonic()
        published.mkdir()
        subprocess.run([str(publish), str(folder / "client"), str(published)], check=True,
                       stdout=subprocess.DEVNULL)
        say(f"bench-cache: generated the tree in {generated:.1f} s, published it in "
            f"{time.monotonic() - started:.1f} s into {published}")
        shutil.rmtree(folder / "client")
        stamp.write_text("")
    # The script is always the current one; it is small.
    shutil.copyfile(ROOT / "server" / "download.php", published / "download.php")
    return published


def tree_figures(published):
    streams = count = 0
    for path in published.rglob("*.bz2"):
        streams += path.stat().st_size
        count += 1
    return count, streams


def takes_connections(update_run, work):
    """Whether update-run takes --connections for a run (not only for --check-server)."""
    probe = work / "probe"
    probe.mkdir()
    closed = servers.free_port()  # nothing listens there: a run fails at once
    result = subprocess.run([str(update_run), "--connections", "2", "--address",
                             f"http://127.0.0.1:{closed}/", "--game-path", GAME_PATH],
                            cwd=probe, capture_output=True, text=True, timeout=120)
    shutil.rmtree(probe)
    return not (result.returncode == 2 and "usage:" in result.stderr)


class Run:
    def __init__(self, seconds, peak_mb, files):
        self.seconds = seconds
        self.peak_mb = peak_mb
        self.files = files


def run_update(update_run, address, extra, work, name):
    game = work / f"game-{name}"
    shutil.rmtree(game, ignore_errors=True)
    game.mkdir()
    output = work / f"update-run-{name}.out"
    peak = work / f"peak-{name}.txt"
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    # GNU time's %M: the child's own peak resident set. (wait4's rusage here would report the
    # larger of update-run's peak and this Python's, which the child shares until its exec.)
    command = ["/usr/bin/time", "-f", "%M", "-o", str(peak), str(update_run), "--address",
               address, "--game-path", GAME_PATH, *extra]
    with open(output, "wb") as out:
        started = time.monotonic()
        process = subprocess.run(command, cwd=game, stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, env=env, timeout=RUN_TIMEOUT)
        seconds = time.monotonic() - started
    lines = output.read_text(errors="replace").splitlines()
    statuses = [line for line in lines if line.startswith("status ")]
    if process.returncode != 0 or not statuses or not statuses[-1].startswith(DONE):
        raise SystemExit(f"delivery_parallel_bench: update-run {' '.join(extra)} ended with "
                         f"{process.returncode}; the end of its output:\n"
                         + "\n".join(lines[-15:]))
    files = sum(len(names) for _, _, names in os.walk(game))
    shutil.rmtree(game)
    output.unlink()
    peak_kib = int(peak.read_text().split()[-1])  # GNU time prints KiB
    return Run(seconds, peak_kib / 1024, files)


def measure(update_run, address, extra, parallel, runs, work, label):
    """runs alternate baseline and ours: {"baseline": [Run], "ours": [Run]}."""
    found = {"baseline": [], "ours": []}
    variants = [("baseline", ["--connections", "1"] if parallel else [])]
    if parallel:
        variants.append(("ours", ["--connections", str(OURS_CONNECTIONS)]))
    for index in range(runs):
        for which, options in variants:
            run = run_update(update_run, address, [*extra, *options], work,
                             f"{label}-{which}-{index}")
            say(f"  {label} {which} run {index + 1}: {run.seconds:.1f} s, peak RSS "
                f"{run.peak_mb:.1f} MB, {run.files} files")
            found[which].append(run)
    return found


def median_seconds(runs):
    return statistics.median(run.seconds for run in runs)


def report(label, found, streams):
    baseline = median_seconds(found["baseline"])
    spread = (f"bench: DeliveryParallel/{label} spread: baseline="
              f"{min(r.seconds for r in found['baseline']):.1f}-"
              f"{max(r.seconds for r in found['baseline']):.1f} s")
    if found["ours"]:
        ours = median_seconds(found["ours"])
        say(f"bench: DeliveryParallel/{label} ours={ours:.1f} s baseline={baseline:.1f} s "
            f"ratio={ours / baseline:.3f} goal=<=0.25")
        spread += (f" ours={min(r.seconds for r in found['ours']):.1f}-"
                   f"{max(r.seconds for r in found['ours']):.1f} s; streams "
                   f"{streams / 1e6 / ours:.1f} MB/s ours, {streams / 1e6 / baseline:.1f} MB/s "
                   f"baseline")
    else:
        say(f"bench: DeliveryParallel/{label} baseline={baseline:.1f} s goal=<=0.25 "
            f"(ours not measured: this update-run takes --connections only with "
            f"--check-server)")
        spread += f"; streams {streams / 1e6 / baseline:.1f} MB/s baseline"
    say(spread + f" ({len(found['baseline'])} runs each, medians above)")


def main(publish, update_run, runs="3"):
    runs = int(runs)
    publish = pathlib.Path(publish).resolve()
    update_run = pathlib.Path(update_run).resolve()
    say(f"machine: {os.cpu_count()} logical processors")
    published = published_tree(publish)
    count, streams = tree_figures(published)
    say(f"tree: {count} files, {generator.TOTAL_BYTES / 1e6:.0f} MB, {streams / 1e6:.1f} MB of "
        f"bzip2 streams")
    work = pathlib.Path(tempfile.mkdtemp(prefix="delivery-parallel-bench-"))
    results = {}
    try:
        parallel = takes_connections(update_run, work)
        if not parallel:
            say("note: update-run takes --connections only with --check-server: only the "
                "baseline (its sequential delivery) is measured")
        server = servers.BuiltInServer(published, work,
                                       environment={"PHP_CLI_SERVER_WORKERS": "4"})
        try:
            results["builtin"] = measure(update_run, f"http://127.0.0.1:{server.port}/", [],
                                         parallel, runs, work, "builtin")
        finally:
            server.close()
        ca = TestCa(work / "ca")
        server = servers.NginxFpmServer(published, published / "download.php", work / "nginx",
                                        ca)
        try:
            results["nginx"] = measure(update_run, f"https://127.0.0.1:{server.port}/",
                                       ["--ca-bundle", str(ca.ca_cert)], parallel, runs, work,
                                       "nginx")
        finally:
            server.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for label, found in results.items():
        report(label, found, streams)
    baseline_peak = max(r.peak_mb for f in results.values() for r in f["baseline"])
    goal = 64 + 24 * OURS_CONNECTIONS
    if parallel:
        ours_peak = max(r.peak_mb for f in results.values() for r in f["ours"])
        say(f"bench: DeliveryPeakRss ours={ours_peak:.1f} MB baseline={baseline_peak:.1f} MB "
            f"ratio={ours_peak / baseline_peak:.3f} goal=<{goal} MB")
    else:
        say(f"bench: DeliveryPeakRss baseline={baseline_peak:.1f} MB goal=<{goal} MB "
            f"(ours not measured: no --connections for a run)")
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
