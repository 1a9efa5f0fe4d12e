"""wineserver requests of a bench's Wine programs, counted from the replies a wineserver started
with -d1 prints, in all and by request name."""

import collections
import os
import pathlib
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import launcher_stand as stand_kit  # noqa: E402

REPLY = re.compile(rb"^[0-9a-f]{4}: ([a-z_0-9]+)\(\) = ")


class RequestCounter:
    """A wineserver for the prefix in the foreground with -d1, its replies counted as they come,
    in all and by request name, with a sample of (time, count) every few milliseconds. It
    persists (-p) until close(): the programs started one after the other would otherwise each
    find it gone and start another."""

    def __init__(self):
        environment = dict(os.environ, WINEPREFIX=str(stand_kit.PREFIX))
        subprocess.run([stand_kit.WINESERVER, "-k"], env=environment, capture_output=True)
        subprocess.run([stand_kit.WINESERVER, "-w"], env=environment, capture_output=True)
        self.server = subprocess.Popen([stand_kit.WINESERVER, "-f", "-p", "-d1"], env=environment,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.count, self.samples = 0, []
        self.by_name = collections.Counter()
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # A Wine program started before the server listens would start a server of its own.
        if not self.ready.wait(timeout=30):
            raise SystemExit("wine_requests: wineserver -d1 did not start")
        # Wine's own services start with the first program and, the server persisting, outlive
        # it holding its streams: that first program is one whose streams nobody reads.
        subprocess.run([str(stand_kit.WINE_RUN), "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def _read(self):
        last = 0.0
        for line in self.server.stderr:
            if line.startswith(b"wineserver: starting"):
                self.ready.set()
            reply = REPLY.match(line)
            if reply:
                self.count += 1
                self.by_name[reply.group(1).decode()] += 1
            now = time.monotonic()
            if now - last > 0.005:
                self.samples.append((now, self.count))
                last = now

    def count_at(self, moment):
        earlier = [count for when, count in self.samples if when <= moment]
        return earlier[-1] if earlier else 0

    def close(self):
        environment = dict(os.environ, WINEPREFIX=str(stand_kit.PREFIX))
        subprocess.run([stand_kit.WINESERVER, "-k"], env=environment, capture_output=True)
        self.server.wait(timeout=30)
        self.reader.join(timeout=30)

    def by_name_since(self, before):
        """The requests by name counted since the by_name copy before."""
        now = collections.Counter(self.by_name)
        now.subtract(before)
        return +now
