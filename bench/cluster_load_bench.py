#!/usr/bin/env python3
"""Many players at once through deploy.py's layout of two origins behind HAProxy and a Varnish
edge: N update-run processes, spread over several network namespaces of their own (each a host
of its own, joined to this one by a veth pair), install a generated client into empty game
folders at the same moment. Printed as bench/report.py prints its own:

  bench: PlayersPerMinute ours=P (N players, 2 origins, ...)
  bench: InstallP99 ours=T s p50=T s
  bench: OriginCpu ours=S s (both origins' nginx + PHP-FPM, per player: S s)
  bench: EdgeHitRatio ours=R
  bench: OriginStopped players=N whole=N second_start=K

The second round does the same with new game folders and stops origin 1 (nginx and PHP-FPM,
killed) a moment after the players start: every player must end whole, on its next start at the
latest. Bounded: at most PLAYERS players, each run at most RUN_TIMEOUT seconds.

Needs root for the namespaces (ip netns); without it the players run on this host's loopback
and the line says so. This machine's kernel has no netem queueing discipline, so no delay is
added between the hosts: the figures are those of a fast local network.

usage: cluster_load_bench.py UPDATE_RUN PUBLISH [PLAYERS]
"""

import os
import pathlib
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tests" / "server"))
import servers  # noqa: E402

DEPLOY = ROOT / "server" / "deploy.py"
DONE = "status 6 Download complete, You may start the game"
NAMESPACES = 4
EDGE_ADDRESS = "10.77.0.1"  # on this host's loopback, reached from every namespace
RUN_TIMEOUT = 600
FILES = 3000


def say(text):
    print(text, flush=True)


def client_files():
    """About 3,000 files in nested folders, 38 MB: mostly small, a few medium and one large."""
    rng = random.Random(26)
    files = {}
    for i in range(FILES):
        size = int(rng.paretovariate(1.2) * 2000) % 400_000 + 200
        folder = f"data/{i % 23:02}/{i % 7}"
        text = i % 3 == 0
        content = (f"line {i} " * (size // 8 + 1)).encode()[:size] if text else rng.randbytes(size)
        files[f"{folder}/file{i:04}.{'txt' if text else 'bin'}"] = content
    files["packs/large.pak"] = rng.randbytes(10_000_000)
    return files


def sh(*command, check=True):
    return subprocess.run([str(c) for c in command], check=check, capture_output=True, text=True)


class Hosts:
    """NAMESPACES namespaces, each with a veth pair to this host and a route to EDGE_ADDRESS."""

    def __init__(self):
        self.names = []
        sh("ip", "addr", "add", f"{EDGE_ADDRESS}/32", "dev", "lo", check=False)
        for n in range(1, NAMESPACES + 1):
            name = f"launcher-load-{os.getpid()}-{n}"
            host_side, ns_side = f"lh{os.getpid() % 10000}x{n}", f"lp{os.getpid() % 10000}x{n}"
            sh("ip", "netns", "add", name)
            self.names.append((name, host_side))
            sh("ip", "link", "add", host_side, "type", "veth", "peer", "name", ns_side)
            sh("ip", "link", "set", ns_side, "netns", name)
            sh("ip", "addr", "add", f"10.77.{n}.1/24", "dev", host_side)
            sh("ip", "link", "set", host_side, "up")
            sh("ip", "-n", name, "addr", "add", f"10.77.{n}.2/24", "dev", ns_side)
            sh("ip", "-n", name, "link", "set", ns_side, "up")
            sh("ip", "-n", name, "link", "set", "lo", "up")
            sh("ip", "-n", name, "route", "add", "default", "via", f"10.77.{n}.1")

    def prefix(self, player):
        name, _ = self.names[player % len(self.names)]
        return ["ip", "netns", "exec", name]

    def close(self):
        for name, host_side in self.names:
            sh("ip", "link", "del", host_side, check=False)
            sh("ip", "netns", "del", name, check=False)
        sh("ip", "addr", "del", f"{EDGE_ADDRESS}/32", "dev", "lo", check=False)


def cpu_seconds(pids):
    total = 0.0
    for pid in pids:
        try:
            fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += (int(fields[11]) + int(fields[12]) + int(fields[13]) + int(fields[14]))
    return total / os.sysconf("SC_CLK_TCK")


def origin_pids(run_dir):
    pids = []
    for n in (1, 2):
        for name in ("nginx", "php-fpm"):
            try:
                master = int((run_dir / f"origin-{n}" / f"{name}.pid").read_text())
            except (OSError, ValueError):
                continue
            children = sh("pgrep", "-P", master, check=False).stdout.split()
            pids += [master, *map(int, children)]
    return pids


def edge_counters(run_dir):
    shown = sh("varnishstat", "-n", run_dir / "edge" / "varnish-work", "-1", "-f",
               "MAIN.cache_hit", "-f", "MAIN.cache_miss", check=False).stdout
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"MAIN\.(\w+)\s+(\d+)", shown)}


def start_players(update_run, games, address, cacert, hosts, fresh=True, numbers=None):
    """Starts one update-run per game folder (emptied first when fresh); player n runs in
    namespace n (numbers: the players' numbers, by default their places in games)."""
    started = []
    for n, game in zip(numbers or range(len(games)), games):
        if fresh:
            shutil.rmtree(game, ignore_errors=True)
            game.mkdir(parents=True)
        prefix = hosts.prefix(n) if hosts else []
        process = subprocess.Popen([*prefix, update_run, "--address", address, "--game-path",
                                    "game.exe", "--ca-bundle", str(cacert)], cwd=game,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   errors="replace")
        started.append((process, time.monotonic()))
    return started


def finish(started):
    """(seconds, last status line) of each player."""
    results = []
    for process, began in started:
        output = process.communicate(timeout=RUN_TIMEOUT)[0]
        statuses = [line for line in output.splitlines() if line.startswith("status ")]
        results.append((time.monotonic() - began, statuses[-1] if statuses else ""))
    return results


def is_whole(game, files):
    return all((game / p).is_file() and (game / p).read_bytes() == c for p, c in files.items())


def main(update_run, publish_tool, players=None):
    players = int(players or min(32, max(4, (os.cpu_count() or 2) * 2)))
    update_run = str(pathlib.Path(update_run).resolve())
    publish_tool = str(pathlib.Path(publish_tool).resolve())
    as_root = os.geteuid() == 0
    work = pathlib.Path(tempfile.mkdtemp(prefix="cluster-load-bench-"))
    work.chmod(0o755)
    run_dir = work / "run"
    hosts = None
    try:
        files = client_files()
        client = work / "client"
        for path, content in files.items():
            (client / path).parent.mkdir(parents=True, exist_ok=True)
            (client / path).write_bytes(content)
        published = work / "published"
        sh(publish_tool, client, published)
        streams = sum(p.stat().st_size for p in published.rglob("*.bz2"))
        hosts = Hosts() if as_root else None
        listen_host = EDGE_ADDRESS if hosts else "127.0.0.1"
        port = servers.free_port()
        while any(sh("ss", "-ltnH", f"sport = :{p}").stdout.strip()
                  for p in range(port, port + 5)):
            port = servers.free_port()
        started = sh(sys.executable, DEPLOY, "start", "--published", published, "--self-signed",
                     work / "keys", "--listen", f"{listen_host}:{port}", "--origins", "2",
                     "--run-dir", run_dir, check=False)
        if started.returncode != 0:
            raise SystemExit(f"cluster_load_bench: deploy.py start: {started.stderr.strip()}")
        address = f"https://{listen_host}:{port}/"
        cacert = work / "keys" / "cacert.pem"
        layout = (f"{players} players in {NAMESPACES} network namespaces" if hosts else
                  f"{players} players on loopback (not root: no namespaces)")
        layout += (f", 2 origins, HAProxy, Varnish, HTTPS; client {len(files)} files, "
                   f"{streams / 1e6:.1f} MB of streams; {os.cpu_count()} logical processors; "
                   "no added delay")
        say(f"cluster load: {layout}")

        games = [work / "players" / f"p{n:02}" for n in range(players)]
        pids = origin_pids(run_dir)
        cpu_before = cpu_seconds(pids)
        began = time.monotonic()
        results = finish(start_players(update_run, games, address, cacert, hosts))
        elapsed = time.monotonic() - began
        cpu = cpu_seconds(pids) - cpu_before
        done = [seconds for seconds, status in results if status == DONE]
        whole = sum(is_whole(game, files) for game in games)
        times = sorted(seconds for seconds, _ in results)
        p99 = times[min(len(times) - 1, int(round(0.99 * (len(times) - 1))))]
        counters = edge_counters(run_dir)
        hits, misses = counters.get("cache_hit", 0), counters.get("cache_miss", 0)
        say(f"bench: PlayersPerMinute ours={60 * len(done) / elapsed:.1f} ({len(done)} of "
            f"{players} finished in {elapsed:.1f} s, {whole} whole; {layout})")
        say(f"bench: InstallP99 ours={p99:.1f} s p50={statistics.median(times):.1f} s "
            f"max={times[-1]:.1f} s")
        say(f"bench: OriginCpu ours={cpu:.1f} s ({cpu / players:.2f} s per player, nginx + "
            "PHP-FPM of both origins)")
        say(f"bench: EdgeHitRatio ours={hits / max(1, hits + misses):.3f} ({hits} hits, "
            f"{misses} misses; the batches pass the edge)")

        # Round two: origin 1 goes away while the players update.
        games = [work / "players" / f"q{n:02}" for n in range(players)]
        running = start_players(update_run, games, address, cacert, hosts)
        time.sleep(min(2.0, max(0.3, statistics.median(times) / 3)))
        for name in ("nginx", "php-fpm"):
            try:
                master = int((run_dir / "origin-1" / f"{name}.pid").read_text())
                os.killpg(os.getpgid(master), 9)  # the master and its workers
            except (OSError, ValueError):
                pass
        results = finish(running)
        again = [game for game, (_, status) in zip(games, results) if status != DONE]
        if again:
            finish(start_players(update_run, again, address, cacert, hosts, fresh=False,
                                 numbers=[games.index(game) for game in again]))
        whole = sum(is_whole(game, files) for game in games)
        say(f"bench: OriginStopped players={players} whole={whole} second_start={len(again)} "
            f"(origin 1 killed while they updated; goal: whole={players})")
    finally:
        if (run_dir / "deploy.json").exists():
            sh(sys.executable, DEPLOY, "stop", "--run-dir", run_dir, check=False)
        if hosts:
            hosts.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
