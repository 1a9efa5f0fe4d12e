#!/usr/bin/env python3
"""The generated tree of bench/client_tree_generator.py (about 59,100 files) installed by the
stamped launcher.exe under Wine + Xvfb against update-run natively, both with four connections
from PHP's built-in server (PHP_CLI_SERVER_WORKERS=16), printed as bench/report.py prints its
own:

  bench: DeliveryParallel/launcher ours=T s baseline=T s ratio=R goal=<=1.3
      ours from the launcher's entry to "worker end", baseline the whole update-run process;
      one run each (a launcher run takes minutes), and the launcher's check before its first
      download on a line of its own.

The published tree is delivery_parallel_bench.py's cache (published there when missing).

usage: launcher_tree_bench.py LAUNCHER_EXE FORGEBOX_EXE SKIN_DIR UPDATE_RUN PUBLISH  (DISPLAY set)
"""

import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
import delivery_parallel_bench as parallel  # noqa: E402
import first_install_bench  # noqa: E402
import launcher_stand as stand_kit  # noqa: E402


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
    if not statuses or statuses[-1][0] != 6:
        raise SystemExit(f"launcher_tree_bench: the launcher ended with {statuses[-3:]}")
    print(f"bench: DeliveryParallel/launcher ours={ours:.1f} s baseline={baseline:.1f} s "
          f"ratio={ours / baseline:.3f} goal=<=1.3 (59,100 files, 4 connections)", flush=True)
    print(f"bench: DeliveryParallel/launcher_check ours={first_download:.1f} s (from the start "
          "to the first download: the list and the check of the empty folder)", flush=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
