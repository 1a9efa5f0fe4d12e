#!/usr/bin/env python3
"""A first install of a generated client of many small files in nested folders through the real
launcher.exe under Wine + Xvfb, from PHP's built-in server: every file byte-identical, within a
time bound, several times in a row into empty game folders (the check runs on every core each
time), and once more from a server that cuts every batch reply short.

  many_files_test.py --launcher EXE --forgebox EXE --skin DIR [--files N] [--runs N]
"""

import argparse
import os
import pathlib
import shutil
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import launcher_stand as stand_kit  # noqa: E402
from cutting_proxy import CuttingProxy  # noqa: E402
from launcher_stand import Stand, Tools, desktop, servers  # noqa: E402

sys.path.insert(0, str(stand_kit.SUPPORT))
import client_tree  # noqa: E402

RUN_LIMIT_SECONDS = 150
CUT_REPLY_BYTES = 4 << 20


def client(count):
    files = client_tree.small_files(count)
    files[stand_kit.GAME_PATH] = b"MZ" + os.urandom(4000)
    return files


def first_install(stand, files, what):
    """One run of the launcher into an empty game folder; returns its seconds."""
    shutil.rmtree(stand.game, ignore_errors=True)
    launcher = stand.start(stand.make_launcher())
    started = time.monotonic()
    launcher.wait_for_run_end(timeout=RUN_LIMIT_SECONDS, poll=1.0)
    seconds = time.monotonic() - started
    statuses = launcher.statuses()
    assert statuses[-1] == (6, "Download complete, You may start the game"), \
        f"{what}: {statuses[-3:]}; log:\n{launcher.log_text()[-3000:]}"
    assert not [text for text in launcher.texts() if text.startswith("box ")], \
        f"{what}: boxes shown; log:\n{launcher.log_text()[-3000:]}"
    wrong = [path for path, content in files.items()
             if not stand.file(path).is_file() or stand.file(path).read_bytes() != content]
    assert not wrong, f"{what}: {len(wrong)} files differ, first {wrong[:3]}"
    leftovers = list(stand.game.rglob("~download.*.tmp"))
    assert not leftovers, f"{what}: staging files left: {leftovers[:3]}"
    launcher.stop()
    print(f"{what}: {len(files)} files in {seconds:.1f} s")
    return seconds


def batch_requests(server):
    return server.log.read_text(errors="replace").count("POST /download.php")


def cutting_server(published, log_folder):
    server = servers.BuiltInServer(published, log_folder, router=servers.RANGE_ROUTER)
    return CuttingProxy(server, CUT_REPLY_BYTES)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--forgebox", required=True)
    parser.add_argument("--skin", required=True)
    parser.add_argument("--files", type=int, default=20_000)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    desktop.require_display()
    tools = Tools(options.launcher, options.forgebox, options.skin)
    files = client(options.files)
    with Stand(tools, "many-files", files) as stand:
        for run in range(1, options.runs + 1):
            first_install(stand, files, f"run {run}")
        batches = batch_requests(stand.server) // options.runs
        stand.serve_with(cutting_server)
        first_install(stand, files, f"replies cut after {CUT_REPLY_BYTES} bytes")
        proxy = stand.server
        print(f"batches: {batches} a run; {proxy.batches} with {proxy.cut_replies} replies cut")
        assert proxy.cut_replies > 0 and proxy.batches > batches, "no batch reply was cut"
    return 0


if __name__ == "__main__":
    sys.exit(main())
