#!/usr/bin/env python3
"""Interrupted downloads of a large file through the real launcher.exe under Wine + Xvfb: the
stand's server (nginx as server/deploy.py starts it, which answers ranges) behind the counting
proxy at 3 MB/s, a client of one incompressible 24 MiB file (fetched alone as a static file)
and a few small ones (one batch). One scenario a run:

  close_and_resume     the window closed at ~70 % of the large file; the next start fetches
                       little more than the rest
  kill_and_resume      the same with the launcher's process killed
  refusal              the server refuses connections for 4 s in the middle; the run goes on
  ranges_ignored       a server that ignores ranges at the next start: the file from 0
  republished          a new version of the large file published between the two starts: the
                       kept bytes do not match it, the next start fetches it from 0
  stall                the server sends nothing for 90 s in the middle (longer than the
                       launcher's 60-s low-speed limit); the run tries again and goes on

Every scenario ends with "Download complete", no box, and every file as the client has it (by
MD5). "Refetched" is what a second start fetched of the large file beyond what the first left
to fetch (or, in one run, what it fetched beyond the file's size).

  resume_test.py --launcher EXE --forgebox EXE --skin DIR [--upstream nginx|php-range] SCENARIO
"""

import argparse
import hashlib
import os
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import launcher_stand as stand_kit  # noqa: E402
from counting_proxy import CountingProxy  # noqa: E402
from launcher_stand import Stand, Tools, desktop  # noqa: E402

MIB = 1 << 20
RATE = 3_000_000
LARGE = "data\\world.pak"
LARGE_SIZE = 24 * MIB
REFETCH_ALLOWANCE = 2 * MIB
INTERRUPT_SHARE = 0.70
# Where the first run must have ended for the scenario to test what it says.
INTERRUPT_WINDOW = (0.60, 0.85)
DOWNLOAD_COMPLETE = (6, "Download complete, You may start the game")
RETRYING_KEY = 13  # "Connection lost, trying again in N s"
REFUSAL_SECONDS = 4
STALL_SECONDS = 90


def client():
    return {
        stand_kit.GAME_PATH: b"MZ" + os.urandom(4000),
        LARGE: os.urandom(LARGE_SIZE),
        "readme.txt": b"Valdren World resume test\r\n",
        "config\\options.ini": b"[video]\r\nwidth=1280\r\n",
        "data\\maps\\map 01.dat": b"map one " * 2000,
    }


def stream_url(path):
    return "/" + path.replace("\\", "/") + ".bz2"


def md5(data):
    return hashlib.md5(data).hexdigest()


class Scene:
    """A stand served through the counting proxy, and the large file's stream there."""

    def __init__(self, stand, upstream):
        self.stand = stand
        stand.serve_with(lambda published, logs: CountingProxy(upstream(published, logs), RATE))
        self.proxy = stand.server
        self.url = stream_url(LARGE)
        self.size = (stand.folder / "server" / self.url.lstrip("/")).stat().st_size
        assert self.size > stand_kit.LARGE_FILE_THRESHOLD, "the large file would go in a batch"

    def sent(self, mark=0):
        return self.proxy.sent(self.url, mark)

    def wait_for_share(self, launcher, share, timeout=90):
        """Waits until the proxy has sent share of the large file's stream."""
        def reached():
            launcher.check_running(f"{share:.0%} of {LARGE}")
            return self.sent() >= share * self.size
        stand_kit.wait_until(reached, timeout, f"{share:.0%} of {LARGE}", poll=0.02)

    def measured_rate(self):
        first = self.proxy.since(path=self.url)[0]
        return first.sent / (first.ended - first.started)

    def check_interrupted(self, first_bytes, what):
        """That the first run ended where the scenario meant it to, at the proxy's rate."""
        low, high = INTERRUPT_WINDOW
        assert low * self.size <= first_bytes <= high * self.size, \
            f"{what}: the first run got {first_bytes / self.size:.0%} of the stream"
        rate = self.measured_rate()
        assert abs(rate - RATE) < 0.15 * RATE, f"{what}: the stream came at {rate:.0f} bytes/s"


def wait_for_outcome(launcher, timeout):
    """Waits for the run's end, a box, or the process's end, whichever comes first."""
    def ended():
        running = launcher.process.poll() is None
        texts = launcher.texts()
        return "worker end" in texts or any(t.startswith("box ") for t in texts) or not running
    stand_kit.wait_until(ended, timeout, "the run's end; log:\n" + launcher.log_text(), poll=0.5)


def check_whole(scene, launcher, what):
    """The run ended with "Download complete", no box, and every file as the client has it."""
    statuses = launcher.statuses()
    boxes = [text for text in launcher.texts() if text.startswith("box ")]
    assert not boxes, f"{what}: boxes shown: {boxes}; log:\n{launcher.log_text()[-3000:]}"
    assert statuses and statuses[-1] == DOWNLOAD_COMPLETE, \
        f"{what}: last statuses {statuses[-3:]}; log:\n{launcher.log_text()[-3000:]}"
    wrong = [path for path, content in scene.stand.client.items()
             if not scene.stand.file(path).is_file()
             or md5(scene.stand.file(path).read_bytes()) != md5(content)]
    assert not wrong, f"{what}: files differ from the client: {wrong}"


def first_run_interrupted(scene, end_it):
    """Starts the launcher, ends it with end_it(launcher) at ~70 % of the large file, and
    returns the bytes of the large file the proxy sent in that run."""
    launcher = scene.stand.start()
    scene.wait_for_share(launcher, INTERRUPT_SHARE)
    end_it(launcher)
    first_bytes = scene.sent()
    scene.check_interrupted(first_bytes, "first run")
    installed = scene.stand.file(LARGE)
    assert not installed.is_file() or installed.stat().st_size < LARGE_SIZE, \
        "the large file was complete: the interruption came too late"
    return first_bytes


def close_window(launcher):
    launcher.click("CloseBtn")
    assert launcher.wait_exit(timeout=20) == 0, launcher.log_text()


def kill_process(launcher):
    launcher.process.kill()
    launcher.process.wait(timeout=20)


def second_start(scene):
    """Starts the launcher again and waits for its run; returns it and the proxy's mark."""
    mark = scene.proxy.mark()
    launcher = scene.stand.start()
    wait_for_outcome(launcher, timeout=120)
    return launcher, mark


def resumed_after(end_it, what):
    def scenario(scene):
        first_bytes = first_run_interrupted(scene, end_it)
        launcher, mark = second_start(scene)
        second_bytes = scene.sent(mark)
        remaining = scene.size - first_bytes
        refetched = second_bytes - remaining
        print(f"{what}: stream {scene.size} bytes; first run {first_bytes}, second {second_bytes},"
              f" remaining {remaining}, refetched {refetched}; requests of the second run: "
              + describe(scene.proxy.since(mark, scene.url)))
        check_whole(scene, launcher, what)
        assert refetched <= REFETCH_ALLOWANCE, \
            f"{what}: the second start fetched {refetched} bytes more than remained"
    return scenario


def describe(exchanges):
    return "; ".join(f"{e.method} {e.range or 'whole'} -> {e.status} {e.sent} bytes"
                     for e in exchanges) or "none"


def one_run_with(interruption, seconds, what):
    """A run in which the proxy does interruption(seconds) at the middle of the large file."""
    def scenario(scene):
        launcher = scene.stand.start()
        scene.wait_for_share(launcher, 0.5)
        interruption(scene.proxy, seconds)
        wait_for_outcome(launcher, timeout=seconds + 150)
        assert not scene.proxy.since(path=scene.url)[0].complete, \
            f"{what}: the first reply of {LARGE} came whole: nothing was interrupted"
        refetched = scene.sent() - scene.size
        print(f"{what}: stream {scene.size} bytes; the run fetched {scene.sent()}, refetched "
              f"{refetched}; requests: {describe(scene.proxy.since(path=scene.url))}")
        check_whole(scene, launcher, what)
        retrying = [text for key, text in launcher.statuses() if key == RETRYING_KEY]
        assert retrying, f"{what}: no \"Connection lost, trying again\" status shown"
        assert refetched <= REFETCH_ALLOWANCE, f"{what}: {refetched} bytes fetched again"
    return scenario


def ranges_ignored(scene):
    first_run_interrupted(scene, close_window)
    scene.proxy.ignore_ranges = True
    launcher, mark = second_start(scene)
    exchanges = scene.proxy.since(mark, scene.url)
    print(f"ranges ignored: second run: {describe(exchanges)}")
    check_whole(scene, launcher, "ranges ignored")
    last = exchanges[-1]
    assert (last.status, last.complete, last.sent) == (200, True, scene.size), describe(exchanges)


def republished(scene):
    first_run_interrupted(scene, close_window)
    old_etag = scene.proxy.since(path=scene.url)[0].etag
    new_content = os.urandom(LARGE_SIZE)
    scene.stand.republish({LARGE: new_content})
    scene.size = (scene.stand.folder / "server" / scene.url.lstrip("/")).stat().st_size
    launcher, mark = second_start(scene)
    exchanges = scene.proxy.since(mark, scene.url)
    print(f"republished: second run: {describe(exchanges)}")
    assert exchanges and exchanges[-1].etag != old_etag, "the server's version did not change"
    check_whole(scene, launcher, "republished")
    assert md5(scene.stand.file(LARGE).read_bytes()) == md5(new_content)
    # Kept bytes of the old version are never joined to the new one's.
    assert not [e for e in exchanges if e.status == 206], describe(exchanges)
    last = exchanges[-1]
    assert (last.status, last.complete, last.sent) == (200, True, scene.size), describe(exchanges)


SCENARIOS = {
    "close_and_resume": resumed_after(close_window, "closed at 70 %"),
    "kill_and_resume": resumed_after(kill_process, "killed at 70 %"),
    "refusal": one_run_with(CountingProxy.refuse, REFUSAL_SECONDS,
                            f"refused for {REFUSAL_SECONDS} s"),
    "ranges_ignored": ranges_ignored,
    "republished": republished,
    "stall": one_run_with(CountingProxy.stall, STALL_SECONDS, f"stalled for {STALL_SECONDS} s"),
}


def main():
    parser = argparse.ArgumentParser()
    for option in ("--launcher", "--forgebox", "--skin"):
        parser.add_argument(option, required=True)
    parser.add_argument("--upstream", choices=sorted(stand_kit.RANGE_SERVERS), default="nginx")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    options = parser.parse_args()
    desktop.require_display()
    tools = Tools(options.launcher, options.forgebox, options.skin)
    started = time.monotonic()
    with Stand(tools, f"resume-{options.scenario}", client()) as stand:
        SCENARIOS[options.scenario](Scene(stand, stand_kit.RANGE_SERVERS[options.upstream]))
    print(f"{options.scenario}: passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
