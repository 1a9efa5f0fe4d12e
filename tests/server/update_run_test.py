"""Whole update runs of update-run in a temporary game folder, against a client made by the real
publish tool and served by download.php: under PHP's built-in server, and behind nginx with
PHP-FPM over HTTPS with a test CA.

usage: update_run_test.py UPDATE_RUN PUBLISH [unittest arguments, e.g. a test class name]"""

import os
import pathlib
import random
import re
import shutil
import struct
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
GAME_PATH = "system\\game.exe"
DONE = "status 6 Download complete, You may start the game"
UP_TO_DATE = "status 7 All files are up to date, You may start the game"
LIMIT = 9_437_184  # an entry above this many compressed bytes is fetched alone


def random_content(seed, length):
    """Incompressible bytes. For the seeds below the published stream of the first `length`
    bytes has an exact, known size (bzip2 is deterministic); the tests check that it has."""
    return random.Random(seed).randbytes(9_500_000)[:length]


def find_length(seed, stream_size, start):
    """By hand, if bzip2 ever changes its output: the first length from `start` on whose content
    compresses to exactly `stream_size` bytes."""
    import bz2
    length = start
    while len(bz2.compress(random_content(seed, length), 9)) != stream_size:
        length += 1
    return length


# Paths use "/" here and "\" in the manifest. The two boundary entries: one at the limit goes
# into a batch, one byte more is fetched alone.
CLIENT = {
    "a.txt": b"first file\n",
    "data/maps/deep/x.dat": random_content(3, 200_000),
    "name with space.txt": b"spaced out\n",
    "\u0141\u00f3d\u017a/\u017c\u00f3\u0142w.pak": "gr\u00fc\u00dfe\n".encode() * 500,
    "empty.bin": b"",
    "crit/engine.dll": random_content(4, 30_000),
    "config/user.cfg": b"volume=5\n",
    "at_limit.pak": random_content(1, 9_395_712),
    "above_limit.pak": random_content(2, 9_395_145),
}
STREAM_SIZES = {"at_limit.pak": LIMIT, "above_limit.pak": LIMIT + 1}
PUBLISH_OPTIONS = ["--critical", "crit/*.dll", "--once", "config/**"]


def write_client(folder, files):
    for name, content in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(content)


def publish(files, work):
    """Publishes the client into work/out, with download.php beside files.xml."""
    client, out = work / "client", work / "out"
    write_client(client, files)
    subprocess.run([PUBLISH, *PUBLISH_OPTIONS, str(client), str(out)], check=True,
                   capture_output=True)
    shutil.copy(servers.SERVER_DIR / "download.php", out / "download.php")
    return out


def manifest_entries(out):
    """path ("/" between folders) -> the element's attributes."""
    root = ElementTree.parse(out / "files.xml").getroot()
    return {e.get("path").replace("\\", "/"): e for e in root}


class Run:
    def __init__(self, result):
        self.code = result.returncode
        self.lines = result.stdout.decode("utf-8").splitlines()
        self.stderr = result.stderr.decode("utf-8", "replace")

    def starting(self, prefix):
        return [line for line in self.lines if line.startswith(prefix)]

    def __str__(self):
        return "\n".join(self.lines) + "\n" + self.stderr


def update_run(address, game, *options):
    return Run(subprocess.run([UPDATE_RUN, "--address", address, "--game-path", GAME_PATH,
                               *options], cwd=game, capture_output=True, timeout=300))


def age_files(game):
    """Every file gets an old modification time: a delivered file shows as a new one."""
    for path in game.rglob("*"):
        if path.is_file():
            os.utime(path, (1_000_000_000, 1_000_000_000))


def rewritten(game):
    return sorted(str(p.relative_to(game)) for p in game.rglob("*")
                  if p.is_file() and p.stat().st_mtime != 1_000_000_000)


def damaged(content):
    """Other bytes of the same length: only a digest tells them apart."""
    return bytes(b ^ 0x5A for b in content[:64]) + content[64:] if content else b"x"


class RunCase(unittest.TestCase):
    files = CLIENT

    def setUp(self):
        self.game = pathlib.Path(tempfile.mkdtemp(prefix="launcher-game-", dir=WORK))
        self.addCleanup(shutil.rmtree, self.game, True)

    def run_update(self, *options):
        """A run that ends normally: exit status 0 only when it ended up to date."""
        run = update_run(self.address, self.game, *options)
        self.assertEqual(run.lines[-1:], ["end"], run)
        up_to_date = run.starting("status ")[-1] in (DONE, UP_TO_DATE)
        self.assertEqual(run.code, 0 if up_to_date else 1, run)
        return run

    def assert_identical(self):
        for name, content in self.files.items():
            with self.subTest(file=name):
                self.assertTrue((self.game / name).read_bytes() == content)

    def install(self):
        run = self.run_update()
        self.assertEqual(run.starting("status ")[-1], DONE, run)
        self.assert_identical()
        return run


class BuiltInServerRunTest(RunCase):
    """php -S on the published folder, download.php copied into it."""

    @classmethod
    def setUpClass(cls):
        cls.out = publish(CLIENT, WORK / "built-in")
        cls.manifest = manifest_entries(cls.out)
        cls.server = servers.BuiltInServer(cls.out, WORK)
        cls.address = f"http://127.0.0.1:{cls.server.port}/"

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def requests(self):
        """(method, path) of every request the server answered so far."""
        return re.findall(r"\[\d+\]: (GET|POST) (\S+)", servers.read_log(self.server.log))

    def test_the_boundary_entries_have_the_sizes_they_are_made_for(self):
        for name, size in STREAM_SIZES.items():
            with self.subTest(file=name):
                self.assertEqual(int(self.manifest[name].get("size")), size)
                self.assertEqual((self.out / (name + ".bz2")).stat().st_size, size)

    def test_first_install_delivers_every_file(self):
        before = len(self.requests())
        run = self.install()
        self.assertEqual(run.starting("buttons "), ["buttons 0", "buttons 1"])
        self.assertEqual(run.starting("box ") + run.starting("error ") + run.starting("exit "), [])
        # The entry one byte above the limit came alone; the one at the limit in the batch.
        self.assertEqual(sorted(self.requests()[before:]),
                         [("GET", "/above_limit.pak.bz2"), ("GET", "/files.xml"),
                          ("POST", "/download.php")])
        newest = max(int(e.get("timestamp"), 16) for e in self.manifest.values())
        self.assertEqual((self.game / "system" / "data.dat").read_bytes(),
                         struct.pack("<Q", newest))

    def test_quick_check_trusts_timestamps_and_a_full_check_finds_the_damage(self):
        self.install()
        target = self.game / "data/maps/deep/x.dat"
        target.write_bytes(damaged(CLIENT["data/maps/deep/x.dat"]))
        age_files(self.game)

        quick = self.run_update()
        self.assertEqual(quick.starting("status ")[-1], UP_TO_DATE, quick)
        self.assertEqual(rewritten(self.game), [])
        self.assertNotEqual(target.read_bytes(), CLIENT["data/maps/deep/x.dat"])

        full = self.run_update("--full-check")
        self.assertEqual(full.starting("status ")[-1], DONE, full)
        self.assertIn("status -4 Downloading data\\maps\\deep\\x.dat", full.lines)
        self.assertEqual(rewritten(self.game), ["data/maps/deep/x.dat"])
        self.assert_identical()

    def test_a_quick_check_hashes_critical_files_and_delivers_missing_ones(self):
        self.install()
        (self.game / "crit/engine.dll").write_bytes(damaged(CLIENT["crit/engine.dll"]))
        (self.game / "a.txt").unlink()
        age_files(self.game)

        run = self.run_update()
        self.assertEqual(run.starting("status ")[-1], DONE, run)
        self.assertEqual(rewritten(self.game), ["a.txt", "crit/engine.dll"])
        self.assert_identical()

    def test_a_once_file_is_never_replaced(self):
        self.install()
        changed = b"volume=11\nmy own settings\n"
        (self.game / "config/user.cfg").write_bytes(changed)

        run = self.run_update("--full-check")
        self.assertEqual(run.starting("status ")[-1], UP_TO_DATE, run)
        self.assertEqual((self.game / "config/user.cfg").read_bytes(), changed)


class ManySmallFilesRunTest(RunCase):
    """A client of more small files than one batch list holds: the batches are cut at 1 MiB of
    list, and download.php delivers each within its limits."""
    files = {f"many/{i:04}{'n' * 230}.txt": b"%d" % i for i in range(4_300)}

    @classmethod
    def setUpClass(cls):
        cls.out = publish(cls.files, WORK / "many")
        cls.server = servers.BuiltInServer(cls.out, WORK)
        cls.address = f"http://127.0.0.1:{cls.server.port}/"

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_every_file_arrives_in_batches_of_at_most_a_mebibyte_of_list(self):
        self.install()
        batches = re.findall(r"\[\d+\]: POST /download.php", servers.read_log(self.server.log))
        self.assertEqual(len(batches), 2)


class NginxFpmRunTest(RunCase):
    """The production setup over HTTPS; the launcher trusts the test CA through --ca-bundle."""

    files = {
        "a.txt": b"over https\n",
        "sub dir/\u00fcber.dat": random_content(5, 100_000),
        "big.pak": os.urandom(LIMIT + 100_000),  # a static file from nginx
    }

    @classmethod
    def setUpClass(cls):
        work = WORK / "nginx"
        cls.ca = TestCa(work / "ca")
        cls.out = out = publish(cls.files, work)
        cls.server = servers.NginxFpmServer(out, out / "download.php", work / "run", cls.ca)
        cls.address = f"https://localhost:{cls.server.port}/"

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_first_install_with_the_configured_authority(self):
        run = update_run(self.address, self.game, "--ca-bundle", str(self.ca.ca_cert))
        self.assertEqual(run.code, 0, run)
        self.assertEqual(run.starting("status ")[-1], DONE, run)
        self.assertEqual(run.starting("box "), [])
        self.assert_identical()

    def test_a_signature_made_by_the_openssl_command_is_served_and_verified(self):
        private, public = make_key(WORK / "nginx", "operator")
        subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", str(private),
                        "-in", str(self.out / "files.xml"), "-out",
                        str(self.out / "files.xml.sig")], check=True, capture_output=True)
        self.addCleanup((self.out / "files.xml.sig").unlink)
        run = update_run(self.address, self.game, "--ca-bundle", str(self.ca.ca_cert),
                         "--public-key", str(public))
        self.assertEqual(run.code, 0, run)
        self.assertIn("log update list signature verified", run.lines)
        self.assertEqual(run.starting("status ")[-1], DONE, run)
        self.assert_identical()

    def test_without_it_the_server_is_not_trusted(self):
        run = update_run(self.address, self.game, "--ca-bundle", os.devnull)
        self.assertEqual(run.code, 1, run)
        self.assertEqual(run.starting("box "), ["box Unable to download...\tfiles.xml"], run)
        self.assertEqual(run.starting("status ")[-1], "status 3 Could not update files")
        self.assertEqual(list(self.game.iterdir()), [])


REFUSED_BOX = ("box Update list not trusted\tThe update list is not signed by this game's "
               "publisher. No file was changed; please try again later or contact the game's "
               "publisher.\\n\\nThe launcher refused the update list: the problem is on the "
               "game server's side, not on your computer. Please try again later.")
REFUSAL_LOG = {
    "wrong": "log update list refused: the signature does not match files.xml under the "
             "launcher's key",
    "missing": "log update list refused: no signature (files.xml.sig could not be fetched)",
    "rolled back": "log update list refused: the signed list is older than the installed one "
                   "(its newest timestamp is below data.dat's)",
    "lower number": "log update list refused: the signed list is older than the installed one "
                    "(its number is below the one accepted last)",
    "number reused": "log update list refused: the signed list has the number of the list "
                     "accepted last but other content",
    "number missing": "log update list refused: the signed list carries no number, but the list "
                      "accepted last did",
}
SIGNED_CLIENT = {"a.txt": b"version one\n", "data/b.dat": random_content(6, 50_000)}


def make_key(folder, name):
    """An Ed25519 pair as the README tells the operator to make it: NAME.pem, NAME.pub.pem."""
    private, public = folder / f"{name}.pem", folder / f"{name}.pub.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(private)],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkey", "-in", str(private), "-pubout", "-out", str(public)],
                   check=True, capture_output=True)
    return private, public


class SignedListRunTest(RunCase):
    """publish --sign-key and update-run --public-key, served by php -S: each test publishes
    into a folder of its own."""

    files = SIGNED_CLIENT

    @classmethod
    def setUpClass(cls):
        keys = WORK / "keys"
        keys.mkdir(exist_ok=True)
        cls.private, cls.public = make_key(keys, "publisher")
        cls.other_private, _ = make_key(keys, "other")

    def setUp(self):
        super().setUp()
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="signed-", dir=WORK))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.client, self.out = self.work / "client", self.work / "out"
        self.out.mkdir()
        shutil.copy(servers.SERVER_DIR / "download.php", self.out / "download.php")
        self.server = servers.BuiltInServer(self.out, self.work)
        self.addCleanup(self.server.close)
        self.address = f"http://127.0.0.1:{self.server.port}/"

    def publish(self, files, *options):
        write_client(self.client, files)
        subprocess.run([PUBLISH, *options, str(self.client), str(self.out)], check=True,
                       capture_output=True)

    def keyed_run(self, *options):
        return self.run_update("--public-key", str(self.public), *options)

    def signature_requests(self):
        return self.server.log.read_text(errors="replace").count(" /files.xml.sig")

    def assert_refused(self, run, check):
        self.assertEqual(run.code, 1, run)
        self.assertEqual(run.starting("box "), [REFUSED_BOX], run)
        self.assertEqual(run.starting("status ")[-1], "status 3 Could not update files", run)
        self.assertEqual(run.starting("buttons "), ["buttons 0", "buttons 1"], run)
        self.assertIn(REFUSAL_LOG[check], run.lines, run)

    def test_a_signed_list_is_verified_and_installed(self):
        self.publish(SIGNED_CLIENT, "--sign-key", str(self.private))
        run = self.keyed_run()
        self.assertEqual(run.starting("status ")[-1], DONE, run)
        self.assertIn("log update list signature verified", run.lines)
        self.assertEqual(run.starting("box "), [])
        self.assert_identical()
        self.assertEqual(self.signature_requests(), 1)

    def test_an_untrusted_list_is_refused_before_the_game_folder_is_touched(self):
        def tamper():
            manifest = self.out / "files.xml"
            text = bytearray(manifest.read_bytes())
            text[text.index(b"size=\"") + 6] ^= 0x01  # one digit of a size: still a number
            manifest.write_bytes(bytes(text))

        def other_key():
            self.publish(SIGNED_CLIENT, "--sign-key", str(self.other_private))

        def previous_list_signature():
            previous = (self.out / "files.xml.sig").read_bytes()
            self.publish({**SIGNED_CLIENT, "a.txt": b"version two\n"}, "--sign-key",
                         str(self.private))
            (self.out / "files.xml.sig").write_bytes(previous)

        cases = [("tampered list (one byte)", tamper, "wrong"),
                 ("signed by another key", other_key, "wrong"),
                 ("no signature (404)", lambda: (self.out / "files.xml.sig").unlink(), "missing"),
                 ("the previous list's signature", previous_list_signature, "wrong")]
        for what, spoil, check in cases:
            with self.subTest(what):
                self.game = pathlib.Path(tempfile.mkdtemp(prefix="launcher-game-", dir=self.work))
                self.publish(SIGNED_CLIENT, "--sign-key", str(self.private))
                spoil()
                run = self.keyed_run()
                self.assert_refused(run, check)
                self.assertEqual(list(self.game.iterdir()), [])

    def test_an_older_signed_list_replayed_after_a_newer_one_is_refused(self):
        self.publish(SIGNED_CLIENT, "--sign-key", str(self.private))
        old = {name: (self.out / name).read_bytes() for name in ("files.xml", "files.xml.sig")}
        newer = {**SIGNED_CLIENT, "a.txt": b"version two\n"}
        self.publish(newer, "--sign-key", str(self.private))
        self.files = newer
        self.install()
        stored = (self.game / "system" / "data.dat").read_bytes()
        age_files(self.game)

        for name, content in old.items():
            (self.out / name).write_bytes(content)
        run = self.keyed_run("--full-check")
        self.assert_refused(run, "lower number")
        self.assertEqual(rewritten(self.game), [])
        self.assert_identical()
        self.assertEqual((self.game / "system" / "data.dat").read_bytes(), stored)

    def install(self):
        run = self.keyed_run()
        self.assertEqual(run.starting("status ")[-1], DONE, run)
        self.assert_identical()

    def publish_exactly(self, files):
        """A signed publish of exactly these client files; returns a copy of what it served."""
        shutil.rmtree(self.client, ignore_errors=True)
        self.publish(files, "--sign-key", str(self.private))
        copy = pathlib.Path(tempfile.mkdtemp(prefix="served-", dir=self.work))
        shutil.copytree(self.out, copy, dirs_exist_ok=True)
        return copy

    def serve(self, served):
        shutil.rmtree(self.out)
        shutil.copytree(served, self.out)

    def resign(self, edit):
        """The served list edited and signed again with the publisher's key."""
        manifest = self.out / "files.xml"
        manifest.write_bytes(edit(manifest.read_bytes()))
        subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", str(self.private), "-rawin",
                        "-in", str(manifest), "-out", str(self.out / "files.xml.sig")],
                       check=True, capture_output=True)

    # Each publish raises the list's number; a keyed launcher remembers the number it accepted
    # and takes no lower one, nor the same number with other content, whatever the timestamps
    # say. A list that only removes files is genuinely newer.
    def test_the_list_number_decides_what_is_older(self):
        v1 = {**SIGNED_CLIENT, "old.dll": b"vulnerable\n"}
        v2 = dict(SIGNED_CLIENT)  # old.dll removed, no timestamp changes

        def other_content_same_number(text):
            return text.replace(b"</files>", b'<normal path="x" size="0" hash="' + b"0" * 32 +
                                b'"/></files>')

        def without_number(text):
            return re.sub(rb' number="\d+"', b"", text, count=1)

        cases = [  # what, the lists to install in turn, what is served then, the refusal
            ("the previous list after a removal", ["v1", "v2"], "v1", "lower number"),
            ("a fresh install of v2, then v1", ["v2"], "v1", "lower number"),
            ("the same number, other content", ["v2"], other_content_same_number,
             "number reused"),
            ("no number after a numbered list", ["v2"], without_number, "number missing"),
            ("the remove-only publish after v1", ["v1"], "v2", None),
        ]
        for what, installs, then, refusal in cases:
            with self.subTest(what):
                self.game = pathlib.Path(tempfile.mkdtemp(prefix="launcher-game-", dir=self.work))
                shutil.rmtree(self.out)
                self.out.mkdir()
                shutil.copy(servers.SERVER_DIR / "download.php", self.out / "download.php")
                # v0 first, so that old.dll, new in v1, is the newest file of v1.
                self.publish_exactly(SIGNED_CLIENT)
                served = {"v1": self.publish_exactly(v1), "v2": self.publish_exactly(v2)}
                for version in installs:
                    self.serve(served[version])
                    self.files = {"v1": v1, "v2": v2}[version]
                    run = self.keyed_run()
                    self.assertIn(run.starting("status ")[-1], (DONE, UP_TO_DATE), run)
                    self.assert_identical()
                accepted = (self.game / "system" / "~download.accepted").read_bytes()
                if callable(then):
                    self.resign(then)
                else:
                    self.serve(served[then])
                run = self.keyed_run("--full-check")
                if refusal:
                    self.assert_refused(run, refusal)
                    self.assertEqual((self.game / "system" / "~download.accepted").read_bytes(),
                                     accepted)
                else:
                    self.assertEqual(run.starting("status ")[-1], UP_TO_DATE, run)
                    self.assertNotEqual(
                        (self.game / "system" / "~download.accepted").read_bytes(), accepted)
                if installs == ["v2"]:
                    self.assertFalse((self.game / "old.dll").exists())

    def test_a_stream_that_does_not_match_the_signed_digest_is_not_installed(self):
        import bz2
        self.publish(SIGNED_CLIENT, "--sign-key", str(self.private))
        # Other content in a stream no longer than the listed one, so that it ends within the
        # entry's size and only its digest tells it apart.
        forged = bz2.compress(b"server own\n", 9)
        self.assertLessEqual(len(forged), len((self.out / "a.txt.bz2").read_bytes()))
        (self.out / "a.txt.bz2").write_bytes(forged)
        (self.game / "a.txt").write_bytes(b"installed before\n")
        keyed = update_run(self.address, self.game, "--public-key", str(self.public))
        self.assertIn("box a.txt\tHashes mismatch!", keyed.lines, keyed)
        # A failed delivery ends the launcher with 0; update-run's own status says it failed.
        self.assertEqual(keyed.lines[-1:], ["exit 0"], keyed)
        self.assertEqual(keyed.code, 1, keyed)
        self.assertEqual((self.game / "a.txt").read_bytes(), b"installed before\n")
        self.assertFalse((self.game / "system" / "data.dat").exists())

        # Without a key the mismatch is shown and the other files are delivered, but the forged
        # one is not installed either.
        self.game = pathlib.Path(tempfile.mkdtemp(prefix="launcher-game-", dir=self.work))
        plain = update_run(self.address, self.game)
        self.assertIn("box a.txt\tHashes mismatch!", plain.lines, plain)
        self.assertEqual(plain.starting("status ")[-1], "status 3 Could not update files", plain)
        self.assertEqual(plain.code, 1, plain)
        self.assertFalse((self.game / "a.txt").exists())

    def test_a_launcher_without_a_key_ignores_the_signature(self):
        self.publish(SIGNED_CLIENT, "--sign-key", str(self.other_private))
        (self.out / "files.xml.sig").write_bytes(b"not a signature")
        run = self.run_update()
        self.assertEqual(run.starting("status ")[-1], DONE, run)
        self.assertEqual(run.starting("box "), [])
        self.assertEqual(self.signature_requests(), 0)

    def test_an_unsigned_publish_removes_the_signature_and_a_keyed_run_refuses(self):
        self.publish(SIGNED_CLIENT, "--sign-key", str(self.private))
        self.publish({**SIGNED_CLIENT, "a.txt": b"unsigned\n"}, "--unsigned")
        self.assertFalse((self.out / "files.xml.sig").exists())
        self.assert_refused(self.keyed_run(), "missing")

    def test_a_self_entry_updates_the_launcher_only_from_a_signed_list(self):
        launcher = self.work / "bin" / "launcher"
        launcher.parent.mkdir()
        launcher.write_bytes(b"the next launcher\n")
        for tampered in (True, False):
            with self.subTest(tampered=tampered):
                self.publish(SIGNED_CLIENT, "--self", str(launcher), "--allow-unstamped-self",
                             "--sign-key", str(self.private))
                if tampered:
                    manifest = self.out / "files.xml"
                    manifest.write_bytes(manifest.read_bytes().replace(b"a.txt", b"A.txt"))
                run = update_run(self.address, self.game, "--as-launcher", "--public-key",
                                 str(self.public))
                self.assertEqual(run.code, 1 if tampered else 0, run)
                if tampered:
                    self.assert_refused(run, "wrong")
                    self.assertEqual(list(self.game.iterdir()), [])
                else:
                    self.assertEqual(run.lines[-1:], ["exit 0"], run)
                    self.assertIn("status -4 Downloading launcher", run.lines)
                    self.assertEqual(len(run.starting("script ")), 1, run)
                    self.assertTrue((self.game / "update.bat").exists())


class CommandLineTest(unittest.TestCase):
    WRONG = [
        [],
        ["--address"],
        ["--address", "http://127.0.0.1:1/"],
        ["--game-path", "game.exe"],
        ["--address", "http://127.0.0.1:1/", "--game-path"],
        ["--address", "http://127.0.0.1:1/", "--game-path", "game.exe", "--ca-bundle"],
        ["--address", "http://127.0.0.1:1/", "--game-path", "game.exe", "--verbose"],
        ["--address", "http://127.0.0.1:1/", "--game-path", "game.exe", "extra"],
        ["--address", "http://127.0.0.1:1/", "--game-path", "game.exe", "--public-key"],
    ]

    def test_wrong_options_print_the_usage_and_exit_2(self):
        for arguments in self.WRONG:
            with self.subTest(arguments=arguments), tempfile.TemporaryDirectory(dir=WORK) as game:
                result = subprocess.run([UPDATE_RUN, *arguments], cwd=game, capture_output=True,
                                        timeout=60)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith(b"usage: update-run --address URL"),
                                result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(os.listdir(game), [])

    def test_a_key_file_without_an_ed25519_public_key_is_refused(self):
        private = WORK / "command-line.pem"
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(private)],
                       check=True, capture_output=True)
        for key in ("/nonexistent/public.pem", os.devnull, str(private)):
            with self.subTest(key=key), tempfile.TemporaryDirectory(dir=WORK) as game:
                result = subprocess.run([UPDATE_RUN, "--address", "http://127.0.0.1:1/",
                                         "--game-path", "game.exe", "--public-key", key],
                                        cwd=game, capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"holds no Ed25519 public key in PEM form", result.stderr)
                self.assertNotIn(b"PRIVATE", result.stderr)
                self.assertEqual(os.listdir(game), [])

    def test_an_address_without_a_final_slash_is_refused(self):
        with tempfile.TemporaryDirectory(dir=WORK) as game:
            run = update_run("http://127.0.0.1:1", pathlib.Path(game))
            self.assertEqual(run.code, 1)
            self.assertEqual(run.lines, [
                "box Error\tAddress is not ending with \"/\"! (Did you use Forgebox?)", "exit 1"])


WORK = None


def setUpModule():
    global WORK
    WORK = pathlib.Path(tempfile.mkdtemp(prefix="launcher-update-run-test-"))


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    UPDATE_RUN, PUBLISH = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
