#!/usr/bin/env python3
"""The generated tree of bench/client_tree_generator.py (about 59,100 files) installed by the
stamped launcher.exe under Wine + Xvfb against update-run natively, both with four connections
from PHP's built-in server (PHP_CLI_SERVER_WORKERS=16), printed as bench/report.py prints its
own:

  bench: DeliveryParallel/launcher ours=T s goal=<=15 s baseline=T s ratio=R goal=<=4
      ours from the launcher's entry to "worker end", baseline the whole update-run process;
      one run each (a launcher run takes minutes), and the launcher's check before its first
      download on a line of its own;
  bench: DeliveryParallel/launcher_folders: the folder phase (the launcher log's "folders:"
      line) and the delivery after it, in seconds;
  bench: DeliveryParallel/launcher_requests: wineserver requests per folder of the folder
      phase and per file of the delivery, counted in a second run of the launcher against a
      wineserver started with -d1 (its replies counted; the phases told apart by the time
      the folders line appeared, less the phase's own length).

The published tree is delivery_parallel_bench.py's cache (published there when missing).

usage: launcher_tree_bench.py LAUNCHER_EXE FORGEBOX_EXE SKIN_DIR UPDATE_RUN PUBLISH  (DISPLAY set)
"""

import os
import pathlib
import re
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
import delivery_parallel_bench as parallel  # noqa: E402
import first_install_bench  # noqa: E402
import launcher_stand as stand_kit  # noqa: E402
from wine_requests import RequestCounter  # noqa: E402


FOLDERS_LINE = re.compile(r"folders: (\d+) made or opened in ([0-9.]+) s")
def folder_phase(lines):
    """(folders, seconds) of the log's folders line, or None."""
    for _, text in lines:
        matched = FOLDERS_LINE.search(text)
        if matched:
            return int(matched.group(1)), float(matched.group(2))
    return None


def counted_run(stand, files):
    """A second first install with the server's requests counted per phase."""
    import shutil
    shutil.rmtree(stand.game, ignore_errors=True)
    counter = RequestCounter()
    try:
        launcher = stand.start(stand.make_launcher())
        seen_folders = None
        deadline = time.monotonic() + 3600
        while time.monotonic() < deadline:
            texts = launcher.texts()
            if seen_folders is None and any(FOLDERS_LINE.search(t) for t in texts):
                seen_folders = (time.monotonic(), counter.count)
            if "worker end" in texts:
                break
            time.sleep(0.02)
        ended = counter.count
        phase = folder_phase(launcher.lines())
        launcher.stop()
    finally:
        counter.close()
    if phase is None or seen_folders is None:
        return None
    folders, seconds = phase
    before = counter.count_at(seen_folders[0] - seconds)
    in_folders = seen_folders[1] - before
    in_delivery = ended - seen_folders[1]
    return in_folders / max(folders, 1), in_delivery / max(files, 1)


def main(launcher_exe, forgebox_exe, skin, update_run, publish):
    if not os.environ.get("DISPLAY"):
        raise SystemExit("launcher_tree_bench: no DISPLAY (./dev bench starts Xvfb)")
    published = parallel.published_tree(pathlib.Path(publish).resolve())

    class TreeStand(stand_kit.Stand):
        """A stand whose server folder is the published tree itself."""

        def _publish(self):
            (self.folder / "server").symlink_to(published)
            self.timestamps = {}

    tools = stand_kit.Tools(launcher_exe, forgebox_exe, skin)
    with TreeStand(tools, "launcher-tree-bench", {}) as stand:
        stand.serve_with(lambda folder, logs: parallel.servers.BuiltInServer(
            folder, logs, environment={"PHP_CLI_SERVER_WORKERS": "16"}))
        baseline = first_install_bench.through_update_run(stand, update_run)
        launcher = stand.start(stand.make_launcher())
        launcher.wait_for_run_end(timeout=1800)
        lines = launcher.lines()
        ours = lines[-1][0]
        first_download = next((t for t, text in lines if text.startswith("status -4 ")), ours)
        statuses = launcher.statuses()
        launcher.stop()
        files = sum(1 for path in published.rglob("*.bz2"))
        requests = counted_run(stand, files) if os.environ.get("BENCH_COUNT", "1") == "1" else None
    if not statuses or statuses[-1][0] != 6:
        raise SystemExit(f"launcher_tree_bench: the launcher ended with {statuses[-3:]}")
    print(f"bench: DeliveryParallel/launcher ours={ours:.1f} s goal=<=15 s "
          f"baseline={baseline:.1f} s ratio={ours / baseline:.3f} goal=<=4 (59,100 files, "
          "4 connections)", flush=True)
    print(f"bench: DeliveryParallel/launcher_check ours={first_download:.1f} s (from the start "
          "to the first download: the list and the check of the empty folder)", flush=True)
    phase = folder_phase(lines)
    if phase:
        folders, seconds = phase
        folders_end = next(t for t, text in lines if FOLDERS_LINE.search(text))
        print(f"bench: DeliveryParallel/launcher_folders folders={seconds:.1f} s ({folders} "
              f"folders) delivery={ours - folders_end:.1f} s", flush=True)
    if requests:
        print(f"bench: DeliveryParallel/launcher_requests per_folder={requests[0]:.1f} goal=<=4 "
              f"per_file={requests[1]:.1f} goal=<=6 (wineserver replies, a second run with "
              "-d1)", flush=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
