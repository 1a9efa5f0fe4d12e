"""update-run --check-server against a client made by the real publish tool, served by
download.php: a sound server, planted faults (each its one fault line), signed lists, and the
command line. Under PHP's built-in server, and behind nginx with PHP-FPM over HTTPS with a test
CA.

usage: check_server_test.py UPDATE_RUN PUBLISH [unittest arguments, e.g. a test class name]"""

import bz2
import hashlib
import os
import pathlib
import pty
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))

import servers  # noqa: E402
from testca import TestCa  # noqa: E402

UPDATE_RUN = None
PUBLISH = None
WORK = None
LIMIT = 9_437_184  # an entry above this many compressed bytes is fetched alone

# One large entry (fetched alone by a GET of its .bz2), small ones (download.php batches), an
# empty one, and the self entry.
CLIENT = {
    "a.txt": b"first file\n",
    "sub dir/b.dat": random.Random(1).randbytes(40_000),
    "empty.bin": b"",
    "big.pak": random.Random(2).randbytes(LIMIT + 50_000),
}
SELF = b"the launcher itself\n"


def publish(work, *options):
    """The client published into work/out with download.php beside files.xml; the self entry
    is the file "launcher", a stand-in for the launcher that carries no settings."""
    client, out = work / "client", work / "out"
    for name, content in CLIENT.items():
        (client / name).parent.mkdir(parents=True, exist_ok=True)
        (client / name).write_bytes(content)
    (work / "launcher").write_bytes(SELF)
    subprocess.run([PUBLISH, "--self", str(work / "launcher"), "--allow-unstamped-self", *options,
                    str(client), str(out)],
                   check=True, capture_output=True)
    shutil.copy(servers.SERVER_DIR / "download.php", out / "download.php")
    return out


def listed(out):
    """path as the list writes it -> (size, hash) of every entry, the self entry included."""
    root = ElementTree.parse(out / "files.xml").getroot()
    return {e.get("path"): (int(e.get("size")), e.get("hash")) for e in root}


def list_line(out, signature):
    """The line that names the list the check read: its number, its SHA-256, its signature."""
    data = (out / "files.xml").read_bytes()
    number = ElementTree.fromstring(data).get("number")
    return f"list: number {number}, SHA-256 {hashlib.sha256(data).hexdigest()}, {signature}"


HTML_ROUTER = """<?php
// Every path answers with the same page, as a server's catch-all front page does.
header('Content-Type: text/html; charset=utf-8');
echo "<!DOCTYPE html>\\n<html><head><title>Welcome to the game</title></head>"
    . "<body><p>Coming soon</p></body></html>\\n";
"""


def make_key(folder, name):
    private, public = folder / f"{name}.pem", folder / f"{name}.pub.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(private)],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkey", "-in", str(private), "-pubout", "-out", str(public)],
                   check=True, capture_output=True)
    return private, public


def zeros_bomb(megabytes=300):
    """A bzip2 stream of a few kilobytes that decodes to megabytes of zeros."""
    compressor = bz2.BZ2Compressor(9)
    block = bytes(1 << 20)
    stream = b"".join(compressor.compress(block) for _ in range(megabytes))
    return stream + compressor.flush()


class Check:
    def __init__(self, code, stdout, stderr):
        self.code = code
        self.lines = stdout.decode("utf-8").splitlines()
        self.stderr = stderr

    def faults(self):
        return [line for line in self.lines if line.startswith("fault: ")]

    def __str__(self):
        return "\n".join(self.lines) + "\n" + self.stderr.decode("utf-8", "replace")


def check_server(address, *options, cwd=None):
    result = subprocess.run([UPDATE_RUN, "--check-server", "--address", address, *options],
                            cwd=cwd, capture_output=True, timeout=120)
    return Check(result.returncode, result.stdout, result.stderr)


class CheckCase(unittest.TestCase):
    def assert_sound(self, check, out, signature="signature not checked (no --public-key)"):
        self.assertEqual(check.code, 0, check)
        entries = listed(out)
        streams = sum(size for size, _ in entries.values())
        self.assertEqual(check.lines, [list_line(out, signature),
                                       f"checked {len(entries)} entries, {streams} bytes of "
                                       f"streams: 0 faults"], check)

    def assert_one_fault(self, check, line):
        self.assertEqual(check.code, 1, check)
        self.assertEqual(check.faults(), [line], check)
        self.assertRegex(check.lines[-1], r"^checked \d+ entries, \d+ bytes of streams: 1 fault$")


class BuiltInServerCheckTest(CheckCase):
    """php -S on a published folder; each test may spoil the served copy, which setUp restores."""

    @classmethod
    def setUpClass(cls):
        work = WORK / "built-in"
        cls.pristine = publish(work)
        cls.served = work / "served"
        cls.served.mkdir()
        cls.server = servers.BuiltInServer(cls.served, work)
        cls.address = f"http://127.0.0.1:{cls.server.port}/"

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        for child in self.served.iterdir():
            shutil.rmtree(child) if child.is_dir() else child.unlink()
        shutil.copytree(self.pristine, self.served, dirs_exist_ok=True)

    def requests(self):
        return re.findall(r"\[\d+\]: (GET|POST) (\S+)",
                          self.server.log.read_text(errors="replace"))

    def test_a_sound_server_passes_and_nothing_is_written(self):
        cwd = pathlib.Path(tempfile.mkdtemp(dir=WORK))
        before = len(self.requests())
        for connections in ("1", "16"):
            with self.subTest(connections=connections):
                check = check_server(self.address, "--connections", connections, cwd=cwd)
                self.assert_sound(check, self.served)
                self.assertEqual(check.stderr, b"", "a progress line went into a pipe")
        self.assertEqual(list(cwd.iterdir()), [])
        # As the launcher fetches them: the self and the large entry alone, the rest in a batch.
        self.assertEqual(sorted(self.requests()[before:]),
                         sorted([("GET", "/files.xml"), ("GET", "/launcher.bz2"),
                                 ("GET", "/big.pak.bz2"), ("POST", "/download.php")] * 2))

    def test_each_planted_fault_is_its_one_line(self):
        entries = listed(self.pristine)
        other = b"first filf\n"  # the same length, another digest
        other_stream = bz2.compress(other, 9)
        size, digest = entries["a.txt"]
        corrupted = f"fault: a.txt: digest {hashlib.md5(other).hexdigest()} differs from the " \
                    f"list's {digest}"
        if len(other_stream) != size:
            corrupted += f"; the stream is {len(other_stream)} bytes, the list's size {size}"
        served = self.served
        cases = [
            ("a large stream missing", lambda: (served / "big.pak.bz2").unlink(),
             f"fault: big.pak: missing (HTTP 404 for {self.address}big.pak.bz2), "
             "check the letter case"),
            ("the self stream missing", lambda: (served / "launcher.bz2").unlink(),
             f"fault: launcher: missing (HTTP 404 for {self.address}launcher.bz2), "
             "check the letter case"),
            ("a batched stream in another letter case",
             lambda: (served / "sub dir/b.dat.bz2").rename(served / "sub dir/B.dat.bz2"),
             "fault: sub dir\\b.dat: the server has no stream in this letter case "
             "(download.php: Missing sub dir\\b.dat.bz2)"),
            ("a stream of other content",
             lambda: (served / "a.txt.bz2").write_bytes(other_stream), corrupted),
            ("an HTML page for a stream",
             lambda: (served / "big.pak.bz2").write_bytes(
                 b"<!DOCTYPE html>\n<html><head><title>502 Bad\x1b[2J\nGateway</title></head>"
                 b"<body>upstream gone</body></html>\n"),
             "fault: big.pak: not a bzip2 stream (the server sent an HTML page: "
             "<title>502 Bad\\x1B[2J Gateway</title>)"),
            ("a stream cut short",
             lambda: (served / "sub dir/b.dat.bz2").write_bytes(
                 (self.pristine / "sub dir/b.dat.bz2").read_bytes()[:1000]),
             "fault: sub dir\\b.dat: the reply ended 1000 bytes into this stream"),
            ("bytes after a stream",
             lambda: (served / "launcher.bz2").write_bytes(
                 (self.pristine / "launcher.bz2").read_bytes() + b"junk\r\n"),
             "fault: launcher: bytes follow its stream (junk)"),
            # A few kilobytes that decode to 300 MB of zeros in place of a.txt's stream: the check
            # stops at 256 MiB, names it, and goes on with the batch.
            ("a bzip2 bomb for a stream",
             lambda: (served / "a.txt.bz2").write_bytes(zeros_bomb()),
             "fault: a.txt: the stream decodes to more than 268435456 bytes, 1000 times its "
             "listed size or more (a bzip2 bomb?)"),
            ("no download.php",
             lambda: (served / "download.php").unlink(),
             f"fault: download.php: HTTP 404 for {self.address}download.php: not a bzip2 stream "
             "(the server sent an HTML page: <title>404 Not Found</title>) (a batch of 3 "
             "entries from a.txt)"),
        ]
        for what, spoil, line in cases:
            with self.subTest(what):
                self.setUp()
                spoil()
                self.assert_one_fault(check_server(self.address), line)

    def test_a_batch_goes_on_after_a_missing_stream(self):
        (self.served / "a.txt.bz2").unlink()
        (self.served / "big.pak.bz2").unlink()
        check = check_server(self.address)
        self.assertEqual(check.code, 1, check)
        self.assertEqual(len(check.faults()), 2, check)
        # Every stream after the missing one was still checked: its bytes are counted.
        entries = listed(self.pristine)
        checked = sum(size for path, (size, _) in entries.items()
                      if path not in ("a.txt", "big.pak"))
        self.assertEqual(check.lines[-1],
                         f"checked {len(entries)} entries, {checked} bytes of streams: 2 faults")

    def test_each_missing_stream_costs_one_request_and_no_more(self):
        # download.php ends its reply at the first item it has not, so each missing entry costs
        # one request, which asks only from the entry after it: never more than the entries.
        batched = ("a.txt", "sub dir/b.dat", "empty.bin")
        for name in batched:
            (self.served / (name + ".bz2")).unlink()
        before = len(self.requests())
        check = check_server(self.address, "--connections", "1")
        self.assertEqual(len(check.faults()), len(batched), check)
        posts = [path for method, path in self.requests()[before:] if method == "POST"]
        self.assertEqual(posts, ["/download.php"] * len(batched))

    def test_a_list_the_server_does_not_have(self):
        check = check_server(self.address + "nowhere/")
        self.assertEqual(check.code, 1, check)
        self.assertEqual(check.lines,
                         [f"fault: files.xml: missing (HTTP 404 for {self.address}nowhere/"
                          "files.xml)", "checked 0 entries, 0 bytes of streams: 1 fault"])

    def test_the_list_is_named_by_its_number_and_digest(self):
        number = 123456789012
        manifest = self.served / "files.xml"
        data = manifest.read_bytes()
        data = re.sub(rb'number="\d+"', f'number="{number}"'.encode(), data, count=1)
        manifest.write_bytes(data)
        check = check_server(self.address)
        self.assertEqual(check.lines[-2], f"list: number {number}, SHA-256 "
                         f"{hashlib.sha256(data).hexdigest()}, signature not checked "
                         "(no --public-key)", check)

    def test_a_page_where_the_list_should_be_is_named_with_its_title(self):
        for what, body in {
                "an HTML page": b"<!DOCTYPE html>\n<html><head><title>Site &amp; Co</title>"
                                b"</head><body>" + b"x" * 5000 + b"</body></html>\n",
                "plain text": b"Service temporarily unavailable\n"}.items():
            with self.subTest(what):
                (self.served / "files.xml").write_bytes(body)
                check = check_server(self.address)
                sent = ("the server sent an HTML page: <title>Site &amp; Co</title>"
                        if what == "an HTML page"
                        else "the server sent: Service temporarily unavailable")
                self.assertEqual(check.lines, [f"fault: files.xml: not an update list ({sent})",
                                               "checked 0 entries, 0 bytes of streams: 1 fault"],
                                 check)

    def test_a_server_that_answers_every_path_with_a_page(self):
        work = pathlib.Path(tempfile.mkdtemp(dir=WORK))
        (work / "root").mkdir()
        router = work / "router.php"
        router.write_text(HTML_ROUTER)
        server = servers.BuiltInServer(work / "root", work, router=router)
        try:
            check = check_server(f"http://127.0.0.1:{server.port}/")
        finally:
            server.close()
        self.assertEqual(check.code, 1, check)
        self.assertEqual(check.lines, [
            "fault: files.xml: not an update list (the server sent an HTML page: <title>Welcome "
            "to the game</title>)", "checked 0 entries, 0 bytes of streams: 1 fault"], check)

    def test_a_list_the_launcher_cannot_read(self):
        (self.served / "files.xml").write_text('<files><normal path="x" hash="nothex"/></files>')
        self.assert_one_fault(check_server(self.address),
                              "fault: files.xml: Error in XML file!: Invalid hash: nothex")

    def test_a_signed_list_is_verified_with_the_key(self):
        keys = pathlib.Path(tempfile.mkdtemp(dir=WORK))
        private, public = make_key(keys, "publisher")
        _, other_public = make_key(keys, "other")
        subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", str(private), "-in",
                        str(self.served / "files.xml"), "-out",
                        str(self.served / "files.xml.sig")], check=True, capture_output=True)
        self.assert_sound(check_server(self.address, "--public-key", str(public)), self.served,
                          "signed, the key verifies it")
        self.assert_one_fault(
            check_server(self.address, "--public-key", str(other_public)),
            "fault: files.xml.sig: the launcher would refuse the list: the signature does not "
            "match files.xml under the launcher's key")
        (self.served / "files.xml.sig").unlink()
        self.assert_one_fault(
            check_server(self.address, "--public-key", str(public)),
            f"fault: files.xml.sig: missing (HTTP 404 for {self.address}files.xml.sig)")

    def test_progress_is_drawn_on_a_terminal_only(self):
        leader, follower = pty.openpty()
        try:
            result = subprocess.run([UPDATE_RUN, "--check-server", "--address", self.address],
                                    stdout=subprocess.PIPE, stderr=follower, timeout=120)
            os.close(follower)
            follower = None
            shown = b""
            try:
                while chunk := os.read(leader, 65536):
                    shown += chunk
            except OSError:  # the terminal's other end is closed
                pass
        finally:
            os.close(leader)
            if follower is not None:
                os.close(follower)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"\rchecking: ", shown)
        self.assertTrue(shown.endswith(b"\r"), "the progress line was not wiped at the end")
        self.assertNotIn(b"\r", result.stdout)

    def test_a_check_past_its_time_limit_counts_what_it_left(self):
        # A limit of 0 s: the check stops at once, ending what runs; the streams it did not
        # bring to an end are one fault, not one each.
        check = check_server(self.address, "--time-limit", "0")
        self.assertEqual(check.code, 1, check)
        self.assertEqual(len(check.faults()), 1, check)
        self.assertRegex(check.faults()[0],
                         r"^fault: the check stopped at its time limit of 0 s \(--time-limit\): "
                         r"\d+ of 5 streams unchecked$")
        self.assertRegex(check.lines[-1], r"^checked 5 entries, \d+ bytes of streams: 1 fault$")

    def test_a_wrong_command_line(self):
        cases = [[], ["--check-server"], ["--check-server", "--address", "http://127.0.0.1:1"],
                 ["--check-server", "--address", self.address, "--connections", "0"],
                 ["--check-server", "--address", self.address, "--connections", "17"],
                 ["--check-server", "--address", self.address, "--connections", "4x"],
                 ["--check-server", "--address", self.address, "--game-path", "game.exe"],
                 ["--address", self.address, "--game-path", "game.exe", "--connections", "0"],
                 ["--address", self.address, "--game-path", "game.exe", "--connections", "17"],
                 ["--address", self.address, "--game-path", "game.exe", "--time-limit", "60"],
                 ["--check-server", "--address", self.address, "--time-limit", "604801"],
                 ["--check-server", "--address", self.address, "--time-limit", "-1"]]
        for arguments in cases:
            with self.subTest(arguments):
                result = subprocess.run([UPDATE_RUN, *arguments], capture_output=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 2, result)
                self.assertEqual(result.stdout, b"")

    def test_help_is_the_usage_on_standard_output(self):
        for arguments in (["--help"], ["-h"], ["--check-server", "--address", "x", "-h"]):
            with self.subTest(arguments):
                result = subprocess.run([UPDATE_RUN, *arguments], capture_output=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 0, result)
                self.assertTrue(result.stdout.startswith(b"usage: update-run "), result)
                self.assertEqual(result.stderr, b"")


class NginxFpmCheckTest(CheckCase):
    """The production setup over HTTPS: trusted through --ca-bundle, untrusted without it."""

    @classmethod
    def setUpClass(cls):
        work = WORK / "nginx"
        cls.ca = TestCa(work / "ca")
        cls.out = publish(work)
        cls.server = servers.NginxFpmServer(cls.out, cls.out / "download.php", work / "run",
                                            cls.ca)
        cls.address = f"https://localhost:{cls.server.port}/"

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_a_sound_server_with_the_configured_authority(self):
        self.assert_sound(check_server(self.address, "--ca-bundle", str(self.ca.ca_cert)),
                          self.out)

    def test_an_untrusted_certificate_is_a_tls_failure(self):
        check = check_server(self.address)
        self.assertEqual(check.code, 1, check)
        self.assertEqual(len(check.lines), 2, check)
        # curl's own reason follows: OpenSSL's words for the chain it could not verify.
        self.assertRegex(check.lines[0],
                         r"^fault: files\.xml: TLS failure: SSL certificate problem: .+", check)
        self.assertEqual(check.lines[1], "checked 0 entries, 0 bytes of streams: 1 fault")


if __name__ == "__main__":
    UPDATE_RUN, PUBLISH = sys.argv[1], sys.argv[2]
    WORK = pathlib.Path(tempfile.mkdtemp(prefix="launcher-check-server-test-"))
    try:
        unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
