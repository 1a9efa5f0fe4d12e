#!/usr/bin/env python3
"""What an interrupted download costs: the stamped launcher.exe under Wine + Xvfb fetching a
client of one incompressible 100 MiB file and a few small ones from nginx (as server/deploy.py
starts it, answering ranges) through the counting proxy at 3 MB/s, printed as bench/report.py
prints its own:

  bench: ResumeAfterClose refetched=N bytes first=M bytes starts=S
      the window closed at ~70 % of the large file, then the launcher started again;
  bench: ResumeAfterBlip refetched=N bytes first=M bytes starts=S
      the server refusing connections for 4 s at ~50 % of the large file.

refetched: the bytes of streams the proxy sent more than once, over every start of the case:
for each stream fetched alone, what it sent of it beyond the stream's size; for the download.php
batches, what they sent beyond the batched streams' sizes together. The update list, fetched at
every start, is not counted. A launcher that resumes where it stopped refetches only what was
in flight at the interruption; one that starts over refetches everything it had received.
first: every body byte the proxy sent during the first start, the update list included.
starts: the starts it took to "Download complete". A start that ends otherwise (a box) is
stopped and the launcher started again, as a player would, up to MAX_STARTS.

usage: resume_bench.py LAUNCHER_EXE FORGEBOX_EXE SKIN_DIR  (DISPLAY set)
"""

import collections
import os
import pathlib
import sys
import xml.etree.ElementTree as ElementTree

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
import launcher_stand as stand_kit  # noqa: E402
import resume_test  # noqa: E402
from launcher_stand import Stand, Tools  # noqa: E402

LARGE_SIZE = 100 << 20
MAX_STARTS = 3
LIST_URL = "/files.xml"
BATCH_URL = "/download.php"


def client():
    files = resume_test.client()
    files[resume_test.LARGE] = os.urandom(LARGE_SIZE)
    return files


def stream_sizes(stand):
    """{URL: compressed size} of every stream of the published list."""
    manifest = ElementTree.parse(stand.folder / "server" / "files.xml").getroot()
    return {resume_test.stream_url(entry.get("path")): int(entry.get("size"))
            for entry in manifest}


def refetched(proxy, sizes):
    sent = collections.Counter()
    for exchange in proxy.since():
        sent[exchange.path] += exchange.sent
    batched = sum(size for size in sizes.values() if size <= stand_kit.LARGE_FILE_THRESHOLD)
    over = max(0, sent.pop(BATCH_URL, 0) - batched)
    sent.pop(LIST_URL, None)
    return over + sum(max(0, count - sizes.get(path, 0)) for path, count in sent.items())


def until_complete(scene, first_launcher):
    """Waits for each start's end and starts again until one ends complete; returns the starts
    and the bytes of the first."""
    launcher, first_bytes = first_launcher, None
    for start in range(1, MAX_STARTS + 1):
        if start > 1:
            # A player starts again once the server is back.
            assert scene.proxy.wait_listening(), "the proxy did not listen again"
            launcher = scene.stand.start()
        resume_test.wait_for_outcome(launcher, timeout=600)
        if first_bytes is None:
            first_bytes = scene.proxy.sent()
        if launcher.statuses()[-1:] == [resume_test.DOWNLOAD_COMPLETE]:
            return start, first_bytes
        launcher.stop()
    raise AssertionError(f"no start of {MAX_STARTS} completed; log:\n{launcher.log_text()}")


def case(tools, name, interrupt):
    """Runs one case and returns (refetched, first, starts)."""
    with Stand(tools, f"resume-bench-{name}", client()) as stand:
        scene = resume_test.Scene(stand, stand_kit.DeployedNginx)
        launcher = stand.start()
        first_bytes = interrupt(scene, launcher)
        starts, ended_first = until_complete(scene, launcher)
        resume_test.check_whole(scene, stand.launchers[-1], name)
        return refetched(scene.proxy, stream_sizes(stand)), first_bytes or ended_first, starts


def close_at_70(scene, launcher):
    scene.wait_for_share(launcher, resume_test.INTERRUPT_SHARE, timeout=300)
    resume_test.close_window(launcher)
    return scene.proxy.sent()


def blip_at_half(scene, launcher):
    scene.wait_for_share(launcher, 0.5, timeout=300)
    scene.proxy.refuse(resume_test.REFUSAL_SECONDS)
    return None  # the first start goes on: its bytes are counted at its end


def main(launcher_exe, forgebox_exe, skin):
    if not os.environ.get("DISPLAY"):
        raise SystemExit("resume_bench: no DISPLAY (./dev bench starts Xvfb)")
    tools = Tools(launcher_exe, forgebox_exe, skin)
    for name, interrupt in (("ResumeAfterClose", close_at_70), ("ResumeAfterBlip", blip_at_half)):
        again, first, starts = case(tools, name, interrupt)
        print(f"bench: {name} refetched={again} bytes first={first} bytes starts={starts}",
              flush=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
