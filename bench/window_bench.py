#!/usr/bin/env python3
"""Figures of the launcher window under Wine + Xvfb, printed as bench/report.py prints its own:

  bench: window_first_frame ours=T ms goal=<400 ms
      seconds since the launcher's entry at which launcher.log records the second
      "window shown" line (both windows painted once), median of the runs, prefix warm;
  bench: window_first_frame_wall ours=T ms
      wall clock from starting Wine to that line appearing in the log, median of the runs;
  bench: window_idle_cpu ours=P % goal=<1 %
      CPU time of the launcher's process and the prefix's wineserver over 10 s after
      "Download complete" (the start button's animation running), as a share of one core;
      window_idle_cpu/launcher and window_idle_cpu/wineserver are its two parts;
  bench: window_minimised_cpu ours=P % goal=<0.5 %
      the same over 10 s after MinBtn minimised the launcher (nothing of it can be seen);
  bench: window_idle_requests ours=N /s goal=<=40 /s (NAME=N /s ...)
      wineserver requests a second of every program of the prefix over the same 10 s at PLAY,
      by request name, in a run of its own against a wineserver started with -d1 (its replies
      counted; the printing slows the server, so the CPU figures come from the runs before);
      the animation's 33 frames a second cost one request each at best;
  bench: window_minimised_requests ours=N /s goal=<1 /s (NAME=N /s ...)
      the same while minimised.

usage: window_bench.py LAUNCHER_EXE FORGEBOX_EXE SKIN_DIR  (with DISPLAY set)
"""

import os
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import launcher_stand as stand_kit  # noqa: E402
from launcher_stand import Stand, Tools  # noqa: E402
from wine_requests import RequestCounter  # noqa: E402

RUNS = 5
IDLE_SECONDS = 10.0
CLIENT = {"system\\game.exe": os.urandom(100_000), "readme.txt": b"bench client\r\n"}


def both_shown(launcher):
    shown = [(seconds, text) for seconds, text in launcher.lines()
             if text.startswith("window shown")]
    return shown[1] if len(shown) >= 2 else None


def first_frame(stand):
    """(in-process seconds, wall-clock seconds) of one start."""
    launcher = stand.start()
    started = launcher.started
    line = stand_kit.wait_until(lambda: both_shown(launcher), 60, "both windows shown",
                                poll=0.002)
    wall = time.monotonic() - started
    launcher.wait_for_run_end()
    launcher.stop()
    return line[0], wall


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def prefix_wineserver():
    """The pid of the wineserver of our prefix: its working folder is named after the
    prefix's device and inode."""
    info = os.stat(stand_kit.PREFIX)
    suffix = f"/server-{info.st_dev:x}-{info.st_ino:x}"
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if (entry / "comm").read_text().strip().startswith("wineserver") and \
                    os.readlink(entry / "cwd").endswith(suffix):
                return int(entry.name)
        except OSError:
            continue
    raise AssertionError(f"no wineserver for {stand_kit.PREFIX}")


def cpu_shares(pids, seconds):
    """Shares of one core each process used over the next seconds."""
    before = {name: cpu_ticks(pid) for name, pid in pids.items()}
    began = time.monotonic()
    time.sleep(seconds)
    after = {name: cpu_ticks(pid) for name, pid in pids.items()}
    elapsed = time.monotonic() - began
    tick = os.sysconf("SC_CLK_TCK")
    return {name: 100.0 * (after[name] - before[name]) / tick / elapsed for name in pids}


def idle_phases(stand, measure):
    """(measure() at PLAY, measure() minimised) of a launcher that has just delivered the
    client and rests with its animation running, then minimised by MinBtn."""
    # A full download again, so that the run ends with "Download complete".
    for path in [*CLIENT, "system\\data.dat"]:
        stand.file(path).unlink(missing_ok=True)
    launcher = stand.start()
    launcher.wait_for_line("status 6 Download complete, You may start the game")
    launcher.wait_for_run_end()
    stand_kit.park_mouse()
    time.sleep(1.0)
    shown = measure(launcher)
    launcher.click("MinBtn")
    stand_kit.park_mouse()
    time.sleep(2.0)
    minimised = measure(launcher)
    assert launcher.process.poll() is None, "the launcher ended while idle"
    launcher.stop()
    return shown, minimised


def idle_cpu(stand):
    """(shares at PLAY, shares minimised) of the launcher and the wineserver."""
    return idle_phases(stand, lambda launcher: cpu_shares(
        {"launcher": launcher.pid, "wineserver": prefix_wineserver()}, IDLE_SECONDS))


def idle_requests(stand):
    """(requests a second by name at PLAY, the same minimised), every program of the prefix."""
    counter = RequestCounter()
    try:
        def rates(_launcher):
            before = dict(counter.by_name)
            began = time.monotonic()
            time.sleep(IDLE_SECONDS)
            elapsed = time.monotonic() - began
            return {name: count / elapsed for name, count in counter.by_name_since(before).items()}

        return idle_phases(stand, rates)
    finally:
        counter.close()


def requests_line(figure, rates, goal):
    named = " ".join(f"{name}={rate:.1f}" for name, rate in
                     sorted(rates.items(), key=lambda item: -item[1]) if rate >= 0.1)
    return f"bench: {figure} ours={sum(rates.values()):.1f} /s goal={goal} ({named or 'none'})"


def main(launcher_exe, forgebox_exe, skin):
    if not os.environ.get("DISPLAY"):
        raise SystemExit("window_bench: no DISPLAY (./dev bench starts Xvfb)")
    tools = Tools(launcher_exe, forgebox_exe, skin)
    with Stand(tools, "bench", CLIENT) as stand:
        stand.make_launcher()
        first_frame(stand)  # warms the prefix and the page cache
        runs = [first_frame(stand) for _ in range(RUNS)]
        in_process = statistics.median(run[0] for run in runs)
        wall = statistics.median(run[1] for run in runs)
        print(f"bench: window_first_frame ours={in_process * 1000:.0f} ms goal=<400 ms")
        print(f"bench: window_first_frame_wall ours={wall * 1000:.0f} ms")
        shown, minimised = idle_cpu(stand)
        print(f"bench: window_idle_cpu ours={sum(shown.values()):.2f} % goal=<1 %")
        for name, share in shown.items():
            print(f"bench: window_idle_cpu/{name} ours={share:.2f} %")
        print(f"bench: window_minimised_cpu ours={sum(minimised.values()):.2f} % goal=<0.5 %")
        for name, share in minimised.items():
            print(f"bench: window_minimised_cpu/{name} ours={share:.2f} %")
        shown_rates, minimised_rates = idle_requests(stand)
        print(requests_line("window_idle_requests", shown_rates, "<=40 /s"))
        print(requests_line("window_minimised_requests", minimised_rates, "<1 /s"))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
