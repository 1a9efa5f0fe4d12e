#!/usr/bin/env python3
"""The counting proxy of the resume tests, in front of nginx as server/deploy.py starts it: what
it counts and records, the rate it keeps, ranges passed through or dropped, and its refusal,
reset and stall, seen by a plain HTTP client.

  counting_proxy_test.py PUBLISH_TOOL [unittest options]
"""

import hashlib
import http.client
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import launcher_stand as stand_kit  # noqa: E402
from counting_proxy import CountingProxy  # noqa: E402

PUBLISH = None
SIZE = 3 << 20
RATE = 2_000_000
STREAM = "/data/blob.bin.bz2"


class Reader:
    """Reads one GET through the proxy on a thread, block by block, and keeps what it saw."""

    def __init__(self, port, path, headers=None):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        self.connection.request("GET", path, headers=headers or {})
        self.reply = self.connection.getresponse()
        self.body = bytearray()
        self.error = None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            while block := self.reply.read1(65536):
                self.body += block
        except (OSError, http.client.HTTPException) as error:
            self.error = error

    def wait(self, timeout=30):
        self.thread.join(timeout)
        assert not self.thread.is_alive(), "the reply did not end"
        self.connection.close()
        return self


def wait_for(condition, timeout=10):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.01)


class CountingProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = pathlib.Path(tempfile.mkdtemp(prefix="counting-proxy-"))
        client = cls.folder / "client"
        (client / "data").mkdir(parents=True)
        (client / "data" / "blob.bin").write_bytes(os.urandom(SIZE))
        published = cls.folder / "published"
        published.mkdir()
        subprocess.run([PUBLISH, str(client), str(published)], check=True,
                       capture_output=True)
        cls.stream = (published / STREAM.lstrip("/")).read_bytes()
        cls.upstream = stand_kit.DeployedNginx(published, cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.upstream.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.proxy = CountingProxy(_Unclosed(self.upstream), RATE)
        self.addCleanup(self.proxy.close)

    def test_counts_bodies_per_path_at_the_rate(self):
        started = time.monotonic()
        whole = Reader(self.proxy.port, STREAM).wait()
        seconds = time.monotonic() - started
        listed = Reader(self.proxy.port, "/files.xml").wait()
        self.assertEqual(hashlib.md5(whole.body).digest(), hashlib.md5(self.stream).digest())
        self.assertEqual(self.proxy.sent(STREAM), len(self.stream))
        self.assertEqual(self.proxy.sent(), len(self.stream) + len(listed.body))
        # Never faster than the rate; slower only as far as a loaded machine holds the proxy's
        # threads back.
        expected = len(self.stream) / RATE
        self.assertTrue(0.85 * expected < seconds < 1.5 * expected,
                        f"{len(self.stream)} bytes in {seconds:.2f} s at {RATE} bytes/s")
        first = self.proxy.since(path=STREAM)[0]
        self.assertEqual((first.method, first.status, first.range, first.complete),
                         ("GET", 200, None, True))

    def test_ranges_pass_or_are_dropped(self):
        etag = Reader(self.proxy.port, STREAM).wait().reply.getheader("ETag")
        offset = len(self.stream) - 100_000
        asked = {"Range": f"bytes={offset}-", "If-Range": etag}
        cases = [
            # ignore_ranges, If-Range, status, body
            (False, etag, 206, self.stream[offset:]),
            (False, '"another-version"', 200, self.stream),
            (True, etag, 200, self.stream),
        ]
        for ignore, if_range, status, body in cases:
            with self.subTest(ignore_ranges=ignore, if_range=if_range):
                self.proxy.ignore_ranges = ignore
                mark = self.proxy.mark()
                reader = Reader(self.proxy.port, STREAM, dict(asked, **{"If-Range": if_range}))
                reader.wait()
                self.assertEqual((reader.reply.status, bytes(reader.body) == body),
                                 (status, True))
                [exchange] = self.proxy.since(mark)
                self.assertEqual(exchange.sent, len(body))
                self.assertEqual((exchange.range, exchange.if_range),
                                 (None, None) if ignore else (asked["Range"], if_range))
                if status == 206:
                    self.assertEqual(exchange.content_range,
                                     f"bytes {offset}-{len(self.stream) - 1}/{len(self.stream)}")

    def test_refusal_resets_open_replies_and_refuses_connects(self):
        reader = Reader(self.proxy.port, STREAM)
        wait_for(lambda: self.proxy.sent(STREAM) > 200_000)
        self.proxy.refuse(1.5)
        reader.wait()
        self.assertIsInstance(reader.error, ConnectionResetError)
        self.assertLess(len(reader.body), len(self.stream))
        with self.assertRaises(ConnectionRefusedError):
            http.client.HTTPConnection("127.0.0.1", self.proxy.port, timeout=5).connect()
        self.assertTrue(self.proxy.wait_listening())
        again = Reader(self.proxy.port, STREAM).wait()
        self.assertEqual(bytes(again.body), self.stream)

    def test_reset_ends_replies_in_progress(self):
        reader = Reader(self.proxy.port, STREAM)
        wait_for(lambda: self.proxy.sent(STREAM) > 200_000)
        self.proxy.reset_open()
        reader.wait()
        self.assertIsInstance(reader.error, ConnectionResetError)
        [exchange] = self.proxy.since(path=STREAM)
        self.assertFalse(exchange.complete)
        self.assertEqual(exchange.sent, len(reader.body))

    def test_stall_holds_bytes_and_keeps_the_connection(self):
        reader = Reader(self.proxy.port, STREAM)
        wait_for(lambda: self.proxy.sent(STREAM) > 200_000)
        self.proxy.stall(1.5)
        time.sleep(0.1)
        held = self.proxy.sent(STREAM)
        time.sleep(1.0)
        self.assertEqual(self.proxy.sent(STREAM), held)
        reader.wait()
        self.assertIsNone(reader.error)
        self.assertEqual(bytes(reader.body), self.stream)


class _Unclosed:
    """The class's nginx behind each test's proxy, which must not stop it."""

    def __init__(self, server):
        self.port = server.port
        self.ca_file = server.ca_file

    def close(self):
        pass


if __name__ == "__main__":
    PUBLISH = sys.argv.pop(1)
    unittest.main()
