"""Ranges of the published streams, as the launcher asks them to resume a large file after a
dropped line or a close ("Range: bytes=N-" with "If-Range: VALIDATOR"): one table of requests,
answered alike by PHP's built-in server with server/range_router.php (and with
tests/e2e/slow_router.php, which shares its logic), by nginx as server/deploy.py starts it, and
by the Varnish edge of deploy.py start --origins; and PHP's built-in server without the router,
which answers a range with the whole file (the reason the router exists).

usage: range_test.py PUBLISH_BINARY [unittest arguments, e.g. a test class name]"""

import collections
import email.utils
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import servers  # noqa: E402

DEPLOY = servers.SERVER_DIR / "deploy.py"
SLOW_ROUTER = pathlib.Path(__file__).resolve().parents[1] / "e2e" / "slow_router.php"
PUBLISH = None
WORK = None  # the temporary folder of the run
OUT = None  # the published folder
CLIENT = {
    "big.pak": random.Random(1).randbytes(600_000),  # its stream is about as long
    "sub/gr\u00fc\u00dfe gro\u00dfe.pak": random.Random(2).randbytes(50_000),
    "cold.pak": random.Random(3).randbytes(200_000),  # asked first with a range (the edge)
}
STREAM = "big.pak.bz2"
# A pack of the content store as publish --store names it: asked by ranges like the streams.
STORE_PACK = "store/5e/5e" + "a1b2c3d4e5f60718" * 3 + "a1b2c3d4e5f607" + ".pack"
SECRET = b"SECRET OUTSIDE THE FOLDER"

# A row of the table: what the request is, its method, path (under the base address) and
# headers; the status, and the part of the stream the reply holds: WHOLE, (first, last) for a
# 206 (last None: the stream's end; a HEAD has the headers of it and no body), or None.
Row = collections.namedtuple("Row", "what method path headers status part")
WHOLE = "whole"


def table(etag, modified, size):
    """The rows, given the stream's validators (from a plain GET) and its size."""
    n = 250_000
    return [
        Row("no Range", "GET", STREAM, {}, 200, WHOLE),
        Row("bytes=N-", "GET", STREAM, {"Range": f"bytes={n}-"}, 206, (n, size - 1)),
        Row("bytes=N-M", "GET", STREAM, {"Range": f"bytes={n}-{n + 999}"}, 206,
            (n, n + 999)),
        Row("bytes=N-M past the end", "GET", STREAM, {"Range": f"bytes={n}-{size + 10}"}, 206,
            (n, size - 1)),
        Row("bytes=0-", "GET", STREAM, {"Range": "bytes=0-"}, 206, (0, size - 1)),
        Row("bytes=-M", "GET", STREAM, {"Range": "bytes=-1000"}, 206, (size - 1000, size - 1)),
        Row("bytes=-M longer than the stream", "GET", STREAM, {"Range": f"bytes=-{size + 5}"},
            206, (0, size - 1)),
        Row("the last byte", "GET", STREAM, {"Range": f"bytes={size - 1}-"}, 206,
            (size - 1, size - 1)),
        Row("If-Range: the current ETag", "GET", STREAM,
            {"Range": f"bytes={n}-", "If-Range": etag}, 206, (n, size - 1)),
        Row("If-Range: a stale ETag", "GET", STREAM,
            {"Range": f"bytes={n}-", "If-Range": '"5f000000-1234"'}, 200, WHOLE),
        Row("If-Range: the current ETag made weak", "GET", STREAM,
            {"Range": f"bytes={n}-", "If-Range": "W/" + etag}, 200, WHOLE),
        Row("If-Range: the Last-Modified date", "GET", STREAM,
            {"Range": f"bytes={n}-", "If-Range": modified}, 206, (n, size - 1)),
        Row("If-Range: an older date", "GET", STREAM,
            {"Range": f"bytes={n}-", "If-Range": "Thu, 01 Jan 2015 00:00:00 GMT"}, 200, WHOLE),
        Row("If-Range without Range", "GET", STREAM, {"If-Range": etag}, 200, WHOLE),
        Row("HEAD with bytes=N-", "HEAD", STREAM, {"Range": f"bytes={n}-"}, 206, (n, None)),
        Row("a stream with spaces and non-ASCII letters", "GET",
            "sub/gr%C3%BC%C3%9Fe%20gro%C3%9Fe.pak.bz2", {"Range": "bytes=100-"}, 206,
            (100, None)),
        Row("a range past the end", "GET", STREAM, {"Range": f"bytes={size}-"}, 416, None),
        Row("a range far past the end", "GET", STREAM, {"Range": f"bytes={size * 10}-{size * 20}"},
            416, None),
        Row("bytes=-0", "GET", STREAM, {"Range": "bytes=-0"}, 416, None),
        Row("a range past the end, If-Range stale", "GET", STREAM,
            {"Range": f"bytes={size}-", "If-Range": '"5f000000-1234"'}, 200, WHOLE),
        Row("a missing stream", "GET", "missing.bz2", {"Range": "bytes=10-"}, 404, None),
        Row("a path out of the folder", "GET", "%2e%2e/outside/secret.bz2", {}, 404, None),
    ]


def differing(modified):
    """The rows where the servers answer differently: (what, method, path, headers, each
    server's (status, part)). None of them is a request the launcher makes, and each answer
    keeps a resume whole (a 200 starts the stream over, a 416 fails the transfer)."""
    return [
        # Several ranges: nginx sends a multipart/byteranges 206; the router, as the standard
        # allows, the whole stream; Varnish serves one range only and answers 416.
        ("several ranges", "GET", STREAM, {"Range": "bytes=0-9,100-109"},
         {"router": (200, WHOLE), "nginx": (206, "multipart"), "edge": (416, None)}),
        # A malformed Range: the standard says to ignore the header (200, whole), as the
        # router does; nginx and Varnish answer 416.
        ("bytes=abc", "GET", STREAM, {"Range": "bytes=abc"},
         {"router": (200, WHOLE), "nginx": (416, None), "edge": (416, None)}),
        ("bytes=N-M with M < N", "GET", STREAM, {"Range": "bytes=500-400"},
         {"router": (200, WHOLE), "nginx": (416, None), "edge": (416, None)}),
        # A unit other than bytes: ignored (200, whole) by the router and nginx; Varnish: 416.
        ("another unit", "GET", STREAM, {"Range": "items=0-5"},
         {"router": (200, WHOLE), "nginx": (200, WHOLE), "edge": (416, None)}),
        # The Last-Modified time in another date format (RFC 850): nginx and Varnish compare
        # the times and answer 206; the router takes only the Last-Modified text exactly (the
        # launcher sends back what it was given) and answers 200.
        ("If-Range: the Last-Modified time as RFC 850", "GET", STREAM,
         {"Range": "bytes=250000-", "If-Range": rfc850(modified)},
         {"router": (200, WHOLE), "nginx": (206, (250_000, None)),
          "edge": (206, (250_000, None))}),
        # A link in the folder to a file outside: nginx follows no link (403); the router
        # resolves it and refuses what lies outside (404).
        ("a link to a file outside", "GET", "link.bz2", {},
         {"router": (404, None), "nginx": (403, None), "edge": (403, None)}),
    ]


def rfc850(date):
    """'Mon, 04 Jan 2027 06:39:03 GMT' as 'Monday, 04-Jan-27 06:39:03 GMT'."""
    days = {"Mon": "Monday", "Tue": "Tuesday", "Wed": "Wednesday", "Thu": "Thursday",
            "Fri": "Friday", "Sat": "Saturday", "Sun": "Sunday"}
    day, number, month, year, time, zone = date.replace(",", "").split()
    return f"{days[day]}, {number}-{month}-{year[2:]} {time} {zone}"


def setUpModule():
    global WORK, OUT
    WORK = pathlib.Path(tempfile.mkdtemp(prefix="launcher-range-test-"))
    # Started as root, the servers' workers run as an unprivileged account, which must reach
    # the published folder (mkdtemp makes it private to the owner).
    WORK.chmod(0o755)
    OUT = servers.publish_client(WORK, CLIENT, PUBLISH)
    shutil.copy(servers.SERVER_DIR / "download.php", OUT / "download.php")
    servers.plant_link_outside(WORK, OUT, SECRET)
    (OUT / STORE_PACK).parent.mkdir(parents=True)
    (OUT / STORE_PACK).write_bytes(random.Random(4).randbytes(300_000))


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


def stream_of(path):
    return (OUT / path).read_bytes()


def deploy(*args):
    return subprocess.run([sys.executable, str(DEPLOY), *map(str, args)], capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=120)


class RangeCases:
    """The table against self.client under self.base; self.kind ("router", "nginx", "edge")
    picks the expectation of the rows where the servers differ."""

    def test_the_table(self):
        stream = stream_of(STREAM)
        size = len(stream)
        status, headers, body = self.client.exchange("GET", self.base + STREAM)
        self.assertEqual(status, 200)
        self.assertTrue(body == stream)
        etag, modified = headers["ETag"], headers["Last-Modified"]
        self.assertRegex(etag, r'^"[^"]+"$')  # strong
        self.assertEqual(headers["Accept-Ranges"], "bytes")
        self.assertEqual(modified, email_date((OUT / STREAM).stat().st_mtime))

        for row in table(etag, modified, size):
            with self.subTest(row.what):
                self.check(row, etag, modified)
        for what, method, path, request, answers in differing(modified):
            status, part = answers[self.kind]
            with self.subTest(what, server=self.kind):
                if part == "multipart":
                    got, headers, _ = self.client.exchange(method, self.base + path,
                                                           headers=request)
                    self.assertEqual(got, status)
                    self.assertIn("multipart/byteranges", headers["Content-Type"])
                else:
                    self.check(Row(what, method, path, request, status, part), etag, modified)

    def test_ranges_of_a_store_pack(self):
        pack = stream_of(STORE_PACK)
        for first, last in [(0, 99), (123_456, 200_000), (299_000, 299_999), (123_456, 200_000)]:
            with self.subTest(first=first, last=last):
                status, headers, body = self.client.exchange(
                    "GET", self.base + STORE_PACK, headers={"Range": f"bytes={first}-{last}"})
                self.assertEqual(status, 206)
                self.assertEqual(headers["Content-Range"], f"bytes {first}-{last}/{len(pack)}")
                self.assertTrue(body == pack[first:last + 1])
        if self.kind == "edge":  # immutable, so cached: the last request was a hit
            self.assertEqual(len(headers["X-Varnish"].split()), 2)

    def check(self, row, etag, modified):
        status, headers, body = self.client.exchange(row.method, self.base + row.path,
                                                     headers=row.headers)
        self.assertEqual(status, row.status, headers)
        self.assertNotIn(SECRET, body)
        if row.status == 416:
            self.assertEqual(headers["Content-Range"], f"bytes */{len(stream_of(STREAM))}")
        if row.status not in (200, 206):
            return
        if row.status == 200 or self.kind == "router":  # nginx says it on a 200 only
            self.assertEqual(headers["Accept-Ranges"], "bytes")
        if row.path == STREAM:
            self.assertEqual((headers["ETag"], headers["Last-Modified"]), (etag, modified))
        stream = stream_of(urllib.parse.unquote(row.path))
        first, last = (0, None) if row.part == WHOLE else row.part
        last = len(stream) - 1 if last is None else last
        if row.status == 200:
            self.assertIsNone(headers["Content-Range"])
        else:
            self.assertEqual(headers["Content-Range"], f"bytes {first}-{last}/{len(stream)}")
        self.assertEqual(int(headers["Content-Length"]), last - first + 1)
        if row.method == "HEAD":
            self.assertEqual(body, b"")
        else:
            self.assertEqual(len(body), last - first + 1)
            self.assertTrue(body == stream[first:last + 1])


def email_date(seconds):
    return email.utils.formatdate(seconds, usegmt=True)


class RouterRangeTest(RangeCases, unittest.TestCase):
    """php -S -t OUT server/range_router.php: the documented way to try it."""
    kind = "router"
    base = "/"

    @classmethod
    def setUpClass(cls):
        cls.server = servers.BuiltInServer(OUT, WORK, router=servers.RANGE_ROUTER)
        cls.client = cls.server.client

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_the_rest_is_the_built_in_servers(self):
        self.assertEqual(self.client.get("/files.xml"), (200, stream_of("files.xml")))
        status, reply = self.client.post_form(servers.batch_body(["cold.pak.bz2"]))
        self.assertEqual(status, 200)
        self.assertEqual(servers.split_streams(reply), ([CLIENT["cold.pak"]], b""))
        status, body = self.client.get("/download.php")
        self.assertEqual(status, 400)
        self.assertNotIn(b"<?php", body)
        # The router's own line in the server's log, with the range asked.
        self.client.exchange("GET", "/" + STREAM, headers={"Range": "bytes=7-"})
        self.assertIn(f"[206]: GET /{STREAM} bytes=7-", servers.read_log(self.server.log))


class SlowRouterRangeTest(RangeCases, unittest.TestCase):
    """tests/e2e/slow_router.php (the end-to-end tests' throttled server), here at 50 MB/s."""
    kind = "router"
    base = "/"

    @classmethod
    def setUpClass(cls):
        cls.server = servers.BuiltInServer(OUT, WORK, {"SLOW_BYTES_PER_SECOND": "50000000"},
                                           router=SLOW_ROUTER)
        cls.client = cls.server.client

    @classmethod
    def tearDownClass(cls):
        cls.server.close()


class BuiltInWithoutRouterTest(unittest.TestCase):
    """php -S -t OUT alone: a range of a stream comes back as the whole stream."""

    def test_a_range_is_answered_whole(self):
        server = servers.BuiltInServer(OUT, WORK)
        try:
            status, headers, body = server.client.exchange(
                "GET", "/" + STREAM, headers={"Range": "bytes=250000-"})
            self.assertEqual(status, 200)
            self.assertIsNone(headers["Content-Range"])
            self.assertTrue(body == stream_of(STREAM))
        finally:
            server.close()


class Deployed(RangeCases):
    """deploy.py start under the base path /game/ with a private authority; ARGS are its
    other options."""
    base = "/game/"
    ARGS = ()

    @classmethod
    def setUpClass(cls):
        cls.run_dir = WORK / f"run-{cls.kind}"
        keys = WORK / f"keys-{cls.kind}"
        port = servers.free_port_run(4)
        started = deploy("start", "--published", OUT, "--self-signed", keys, "--listen",
                         f"127.0.0.1:{port}", "--base-path", "/game/", "--run-dir", cls.run_dir,
                         *cls.ARGS)
        if started.returncode != 0:
            cls.tearDownClass()
            raise RuntimeError(f"deploy.py start: {started.returncode} {started.stderr}")
        cls.client = servers.Client(port, keys / "cacert.pem", "127.0.0.1")

    @classmethod
    def tearDownClass(cls):
        if (cls.run_dir / "deploy.json").exists():
            deploy("stop", "--run-dir", cls.run_dir)


class NginxRangeTest(Deployed, unittest.TestCase):
    """nginx + PHP-FPM as deploy.py starts them: nginx answers the ranges itself."""
    kind = "nginx"


class EdgeRangeTest(Deployed, unittest.TestCase):
    """deploy.py start --origins 2: HAProxy, the Varnish edge and two origins. Varnish answers
    ranges from its cache (the table's first request fills it); a stream asked first with a
    range is fetched whole from an origin and its range served."""
    kind = "edge"
    ARGS = ("--origins", "2")

    def test_a_range_of_a_stream_not_cached_yet(self):
        stream = stream_of("cold.pak.bz2")
        for round_number, served in enumerate(("a miss", "a hit")):
            with self.subTest(served):
                status, headers, body = self.client.exchange(
                    "GET", "/game/cold.pak.bz2", headers={"Range": "bytes=1000-"})
                self.assertEqual(status, 206)
                self.assertIn("varnish", headers["Via"])
                # X-Varnish: the request's id, and on a hit the id that filled the cache.
                self.assertEqual(len(headers["X-Varnish"].split()), 1 + round_number)
                self.assertEqual(headers["Content-Range"],
                                 f"bytes 1000-{len(stream) - 1}/{len(stream)}")
                self.assertTrue(body == stream[1000:])


if __name__ == "__main__":
    PUBLISH = sys.argv[1]
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
