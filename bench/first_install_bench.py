#!/usr/bin/env python3
"""The first install of a large generated client (many small files in nested folders, from
tests/support/client_tree.py) from PHP's built-in server into an empty game folder, printed as
bench/report.py prints its own:

  bench: FirstInstall ours=T s baseline=T s ratio=R goal=...
      ours: the stamped launcher.exe under Wine + Xvfb, from its start to "worker end";
      baseline: update-run (the same engine natively, no window) on the same server.

usage: first_install_bench.py LAUNCHER_EXE FORGEBOX_EXE SKIN_DIR UPDATE_RUN [FILES]
       (with DISPLAY set; FILES defaults to 60,000)
"""

import os
import pathlib
import shutil
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE.parent / "tests" / "support"))
import client_tree  # noqa: E402
import launcher_stand as stand_kit  # noqa: E402
from launcher_stand import Stand, Tools  # noqa: E402


def through_launcher(stand):
    shutil.rmtree(stand.game, ignore_errors=True)
    launcher = stand.start(stand.make_launcher())
    launcher.wait_for_run_end(timeout=1800)
    seconds = launcher.lines()[-1][0]  # the log's clock starts at the launcher's entry
    assert launcher.statuses()[-1][0] == 6, launcher.statuses()[-3:]
    launcher.stop()
    return seconds


def through_update_run(stand, update_run):
    game = stand.folder / "update-run game"
    shutil.rmtree(game, ignore_errors=True)
    game.mkdir()
    started = time.monotonic()
    subprocess.run([str(pathlib.Path(update_run).resolve()), "--address", stand.address,
                    "--game-path",
                    stand_kit.GAME_PATH], cwd=game, check=True, stdout=subprocess.DEVNULL,
                   timeout=1800)
    return time.monotonic() - started


def main(launcher_exe, forgebox_exe, skin, update_run, count="60000"):
    if not os.environ.get("DISPLAY"):
        raise SystemExit("first_install_bench: no DISPLAY (./dev bench starts Xvfb)")
    files = client_tree.small_files(int(count))
    files[stand_kit.GAME_PATH] = b"MZ" + os.urandom(4000)
    with Stand(Tools(launcher_exe, forgebox_exe, skin), "first-install-bench", files) as stand:
        baseline = through_update_run(stand, update_run)
        ours = through_launcher(stand)
    print(f"bench: FirstInstall/{len(files)}_files ours={ours:.1f} s baseline={baseline:.1f} s "
          f"ratio={ours / baseline:.3f} goal=<=4")
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (5, 6):
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
