#!/usr/bin/env python3
"""server/deploy.py start --origins 2 end to end: two origins (nginx + PHP-FPM, each with its
copy of the published folder), HAProxy with health checks and Varnish as the edge cache, all on
127.0.0.1 with a private authority deploy.py makes. A handful of players (update-run) install
the client through the edge; the edge serves the list from its cache and passes the batches;
both origins serve; a publish followed by deploy.py sync brings every player to the new version;
one origin stopped while players update leaves every player whole within one more start; stop
ends every process.

usage: cluster_test.py UPDATE_RUN PUBLISH"""

import os
import pathlib
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import servers  # noqa: E402

DEPLOY = servers.SERVER_DIR / "deploy.py"
DONE = "status 6 Download complete, You may start the game"
PLAYERS = 4
cluster_list_seconds = 10  # how long the edge keeps files.xml (deploy_cluster.LIST_SECONDS)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)


def version(number):
    files = {}
    for i in range(300):
        seed = i * 10 + (number if i % 4 == 0 else 0)
        files[f"data/{i % 5}/f{i:03}.bin"] = random.Random(seed).randbytes(8_000 + i * 50)
    files["big.pak"] = random.Random(number).randbytes(9_600_000)  # fetched alone
    return files


def write_client(folder, files):
    shutil.rmtree(folder, ignore_errors=True)
    for path, content in files.items():
        (folder / path).parent.mkdir(parents=True, exist_ok=True)
        (folder / path).write_bytes(content)


def deploy(*arguments):
    return subprocess.run([sys.executable, str(DEPLOY), *map(str, arguments)],
                          capture_output=True, text=True, timeout=120)


def player(update_run, game, address, cacert, connections):
    game.mkdir(exist_ok=True)
    return subprocess.Popen([update_run, "--address", address, "--game-path", "game.exe",
                             "--ca-bundle", str(cacert), "--connections", str(connections)],
                            cwd=game, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace")


def run_players(update_run, games, address, cacert, during=None):
    started = [player(update_run, game, address, cacert, 1 + 3 * (n % 2))
               for n, game in enumerate(games)]
    if during:
        during()
    outputs = [process.communicate(timeout=300)[0] for process in started]
    return [([l for l in out.splitlines() if l.startswith("status ")] or [""])[-1]
            for out in outputs]


def whole(games, files, what):
    for n, game in enumerate(games):
        wrong = [p for p, c in files.items()
                 if not (game / p).is_file() or (game / p).read_bytes() != c]
        check(not wrong, f"{what}: player{n} has {len(wrong)} files that differ, e.g. {wrong[:2]}")
        check(not list(game.rglob("~download.*")), f"{what}: player{n} left a staging file")


def edge_counters(run_dir):
    work = run_dir / "edge" / "varnish-work"
    shown = subprocess.run(["varnishstat", "-n", str(work), "-1", "-f", "MAIN.cache_hit",
                            "-f", "MAIN.cache_miss", "-f", "MAIN.s_pass"],
                           capture_output=True, text=True).stdout
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"MAIN\.(\w+)\s+(\d+)", shown)}


def batches_served(run_dir, n):
    log = run_dir / f"origin-{n}" / "nginx-access.log"
    return log.read_text(errors="replace").count("POST ") if log.exists() else 0


def list_number(published):
    return re.search(r'<files\b[^>]*\bnumber="(\d+)"', (published / "files.xml")
                     .read_text()).group(1)


def main(update_run, publish_tool):
    work = pathlib.Path(tempfile.mkdtemp(prefix="launcher-cluster-test-"))
    work.chmod(0o755)  # as root the workers run as an unprivileged account
    run_dir = work / "run"
    try:
        write_client(work / "client", version(1))
        published = work / "published"
        subprocess.run([publish_tool, str(work / "client"), str(published)], check=True,
                       stdout=subprocess.DEVNULL)
        port = servers.free_port_run(4)
        # A run folder that holds a start without --origins is refused, nothing started.
        mixed = work / "mixed-run"
        mixed.mkdir()
        (mixed / "nginx.conf").write_text("# a single deploy's\n")
        refused = deploy("start", "--published", published, "--self-signed", work / "keys",
                         "--listen", f"127.0.0.1:{port}", "--origins", "2", "--run-dir", mixed)
        check(refused.returncode == 1 and len(refused.stderr.strip().splitlines()) == 1 and
              "holds the files of a start without --origins (nginx.conf)" in refused.stderr and
              sorted(p.name for p in mixed.iterdir()) == ["nginx.conf"],
              f"a mixed run folder: {refused.returncode} {refused.stderr}")
        started = deploy("start", "--published", published, "--self-signed", work / "keys",
                         "--listen", f"127.0.0.1:{port}", "--origins", "2", "--base-path",
                         "/game/", "--run-dir", run_dir)
        check(started.returncode == 0, f"start: {started.returncode} {started.stderr}")
        if failures:
            return 1
        print(started.stdout, flush=True)
        address = f"https://127.0.0.1:{port}/game/"
        cacert = work / "keys" / "cacert.pem"
        check(f"ports: {port} (players, HTTPS); on 127.0.0.1 {port + 1}, {port + 2} (origins "
              f"1-2), {port + 3} (Varnish), {port + 4} (the balancer)" in started.stdout,
              f"start names the ports it takes: {started.stdout}")
        status = deploy("status", "--run-dir", run_dir)
        check(status.returncode == 0 and status.stdout.count("running (pid") == 7,
              f"status: {status.returncode} {status.stdout}")
        first = list_number(published)
        check(f"list number: published {first}; edge {first}; origin 1 {first}; origin 2 "
              f"{first}\n" in status.stdout and "do not serve" not in status.stdout,
              f"status with every list alike: {status.stdout}")
        check(f"{run_dir}/edge/edge-access.log" in status.stdout and
              f"{run_dir}/origin-2/nginx-access.log" in status.stdout,
              f"status names the access logs: {status.stdout}")

        # Version 1 through the edge.
        games = [work / f"player{n}" for n in range(PLAYERS)]
        ends = run_players(update_run, games, address, cacert)
        check(ends == [DONE] * PLAYERS, f"version 1: {ends}")
        whole(games, version(1), "version 1")
        counters = edge_counters(run_dir)
        check(counters.get("cache_hit", 0) > 0, f"the edge served nothing from its cache: "
                                                f"{counters}")
        check(counters.get("s_pass", 0) > 0, f"the edge passed no batch: {counters}")
        check(batches_served(run_dir, 1) > 0 and batches_served(run_dir, 2) > 0,
              f"the origins served {batches_served(run_dir, 1)} and "
              f"{batches_served(run_dir, 2)} batches: both must serve")

        # Addresses the origins answer but players do not ask (a query string, a dot sent as
        # %2e), asked twice each: sync's bans must reach whatever the edge kept of them.
        edge = servers.Client(port, cacert, "127.0.0.1")
        odd = {"/game/files.xml?x=1": "files.xml",
               "/game/files.xml.sig?x=1": "files.xml.sig",
               "/game/data/0/f000.bin.bz2?x=1": "data/0/f000.bin.bz2",
               "/game/data/0/f000.bin%2ebz2": "data/0/f000.bin.bz2"}
        present = {path: name for path, name in odd.items() if (published / name).exists()}
        for path, name in present.items():
            for _ in range(2):
                got = edge.get(path)
                check(got == (200, (published / name).read_bytes()),
                      f"{path} through the edge: {got[0]}")
        passes = edge_counters(run_dir).get("s_pass", 0)

        # Version 2: published into the publisher's folder, brought to the origins by sync.
        write_client(work / "client", version(2))
        subprocess.run([publish_tool, str(work / "client"), str(published)], check=True,
                       stdout=subprocess.DEVNULL)
        second = list_number(published)
        time.sleep(cluster_list_seconds + 1)  # the edge's copy of the list has expired
        status = deploy("status", "--run-dir", run_dir)
        check(f"list number: published {second}; edge {first}; origin 1 {first}; origin 2 "
              f"{first}\n" in status.stdout and f"sync --run-dir {run_dir}" in status.stdout,
              f"status before sync: {status.stdout}")
        synced = deploy("sync", "--run-dir", run_dir)
        check(synced.returncode == 0, f"sync: {synced.returncode} {synced.stderr}")
        status = deploy("status", "--run-dir", run_dir)
        check(f"list number: published {second}; edge {second}; origin 1 {second}; origin 2 "
              f"{second}\n" in status.stdout, f"status after sync: {status.stdout}")
        edge_log = (run_dir / "edge" / "edge-access.log").read_text(errors="replace")
        check('"GET http' in edge_log and "/game/files.xml" in edge_log,
              f"the edge's access log: {edge_log[-300:]}")
        rotated = deploy("rotate", "--run-dir", run_dir)
        check(rotated.returncode == 0 and "no access log is beyond 100 MiB" in rotated.stdout,
              f"rotate: {rotated.returncode} {rotated.stdout} {rotated.stderr}")
        for path, name in present.items():
            got = edge.get(path)
            check(got == (200, (published / name).read_bytes()),
                  f"{path} after sync: {got[0]}, "
                  f"{'stale' if got[0] == 200 else 'not served'}")
        check(edge_counters(run_dir).get("s_pass", 0) - passes >= len(present),
              "the edge did not pass the addresses players do not ask")
        ends = run_players(update_run, games, address, cacert)
        check(ends == [DONE] * PLAYERS, f"version 2 after sync: {ends}")
        whole(games, version(2), "version 2")

        # Version 3 while origin 1 is stopped in the middle of the players' update.
        write_client(work / "client", version(3))
        subprocess.run([publish_tool, str(work / "client"), str(published)], check=True,
                       stdout=subprocess.DEVNULL)
        check(deploy("sync", "--run-dir", run_dir).returncode == 0, "the second sync")

        def stop_origin():
            time.sleep(0.3)
            for name in ("nginx", "php-fpm"):
                pid = int((run_dir / "origin-1" / f"{name}.pid").read_text())
                os.killpg(os.getpgid(pid), 9)  # the master and its workers, as a crash would

        ends = run_players(update_run, games, address, cacert, stop_origin)
        print(f"with origin 1 stopped midway: {ends}", flush=True)
        retried = [n for n, end in enumerate(ends) if end != DONE]
        if retried:
            again = run_players(update_run, [games[n] for n in retried], address, cacert)
            check(again == [DONE] * len(retried), f"the next start after the stop: {again}")
        whole(games, version(3), "version 3, origin 1 stopped")
        status = deploy("status", "--run-dir", run_dir)
        check(status.returncode == 3 and "origin 1 nginx: not running" in status.stdout,
              f"status with origin 1 stopped: {status.returncode} {status.stdout}")
    finally:
        stopped = deploy("stop", "--run-dir", run_dir) if (run_dir / "deploy.json").exists() \
            else None
        if stopped is not None:
            check(stopped.returncode == 0, f"stop: {stopped.returncode} {stopped.stderr}")
            left = subprocess.run(["pgrep", "-f", str(run_dir)], capture_output=True,
                                  text=True).stdout.split()
            check(not left, f"processes left after stop: {left}")
        shutil.rmtree(work, ignore_errors=True)
    print("cluster:", "FAILED" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
