#!/usr/bin/env python3
"""What the window costs a delivery: the stamped launcher.exe under Wine + Xvfb against
update-run (the same engine natively, no window) on the same server, printed as
bench/report.py prints its own:

  bench: launcher_delivery ours=T s baseline=T s ratio=R goal=<=1.3
      a mixed client (one 24 MiB file, 12 medium files, 400 small ones) into an empty game
      folder from PHP's built-in server, median of three runs each; ours from the launcher's
      entry to "worker end", baseline the whole update-run process;
  bench: launcher_delivery_cpu ours=P % goal=<15 %
      CPU of the launcher's process while it receives one 24 MiB file sent at 1.5 MB/s, as a
      share of one core; launcher_delivery_cpu/wineserver is the prefix's wineserver beside it.

usage: launcher_delivery_bench.py LAUNCHER_EXE FORGEBOX_EXE SKIN_DIR UPDATE_RUN  (DISPLAY set)
"""

import os
import pathlib
import random
import shutil
import statistics
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE))
import first_install_bench  # noqa: E402
import launcher_stand as stand_kit  # noqa: E402
import window_bench  # noqa: E402
from launcher_stand import Stand, Tools  # noqa: E402

RUNS = 3
MIB = 1024 * 1024
THROTTLED_RATE = 1_500_000


def text_like(generator, size):
    words = [b"valdren", b"world", b"river", b"stone", b"gate", b"\r\n", b"north", b"42"]
    out = bytearray()
    while len(out) < size:
        out += generator.choice(words) + b" "
    return bytes(out[:size])


def mixed_client():
    """Made from a fixed seed: half of every file incompressible, half text-like."""
    generator = random.Random(23)

    def content(size):
        half = size // 2
        return generator.randbytes(half) + text_like(generator, size - half)

    files = {stand_kit.GAME_PATH: b"MZ" + generator.randbytes(4000),
             "data\\world.pak": content(24 * MIB)}
    for index in range(12):
        files[f"data\\medium\\part{index:02}.pak"] = content(generator.randint(MIB, 3 * MIB))
    for index in range(400):
        files[f"data\\small\\{index // 50:02}\\item{index:03}.dat"] = content(
            generator.randint(1024, 16384))
    return files


def delivery_ratio(tools, update_run):
    with Stand(tools, "launcher-delivery", mixed_client()) as stand:
        first_install_bench.through_update_run(stand, update_run)  # warms the page cache
        baseline = statistics.median(
            first_install_bench.through_update_run(stand, update_run) for _ in range(RUNS))
        ours = statistics.median(first_install_bench.through_launcher(stand) for _ in range(RUNS))
    return ours, baseline


def throttled_cpu(tools):
    """Shares of one core of the launcher and the wineserver while the large file arrives."""
    client = {stand_kit.GAME_PATH: b"MZ" + os.urandom(4000),
              "data\\world.pak": os.urandom(24 * MIB)}
    with Stand(tools, "launcher-delivery-slow", client,
               slow_bytes_per_second=THROTTLED_RATE) as stand:
        shutil.rmtree(stand.game, ignore_errors=True)
        launcher = stand.start(stand.make_launcher())
        launcher.wait_for_line("status -4 Downloading data\\world.pak", timeout=120)
        time.sleep(1.0)
        pids = {"launcher": launcher.pid, "wineserver": window_bench.prefix_wineserver()}
        shares = window_bench.cpu_shares(pids, 10.0)
        assert launcher.process.poll() is None, "the launcher ended during the measurement"
        assert not [text for text in launcher.texts() if text.startswith("status 6")], \
            "the download ended before the measurement did"
        launcher.wait_for_run_end(timeout=120)
        launcher.stop()
    return shares


def main(launcher_exe, forgebox_exe, skin, update_run):
    if not os.environ.get("DISPLAY"):
        raise SystemExit("launcher_delivery_bench: no DISPLAY (./dev bench starts Xvfb)")
    tools = Tools(launcher_exe, forgebox_exe, skin)
    ours, baseline = delivery_ratio(tools, update_run)
    print(f"bench: launcher_delivery ours={ours:.2f} s baseline={baseline:.2f} s "
          f"ratio={ours / baseline:.3f} goal=<=1.3")
    shares = throttled_cpu(tools)
    print(f"bench: launcher_delivery_cpu ours={shares['launcher']:.1f} % goal=<15 %")
    print(f"bench: launcher_delivery_cpu/wineserver ours={shares['wineserver']:.1f} %")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
