"""download.php, the launcher's batch endpoint, under PHP's built-in server and behind nginx with
PHP-FPM over HTTPS, serving a client folder made by the real publish tool.

usage: download_test.py PUBLISH_BINARY [unittest arguments, e.g. a test class name]"""

import bz2
import os
import pathlib
import shutil
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))

import servers  # noqa: E402
from testca import TestCa  # noqa: E402

PUBLISH = None
WORK = None  # the temporary folder of the run
OUT = None  # the published folder, with download.php beside files.xml
CLIENT = {
    "a.txt": b"first file\n",
    "sub/b.dll": os.urandom(200_000),
    "sp ace & \u00fc.txt": "gr\u00fc\u00dfe\n".encode(),
}
SECRET = bz2.compress(b"SECRET OUTSIDE THE FOLDER")
BIG = os.urandom(24 << 20)  # above the 16 MB memory limit the built-in server gets, within a batch


def setUpModule():
    global WORK, OUT
    WORK = pathlib.Path(tempfile.mkdtemp(prefix="launcher-server-test-"))
    OUT = servers.publish_client(WORK, CLIENT, PUBLISH)
    shutil.copy(servers.SERVER_DIR / "download.php", OUT / "download.php")
    servers.plant_link_outside(WORK, OUT, SECRET)
    (OUT / "linkdir").symlink_to(WORK / "outside")
    (OUT / "x.txt").write_bytes(b"a file without .bz2")
    (OUT / "big.pak.bz2").write_bytes(BIG)
    (OUT / "big2.pak.bz2").write_bytes(BIG)


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


def stream_of(path):
    return (OUT / path).read_bytes()


# Items that must never be delivered: escapes, drives, absolute paths, no .bz2, other letter
# case, links that lead outside the folder.
REFUSED_ITEMS = [
    "..\\outside\\secret.bz2",
    "sub\\..\\..\\outside\\secret.bz2",
    "../outside/secret.bz2",
    "C:x.bz2",
    "C:\\outside\\secret.bz2",
    "\\link.bz2",
    "/etc/passwd.bz2",
    "x.txt",
    "files.xml",
    "A.txt.bz2",
    "SUB\\b.dll.bz2",
    "link.bz2",
    "linkdir\\secret.bz2",
    "sub\\.\\b.dll.bz2",
    "nothing.bz2",
]


class DownloadCases:
    """What every server setup must do; the subclass provides self.client."""

    def test_batch_returns_the_streams_back_to_back_in_list_order(self):
        reply = self.client.batch(["sub\\b.dll.bz2", "a.txt.bz2"])
        contents, rest = servers.split_streams(reply)
        self.assertEqual(contents, [CLIENT["sub/b.dll"], CLIENT["a.txt"]])
        self.assertEqual(rest, b"")

    def test_requests_beyond_what_a_launcher_asks_are_refused_before_any_stream(self):
        # One small request must not ask for the same stream again and again, nor unfold into
        # a list of gigabytes, nor more bytes than a batch holds.
        cases = {
            "an item twice": ["a.txt.bz2", "sub\\b.dll.bz2", "a.txt.bz2"],
            "more items than a list may hold": ["a.txt.bz2"] * 65537,
            "more bytes than a batch": ["big.pak.bz2", "big2.pak.bz2"],
        }
        for what, items in cases.items():
            with self.subTest(what=what):
                status, reply = self.client.post_form(servers.batch_body(items))
                self.assertEqual(status, 400)
                self.assertIn("Bad request", reply.decode("utf-8"))
                self.assertFalse(reply.startswith(b"BZh"))
        huge = b"files=" + urllib.parse.quote(bz2.compress(b"a" * (64 << 20), 9)).encode()
        self.assertLess(len(huge), 100_000)  # a small body ...
        status, reply = self.client.post_form(huge)  # ... that unfolds past the limit
        self.assertEqual(status, 400)
        self.assertIn("Bad request", reply.decode("utf-8"))

    def test_names_with_spaces_ampersand_and_non_ascii_letters(self):
        reply = self.client.batch(["sp ace & \u00fc.txt.bz2"])
        self.assertEqual(servers.split_streams(reply), ([CLIENT["sp ace & \u00fc.txt"]], b""))

    def test_missing_item_ends_the_reply_with_its_name(self):
        stream = OUT / "sub" / "b.dll.bz2"
        stream.rename(stream.with_suffix(".away"))
        try:
            reply = self.client.batch(["a.txt.bz2", "sub\\b.dll.bz2", "sp ace & \u00fc.txt.bz2"])
        finally:
            stream.with_suffix(".away").rename(stream)
        contents, rest = servers.split_streams(reply)
        self.assertEqual(contents, [CLIENT["a.txt"]])
        self.assertEqual(rest, b"Missing sub\\b.dll.bz2")

    def test_a_refused_name_comes_back_cut_to_what_a_launcher_could_ask(self):
        longest = "x" * 4090 + ".bz2"  # as long as a launcher's item may be
        self.assertEqual(self.client.batch([longest]), b"Missing " + longest.encode())
        for items in (["y" * ((4 << 20) - 8) + ".bz2"], ["z" * 100_000 + ".bz2", "a.txt.bz2"]):
            with self.subTest(items=len(items)):
                body = servers.batch_body(items)
                self.assertLess(len(body), 20_000)  # a small request ...
                status, reply = self.client.post_form(body)
                self.assertLess(len(reply), 4200)  # ... gets a small answer
                self.assertTrue(reply.startswith((b"Missing ", b"Bad request")), reply[:40])

    def test_refused_items_are_missing_and_leak_nothing(self):
        for item in REFUSED_ITEMS:
            with self.subTest(item=item):
                alone = self.client.batch([item])
                self.assertEqual(alone, b"Missing " + item.encode())
                after_a_file = self.client.batch(["a.txt.bz2", item])
                self.assertEqual(servers.split_streams(after_a_file),
                                 ([CLIENT["a.txt"]], b"Missing " + item.encode()))
                self.assertNotIn(SECRET, alone + after_a_file)

    def test_a_broken_body_gets_a_text_that_is_no_bzip2_stream(self):
        bodies = [
            b"files=" + urllib.parse.quote(b"not compressed").encode(),
            b"files=" + urllib.parse.quote(bz2.compress(b"a.txt.bz2")[:20]).encode(),
            b"files=" + urllib.parse.quote(bz2.compress(b"")).encode(),
            b"files=",
            b"files[]=x",
            b"other=1",
            b"",
        ]
        for body in bodies:
            with self.subTest(body=body):
                status, reply = self.client.post_form(body)
                self.assertEqual(status, 400)
                self.assertFalse(reply.startswith(b"BZh"))
                self.assertIn("Bad request", reply.decode("utf-8"))


class BuiltInServerTest(DownloadCases, unittest.TestCase):
    """php -S -t OUT with download.php copied into OUT: the operator's way of trying it."""

    @classmethod
    def setUpClass(cls):
        cls.server = servers.BuiltInServer(OUT, WORK, php_options=["-d", "memory_limit=16M"])
        cls.client = cls.server.client

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_a_file_far_larger_than_php_memory_passes_through(self):
        reply = self.client.batch(["big.pak.bz2", "a.txt.bz2"])
        self.assertEqual(len(reply), len(BIG) + len(stream_of("a.txt.bz2")))
        self.assertTrue(reply == BIG + stream_of("a.txt.bz2"))

    def test_static_files_are_the_published_ones(self):
        self.assertEqual(self.client.get("/files.xml"), (200, stream_of("files.xml")))
        self.assertEqual(self.client.get("/sub/b.dll.bz2"), (200, stream_of("sub/b.dll.bz2")))


class ConfiguredFolderTest(unittest.TestCase):
    """LAUNCHER_FILES_DIR names the served folder; the script's own folder is then not served."""

    def test_serves_the_configured_folder_only(self):
        script_dir = WORK / "script"
        script_dir.mkdir()
        shutil.copy(servers.SERVER_DIR / "download.php", script_dir / "download.php")
        (script_dir / "local.bz2").write_bytes(bz2.compress(b"beside the script"))
        server = servers.BuiltInServer(script_dir, WORK, {"LAUNCHER_FILES_DIR": str(OUT)})
        try:
            reply = server.client.batch(["sub\\b.dll.bz2"])
            self.assertEqual(servers.split_streams(reply), ([CLIENT["sub/b.dll"]], b""))
            self.assertEqual(server.client.batch(["local.bz2"]), b"Missing local.bz2")
        finally:
            server.close()


class NginxFpmTest(DownloadCases, unittest.TestCase):
    """The production setup: nginx.conf.template and php-fpm.conf.template, HTTPS."""

    @classmethod
    def setUpClass(cls):
        ca = TestCa(WORK / "ca")
        cls.server = servers.NginxFpmServer(OUT, OUT / "download.php", WORK / "nginx", ca)
        cls.client = cls.server.client

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_static_files_come_from_nginx(self):
        for path, name in [("/files.xml", "files.xml"), ("/sub/b.dll.bz2", "sub/b.dll.bz2"),
                           ("/sp%20ace%20%26%20%C3%BC.txt.bz2", "sp ace & \u00fc.txt.bz2"),
                           ("/big.pak.bz2", "big.pak.bz2")]:
            with self.subTest(path=path):
                status, body = self.client.get(path)
                self.assertEqual(status, 200)
                self.assertTrue(body == stream_of(name))

    def test_nothing_else_is_served_statically(self):
        for path in ["/link.bz2", "/linkdir/secret.bz2", "/x.txt", "/download.php.bz2",
                     "/../outside/secret.bz2", "/%2e%2e/outside/secret.bz2"]:
            with self.subTest(path=path):
                status, body = self.client.get(path)
                self.assertNotEqual(status, 200)
                self.assertNotIn(SECRET, body)

    def test_the_script_runs_but_is_never_shown(self):
        status, body = self.client.get("/download.php")
        self.assertEqual(status, 400)
        self.assertNotIn(b"<?php", body)


if __name__ == "__main__":
    PUBLISH = sys.argv[1]
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
