"""server/deploy.py end to end: it starts nginx and PHP-FPM in the background on a free port of
127.0.0.1 for a client made by the real publish tool, under a base path and at the root, with a
private authority it makes itself; a client that trusts only that authority's cacert.pem fetches
files.xml, single streams and download.php batches; status and stop see and end exactly those
servers, and neither takes another process named by a pid file for one; two starts at once on
one run folder start one set of servers; bad input is refused in one line with exit code 1.

usage: deploy_test.py PUBLISH_BINARY [unittest arguments, e.g. a test class name]"""

import bz2
import fcntl
import json
import os
import pathlib
import pwd
import shlex
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import servers  # noqa: E402

DEPLOY = servers.SERVER_DIR / "deploy.py"
PUBLISH = None
WORK = None  # the temporary folder of the run
OUT = None  # the published folder; download.php stays in server/
CLIENT = {
    "a.txt": b"first file\n",
    "sub/b.dll": os.urandom(100_000),
    "\u00fcber alles.txt": "gr\u00fc\u00dfe\n".encode(),
}
SECRET = bz2.compress(b"SECRET OUTSIDE THE FOLDER")
# A pack of the content store as publish --store names it, and a name beside it that is none.
STORE_PACK = "store/ab/ab" + "0123456789abcdef" * 3 + "0123456789abcd" + ".pack"
NOT_STORE = "store/ab/ab0123.pack"


def setUpModule():
    global WORK, OUT
    WORK = pathlib.Path(tempfile.mkdtemp(prefix="launcher-deploy-test-"))
    # Started as root, the servers' workers run as an unprivileged account, which must reach
    # the published folder (mkdtemp makes it private to the owner).
    WORK.chmod(0o755)
    OUT = servers.publish_client(WORK, CLIENT, PUBLISH)
    servers.plant_link_outside(WORK, OUT, SECRET)
    (OUT / "x.txt").write_bytes(b"neither the list nor a stream")
    for name in (STORE_PACK, NOT_STORE):
        (OUT / name).parent.mkdir(parents=True, exist_ok=True)
        (OUT / name).write_bytes(b"frames of a pack")


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


def deploy(*args):
    return subprocess.run([str(DEPLOY), *map(str, args)], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=60)


def stream_of(path):
    return (OUT / path).read_bytes()


def alive(pid):
    """Whether the process runs; one that ended but was not yet reaped by its parent has not."""
    try:
        status = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return status.rsplit(")", 1)[1].split()[0] != "Z"


def children_of(pid):
    found = []
    for entry in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = entry.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry.parent.name))
    return found


def settled_children(pid):
    """The master's children once it has forked them all: the same set twice in a row, none
    still carrying the master's title (a worker renames itself just after the fork)."""
    title = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
    seen, deadline = None, time.monotonic() + 10
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = sorted(children_of(pid))
        renamed = all(pathlib.Path(f"/proc/{child}/cmdline").read_bytes() != title
                      for child in now if alive(child))
        if now and now == seen and renamed:
            return now
        seen = now
    raise AssertionError(f"the children of {pid} did not settle: {seen}")


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def TrustingClient(port, ca_file, host="127.0.0.1"):
    """HTTPS to 127.0.0.1:port that trusts only the given CA file and checks the host name."""
    return servers.Client(port, ca_file, host)


def batch(client, path, items):
    return client.post_form(servers.batch_body(items), path)


class Deployment:
    """One deploy.py start with its run folder; close() stops it whatever the test saw."""

    def __init__(self, test, *args, run_dir):
        self.port = servers.free_port()
        self.run_dir = run_dir
        self.started = deploy("start", "--published", OUT, "--listen",
                              f"127.0.0.1:{self.port}", *args)
        test.addCleanup(self.close)
        test.assertEqual(self.started.returncode, 0, self.started.stderr)

    def masters(self):
        return {name: int((self.run_dir / f"{name}.pid").read_text())
                for name in ("nginx", "php-fpm")}

    def close(self):
        if (self.run_dir / "deploy.json").exists():
            deploy("stop", "--run-dir", self.run_dir)


class ServingCases:
    """What a deployment must serve and refuse under its base path; the test sets self.client
    and self.base."""

    def check_the_published_files_are_served(self):
        base = self.base
        self.assertEqual(self.client.get(base + "files.xml"), (200, stream_of("files.xml")))
        for path, name in [("sub/b.dll.bz2", "sub/b.dll.bz2"),
                           ("%C3%BCber%20alles.txt.bz2", "\u00fcber alles.txt.bz2")]:
            with self.subTest(path=path):
                self.assertEqual(self.client.get(base + path), (200, stream_of(name)))
        status, reply = batch(self.client, base + "download.php",
                              ["sub\\b.dll.bz2", "\u00fcber alles.txt.bz2"])
        self.assertEqual(status, 200)
        self.assertEqual(servers.split_streams(reply),
                         ([CLIENT["sub/b.dll"], CLIENT["\u00fcber alles.txt"]], b""))
        status, reply = batch(self.client, base + "download.php", ["a.txt.bz2", "link.bz2"])
        self.assertEqual(servers.split_streams(reply), ([CLIENT["a.txt"]], b"Missing link.bz2"))
        self.assertEqual(self.client.get(base + STORE_PACK), (200, stream_of(STORE_PACK)))

    def check_nothing_else_is_served(self, outside_paths):
        for path in outside_paths:
            with self.subTest(outside=path):
                self.assertEqual(self.client.get(path)[0], 404)
                status, _ = batch(self.client, path, ["a.txt.bz2"])
                self.assertEqual(status, 404)
        for name in ["x.txt", "link.bz2", "files.xml.sig", "", "download.php.bz2",
                     "%2e%2e/outside/secret.bz2", NOT_STORE, "sub/" + STORE_PACK]:
            with self.subTest(inside=name):
                status, body = self.client.get(self.base + name)
                self.assertNotEqual(status, 200)
                self.assertNotIn(SECRET, body)


class BasePathTest(ServingCases, unittest.TestCase):
    """--base-path /game/ with --self-signed for 127.0.0.1: the whole life of a deployment."""

    def test_start_serve_status_stop(self):
        keys = WORK / "keys"
        run_dir = WORK / "run-game"
        deployment = Deployment(self, "--base-path", "/game/", "--self-signed", keys,
                                "--run-dir", run_dir, run_dir=run_dir)
        port = deployment.port
        self.base = "/game/"
        printed = deployment.started.stdout
        self.assertIn(f"https://127.0.0.1:{port}/game/", printed)
        self.assertIn(str(keys / "cacert.pem"), printed)
        self.assertIn("beside launcher.exe", printed)
        self.assertIn(str(run_dir), printed)
        for key in ("ca.key", "server.key"):
            self.assertEqual(stat.S_IMODE((keys / key).stat().st_mode), 0o600, key)

        self.client = TrustingClient(port, keys / "cacert.pem")
        self.check_the_published_files_are_served()
        self.check_nothing_else_is_served(
            ["/files.xml", "/a.txt.bz2", "/download.php", "/game", "/gamefiles.xml",
             "/other/files.xml"])
        with self.assertRaises(ssl.SSLCertVerificationError):  # the certificate names the IP
            TrustingClient(port, keys / "cacert.pem", host="localhost").get("/game/files.xml")

        masters = deployment.masters()
        workers = [pid for master in masters.values() for pid in children_of(master)]
        self.assertTrue(workers)
        accounts = {entry.pw_name for entry in pwd.getpwall()}
        if os.geteuid() == 0 and accounts & {"www-data", "nobody"}:  # root runs no worker
            for pid in workers:
                with self.subTest(worker=pid):
                    self.assertNotEqual(pathlib.Path(f"/proc/{pid}").stat().st_uid, 0)

        shown = deploy("status", "--run-dir", run_dir)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn(f"https://127.0.0.1:{port}/game/", shown.stdout)
        self.assertIn(f"nginx: running (pid {masters['nginx']})", shown.stdout)
        self.assertIn(f"php-fpm: running (pid {masters['php-fpm']})", shown.stdout)

        again = deploy("start", "--published", OUT, "--listen", f"127.0.0.1:{port}",
                       "--self-signed", keys, "--run-dir", run_dir)
        self.assertEqual(again.returncode, 1)
        self.assertIn("already run", again.stderr)

        stopped = deploy("stop", "--run-dir", run_dir)
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assertFalse(port_open(port))
        for pid in [*masters.values(), *workers]:
            with self.subTest(ended=pid):
                self.assertFalse(alive(pid))
        shown = deploy("status", "--run-dir", run_dir)
        self.assertEqual(shown.returncode, 3)
        self.assertIn("nginx: not running", shown.stdout)
        self.assertIn("php-fpm: not running", shown.stdout)


class RootPathTest(ServingCases, unittest.TestCase):
    """The base path "/" with the default run folder; a second start for another host name
    keeps the authority (players keep their cacert.pem) and makes a server certificate for it."""

    def test_root_base_path_and_the_authority_made_once(self):
        keys = WORK / "root-keys"
        run_dir = OUT.resolve().parent / "out.deploy-run"  # the default: beside the folder
        first = Deployment(self, "--self-signed", keys, run_dir=run_dir)
        self.assertIn(str(run_dir), first.started.stdout)
        self.assertIn(f"https://127.0.0.1:{first.port}/\n", first.started.stdout)
        authority = (keys / "cacert.pem").read_bytes()
        first_certificate = (keys / "server.pem").read_bytes()
        self.assertEqual(deploy("stop", "--published", OUT).returncode, 0)
        self.assertFalse(port_open(first.port))

        second = Deployment(self, "--self-signed", keys, "--host", "localhost",
                            run_dir=run_dir)
        self.assertIn(f"https://localhost:{second.port}/\n", second.started.stdout)
        self.assertEqual((keys / "cacert.pem").read_bytes(), authority)
        self.assertNotEqual((keys / "server.pem").read_bytes(), first_certificate)
        self.base = "/"
        self.client = TrustingClient(second.port, keys / "cacert.pem", host="localhost")
        self.check_the_published_files_are_served()
        self.check_nothing_else_is_served(["/game/files.xml", "/sub/", "/index.html"])
        self.assertEqual(TrustingClient(second.port, keys / "cacert.pem").get("/files.xml"),
                         (200, stream_of("files.xml")))


def background(test, command, **options):
    """A process of the test's own, ended at the test's end."""
    process = subprocess.Popen([str(part) for part in command], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)
    def end():
        servers.stop(process)
        process.stdin.close()
    test.addCleanup(end)
    return process


def titled(test, title, *command):
    """A process that runs command but calls itself title (exec -a)."""
    return background(test, ["bash", "-c", 'exec -a "$0" "$@"', title, *command])


def program(name):
    return os.path.realpath(shutil.which(name, path=os.environ["PATH"] + ":/usr/sbin"))


def parent_of(pid):
    try:
        status = pathlib.Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return None
    return next((int(line.split()[1]) for line in status.splitlines()
                 if line.startswith("PPid:")), None)


def masters_of(run_dir):
    """The nginx and PHP-FPM masters that run with this run folder's configuration, by their
    titles. A process a master has just forked (a worker not yet renamed) still carries the
    master's title: one whose parent holds the same title is not a master."""
    found = {"nginx": [], "php-fpm": []}
    for entry in pathlib.Path("/proc").glob("[0-9]*/cmdline"):
        try:
            line = entry.read_bytes().decode(errors="replace")
        except OSError:
            continue
        if line.startswith("nginx: master process ") and f"-c {run_dir}/nginx.conf" in line:
            found["nginx"].append(int(entry.parent.name))
        if line.startswith(f"php-fpm: master process ({run_dir}/php-fpm.conf)"):
            found["php-fpm"].append(int(entry.parent.name))
    return {name: [pid for pid in pids if parent_of(pid) not in pids]
            for name, pids in found.items()}


def processes_naming(folder):
    """Every live process whose command line names the folder."""
    found = []
    for entry in pathlib.Path("/proc").glob("[0-9]*/cmdline"):
        try:
            line = entry.read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if str(folder) in line and alive(int(entry.parent.name)):
            found.append((int(entry.parent.name), line))
    return found


class ProcessIdentityTest(unittest.TestCase):
    """A run folder whose pid files name processes that are not its servers (a pid reused since
    a crash, or a pid file written by someone else): status reports none of them as running and
    stop signals none of them, saying in one line what it left alone. The run folder is a
    layout with one origin and the edge, so that nginx, PHP-FPM, HAProxy and Varnish are each
    named. The processes: other programs whose command lines hold the run folder's
    configuration, and the real servers run with a configuration whose path ends in this run
    folder's (a neighbour deployment in SHADOW/RUN)."""

    def test_pid_files_naming_other_processes(self):
        run_dir = WORK / "victim"
        edge = run_dir / "edge"
        edge.mkdir(parents=True)
        for config in (run_dir / "nginx.conf", run_dir / "php-fpm.conf",
                       edge / "haproxy.conf", edge / "varnish.conf"):
            config.write_text("# not started\n")
        (run_dir / "deploy.json").write_text(json.dumps({
            "layout": "cluster", "base_address": "https://127.0.0.1:1/", "published": str(OUT),
            "listen": "127.0.0.1:1", "cacert": None,
            "origins": [{"dir": str(run_dir), "listen": "127.0.0.1:2"}],
            "edge": {"dir": str(edge), "work": str(edge / "varnish-work"),
                     "varnish": "127.0.0.1:3", "balancer": "127.0.0.1:4"}}))

        shadow = WORK / "shadow" / str(run_dir).lstrip("/")
        neighbour = Deployment(self, "--self-signed", WORK / "shadow-keys", "--run-dir", shadow,
                               run_dir=shadow)
        (shadow / "edge").mkdir()
        haproxy_config = shadow / "edge" / "haproxy.conf"
        haproxy_config.write_text(
            "defaults\n  mode http\n  timeout connect 1s\n  timeout client 1s\n"
            f"  timeout server 1s\nfrontend f\n  bind 127.0.0.1:{servers.free_port()}\n")
        haproxy = background(self, [program("haproxy"), "-db", "-f", haproxy_config])
        varnish_config = shadow / "edge" / "varnish.conf"
        varnish_config.write_text("vcl 4.1;\nbackend default none;\n")
        varnish = background(self, [
            program("varnishd"), "-F", "-n", WORK / "shadow-varnish-work", "-a",
            f"127.0.0.1:{servers.free_port()}", "-f", varnish_config, "-s", "malloc,8m",
            *([] if os.geteuid() == 0 else ["-j", "none"])])

        tail, cat = program("tail"), program("cat")
        neighbours = neighbour.masters()
        nginx_title = (f"nginx: master process {program('nginx')} -p {run_dir}/ -e "
                       f"{run_dir}/nginx-error.log -c {run_dir}/nginx.conf")
        # (the pid file, the process it names, what status and stop must say of it)
        cases = [
            ("nginx", background(self, [tail, "-f", run_dir / "nginx.conf"]).pid,
             f"which is {tail}, not nginx"),
            ("nginx", titled(self, nginx_title, cat).pid, f"which is {cat}, not nginx"),
            ("nginx", neighbours["nginx"], f"nginx with the configuration {shadow}/nginx.conf"),
            ("php-fpm", titled(self, f"php-fpm: master process ({run_dir}/php-fpm.conf)",
                               cat).pid, f"which is {cat}, not PHP-FPM"),
            ("php-fpm", neighbours["php-fpm"],
             f"PHP-FPM with the configuration {shadow}/php-fpm.conf"),
            ("edge/haproxy", titled(self, "haproxy", tail, "-f", edge / "haproxy.conf").pid,
             f"which is {tail}, not HAProxy"),
            ("edge/haproxy", haproxy.pid, f"HAProxy with the configuration {haproxy_config}"),
            ("edge/varnish", background(self, [tail, "-f", edge / "varnish.conf"]).pid,
             f"which is {tail}, not Varnish"),
            ("edge/varnish", varnish.pid, f"Varnish with the configuration {varnish_config}"),
        ]
        time.sleep(0.5)  # each has exec'd its program
        for name, pid, reason in cases:
            with self.subTest(pid_file=name, reason=reason):
                self.assertTrue(alive(pid))
                shown_name = name.replace("edge/", "edge ") if "/" in name else f"origin 1 {name}"
                (run_dir / f"{name}.pid").write_text(f"{pid}\n")
                shown = deploy("status", "--run-dir", run_dir)
                self.assertEqual(shown.returncode, 3, shown.stdout)
                self.assertIn(f"{shown_name}: not running (the pid file names pid {pid}, "
                              f"{reason}", shown.stdout)
                self.assertNotIn("running (pid", shown.stdout)

                (run_dir / f"{name}.pid").write_text(f"{pid}\n")
                # Named by its real path, the linked run folder is still the same one.
                stopped = deploy("stop", "--run-dir", run_dir.resolve())
                self.assertEqual(stopped.returncode, 0, stopped.stderr)
                line = [line for line in stopped.stdout.splitlines()
                        if line.startswith(f"{shown_name}:")]
                self.assertEqual(len(line), 1, stopped.stdout)
                self.assertTrue(line[0].startswith(f"{shown_name}: not running; the pid file "
                                                   f"names pid {pid}, {reason}"), line)
                self.assertTrue(line[0].endswith(": left it alone"), line)
                time.sleep(0.2)
                self.assertTrue(alive(pid))
        self.assertEqual(neighbour.masters(), neighbours)
        self.assertEqual(deploy("status", "--run-dir", shadow).returncode, 0)
        self.assertEqual(TrustingClient(neighbour.port, WORK / "shadow-keys" / "cacert.pem")
                         .get("/files.xml"), (200, stream_of("files.xml")))


class ConcurrentStartTest(unittest.TestCase):
    """Two deploy.py start at once on one run folder: one starts the servers, the other is
    refused by the run folder's lock (or, when it comes after the first has finished, because
    the servers run); one set of servers runs, and stop leaves none."""

    ROUNDS = 20

    def test_two_starts_at_once(self):
        keys, run_dir, port = WORK / "race-keys", WORK / "race-run", servers.free_port()
        start = [sys.executable, DEPLOY, "start", "--published", OUT, "--self-signed", keys,
                 "--listen", f"127.0.0.1:{port}", "--run-dir", run_dir]
        self.addCleanup(lambda: deploy("stop", "--run-dir", run_dir))
        # The certificate is made before the rounds, which then only start servers.
        self.assertEqual(deploy(*start[2:]).returncode, 0)
        self.assertEqual(deploy("stop", "--run-dir", run_dir).returncode, 0)
        refusals = {}
        for round_number in range(self.ROUNDS):
            with self.subTest(round=round_number):
                both = [subprocess.Popen([str(part) for part in start], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True,
                                         stdin=subprocess.DEVNULL) for _ in range(2)]
                ended = [(process.wait(timeout=60), *process.communicate()) for process in both]
                codes = sorted(code for code, _, _ in ended)
                self.assertEqual(codes, [0, 1], ended)
                refused = next(error for code, _, error in ended if code == 1)
                self.assertEqual(len(refused.strip().splitlines()), 1, refused)
                reason = "lock" if "in use by another deploy.py" in refused else \
                    "running" if "already run" in refused else refused
                refusals[reason] = refusals.get(reason, 0) + 1

                masters = masters_of(run_dir)
                self.assertEqual([len(masters["nginx"]), len(masters["php-fpm"])], [1, 1],
                                 masters)
                shown = deploy("status", "--run-dir", run_dir)
                self.assertEqual(shown.returncode, 0, shown.stdout)
                self.assertIn(f"nginx: running (pid {masters['nginx'][0]})", shown.stdout)
                self.assertIn(f"php-fpm: running (pid {masters['php-fpm'][0]})", shown.stdout)
                self.assertEqual(TrustingClient(port, keys / "cacert.pem").get("/files.xml"),
                                 (200, stream_of("files.xml")))

                # Named by its real path, the linked run folder is still the same one.
                stopped = deploy("stop", "--run-dir", run_dir.resolve())
                self.assertEqual(stopped.returncode, 0, stopped.stdout + stopped.stderr)
                self.assertFalse(port_open(port))
                self.assertEqual(processes_naming(run_dir), [])
        print(f"{self.ROUNDS} double starts, the second refused: {refusals}", flush=True)
        self.assertEqual(sum(refusals.get(reason, 0) for reason in ("lock", "running")),
                         self.ROUNDS, refusals)

    def test_a_held_lock_refuses_start_stop_and_sync(self):
        keys, run_dir = WORK / "race-keys", WORK / "locked-run"
        deployment = Deployment(self, "--self-signed", keys, "--run-dir", run_dir,
                                run_dir=run_dir)
        masters = deployment.masters()
        with open(run_dir / "deploy.lock", "r+") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            for command in (["start", "--published", OUT, "--self-signed", keys, "--listen",
                             f"127.0.0.1:{servers.free_port()}", "--run-dir", run_dir],
                            ["stop", "--run-dir", run_dir], ["sync", "--run-dir", run_dir]):
                with self.subTest(command=command[0]):
                    refused = deploy(*command)
                    self.assertEqual(refused.returncode, 1)
                    self.assertEqual(refused.stderr.strip().splitlines(),
                                     [f"deploy.py: {run_dir} is in use by another deploy.py: "
                                      "try again when it has finished"])
                    self.assertEqual(deployment.masters(), masters)
                    self.assertEqual(deploy("status", "--run-dir", run_dir).returncode, 0)
        stopped = deploy("stop", "--run-dir", run_dir)
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assertFalse(port_open(deployment.port))


class CrashTest(unittest.TestCase):
    """A master killed with SIGKILL leaves its workers holding the port (nginx) or the socket
    (PHP-FPM): status names them and exits 3, stop ends every one of them, and start then
    serves again. The last run folder is reached through a link, as /srv often is."""

    def test_a_killed_master_then_stop_and_start(self):
        keys = WORK / "crash-keys"
        (WORK / "crash-real").mkdir()
        (WORK / "crash-linked").symlink_to(WORK / "crash-real")
        for killed, parent in ((["nginx"], WORK), (["php-fpm"], WORK),
                               (["nginx", "php-fpm"], WORK / "crash-linked")):
            with self.subTest(killed=killed):
                run_dir = parent / f"crash-{'-'.join(killed)}"
                deployment = Deployment(self, "--self-signed", keys, "--run-dir", run_dir,
                                        run_dir=run_dir)
                masters = deployment.masters()
                workers = {name: settled_children(pid) for name, pid in masters.items()}
                for name in killed:
                    os.kill(masters[name], signal.SIGKILL)
                time.sleep(0.5)
                shown = deploy("status", "--run-dir", run_dir)
                self.assertEqual(shown.returncode, 3, shown.stdout)
                for name in killed:
                    line = next(l for l in shown.stdout.splitlines() if l.startswith(name + ":"))
                    self.assertIn(f"not running; {len(workers[name])} processes of this run "
                                  "folder are left", line)
                    self.assertTrue(all(str(pid) in line for pid in workers[name]), line)
                refused = deploy("start", "--published", OUT, "--listen",
                                 f"127.0.0.1:{deployment.port}", "--self-signed", keys,
                                 "--run-dir", run_dir)
                self.assertEqual(refused.returncode, 1)
                self.assertIn("stop them first", refused.stderr)

                # Named by its real path, the linked run folder is still the same one.
                stopped = deploy("stop", "--run-dir", run_dir.resolve())
                self.assertEqual(stopped.returncode, 0, stopped.stderr)
                for name in killed:
                    self.assertIn(f"{name}: its master had ended; stopped the "
                                  f"{len(workers[name])} processes", stopped.stdout)
                for pid in [p for pids in workers.values() for p in pids]:
                    self.assertFalse(alive(pid), pid)
                self.assertFalse(port_open(deployment.port))
                self.assertEqual(processes_naming(run_dir), [])

                again = Deployment(self, "--self-signed", keys, "--run-dir", run_dir,
                                   run_dir=run_dir)
                self.assertEqual(TrustingClient(again.port, keys / "cacert.pem")
                                 .get("/files.xml"), (200, stream_of("files.xml")))
                self.assertEqual(deploy("stop", "--run-dir", run_dir).returncode, 0)


class OperationsTest(unittest.TestCase):
    """The access log rotated at start, named by status; the systemd unit that service writes
    runs a start and a stop that work."""

    def test_the_access_log_is_rotated_at_start(self):
        keys, run_dir = WORK / "log-keys", WORK / "log-run"
        run_dir.mkdir()
        old = b"x" * (2**20 + 1)
        (run_dir / "nginx-access.log").write_bytes(old)
        (run_dir / "nginx-access.log.1").write_bytes(b"older")
        deployment = Deployment(self, "--self-signed", keys, "--run-dir", run_dir,
                                "--log-size", "1", run_dir=run_dir)
        self.assertEqual((run_dir / "nginx-access.log.1").read_bytes(), old)
        self.assertEqual((run_dir / "nginx-access.log.2").read_bytes(), b"older")
        TrustingClient(deployment.port, keys / "cacert.pem").get("/files.xml")
        # nginx writes the line once the request is over, which may be after the reply arrived.
        access_log = run_dir / "nginx-access.log"
        deadline = time.monotonic() + 10
        while b"GET /files.xml" not in access_log.read_bytes() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(b"GET /files.xml", access_log.read_bytes())
        shown = deploy("status", "--run-dir", run_dir)
        self.assertIn(f"access log: {run_dir / 'nginx-access.log'} (rotated at start and by "
                      "deploy.py rotate beyond 1 MiB, 5 kept)", shown.stdout)

    def test_the_unit_file_runs_start_and_stop(self):
        keys, run_dir, units = WORK / "unit-keys", WORK / "unit-run", WORK / "units"
        port = servers.free_port()
        written = deploy("service", "--unit-dir", units, "--name", "game-updates",
                         "--published", OUT, "--self-signed", keys, "--listen",
                         f"127.0.0.1:{port}", "--run-dir", run_dir)
        self.assertEqual(written.returncode, 0, written.stderr)
        unit = (units / "game-updates.service").read_text()
        lines = dict(line.split("=", 1) for line in unit.splitlines() if "=" in line)
        script = f"/usr/bin/python3 {DEPLOY.resolve()}"
        self.assertEqual(lines["ExecStart"],
                         f"{script} start --published {OUT.resolve()} --listen 127.0.0.1:{port} "
                         f"--base-path / --run-dir {run_dir} --log-size 100 --origins 1 "
                         f"--self-signed {keys}")
        self.assertEqual(lines["ExecStop"], f"{script} stop --run-dir {run_dir}")
        self.assertEqual((lines["Type"], lines["RemainAfterExit"], lines["WantedBy"]),
                         ("oneshot", "yes", "multi-user.target"))
        self.assertFalse(port_open(port))  # writing the unit started nothing

        timer = (units / "game-updates-logs.timer").read_text()
        self.assertIn("OnCalendar=hourly", timer.splitlines())
        rotation = dict(line.split("=", 1) for line in
                        (units / "game-updates-logs.service").read_text().splitlines()
                        if "=" in line)
        self.assertEqual(rotation["ExecStart"], f"{script} rotate --run-dir {run_dir}")

        self.addCleanup(lambda: deploy("stop", "--run-dir", run_dir))
        for command in (lines["ExecStart"], rotation["ExecStart"], lines["ExecStop"]):
            ran = subprocess.run(shlex.split(command.replace("%%", "%")),
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(ran.returncode, 0, ran.stderr)
            self.assertEqual(port_open(port), command != lines["ExecStop"])

    def test_rotate_renames_a_large_log_and_nginx_writes_a_new_one(self):
        keys, run_dir = WORK / "rotate-keys", WORK / "rotate-run"
        deployment = Deployment(self, "--self-signed", keys, "--run-dir", run_dir,
                                "--log-size", "1", run_dir=run_dir)
        access_log = run_dir / "nginx-access.log"
        self.assertIn("no access log is beyond 1 MiB",
                      deploy("rotate", "--run-dir", run_dir).stdout)
        with access_log.open("ab") as log:
            log.write(b"x" * (2**20 + 1))
        rotated = deploy("rotate", "--run-dir", run_dir)
        self.assertEqual(rotated.returncode, 0, rotated.stderr)
        self.assertIn(f"rotated {access_log}", rotated.stdout)
        self.assertTrue((run_dir / "nginx-access.log.1").read_bytes().endswith(b"x" * 1000))
        # nginx opens the log anew on the signal, in its own time: the next request's line goes
        # to the new file, not to the renamed one.
        client = TrustingClient(deployment.port, keys / "cacert.pem")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            client.get("/files.xml")
            if access_log.exists() and b"GET /files.xml" in access_log.read_bytes():
                break
            time.sleep(0.1)
        self.assertIn(b"GET /files.xml", access_log.read_bytes())
        self.assertNotIn(b"GET /files.xml", (run_dir / "nginx-access.log.1").read_bytes())


class RefusalTest(unittest.TestCase):
    """Bad input: one line on stderr, exit code 1, no server started."""

    def test_bad_input_is_refused_in_one_line(self):
        empty = WORK / "empty"
        empty.mkdir(exist_ok=True)
        keys = WORK / "refusal-keys"
        # Published folders that hold files.xml but whose paths PHP-FPM's ini syntax cannot
        # hold: with & the folder became "0" in php-fpm.conf and start reported success; with
        # = ( ~ ! the start failed with "FPM initialization failed". One is reached through a
        # link, whose target is what the settings would hold.
        for name in ("out&amp", "out|pipe"):
            if not (WORK / name).exists():
                shutil.copytree(OUT, WORK / name, symlinks=True)
        link = WORK / "plain-link"
        if not link.is_symlink():
            link.symlink_to(WORK / "out|pipe")
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            busy = taken.getsockname()[1]
            free = servers.free_port()
            cases = {
                "a folder without files.xml": (
                    ["--published", empty, "--self-signed", keys], "files.xml"),
                "--cert without --key": (
                    ["--published", OUT, "--cert", WORK / "any.pem"], "--key"),
                "--key without --cert": (
                    ["--published", OUT, "--key", WORK / "any.key"], "--cert"),
                "no certificate at all": (["--published", OUT], "--self-signed"),
                "a port in use": (
                    ["--published", OUT, "--self-signed", keys, "--listen",
                     f"127.0.0.1:{busy}"], "in use"),
                "a base path without its slashes": (
                    ["--published", OUT, "--self-signed", keys, "--base-path", "game"],
                    "--base-path"),
                "a base path that climbs": (
                    ["--published", OUT, "--self-signed", keys, "--base-path", "/a/../"],
                    "--base-path"),
                "every address but no host": (
                    ["--published", OUT, "--self-signed", keys, "--listen",
                     f"0.0.0.0:{free}"], "--host"),
                "a run folder inside the published one": (
                    ["--published", OUT, "--self-signed", keys, "--run-dir", OUT / "run"],
                    "--run-dir"),
                "more origins than the layout takes": (
                    ["--published", OUT, "--self-signed", keys, "--origins", "17"],
                    "--origins"),
                "origins checked by an address instead of a name": (
                    ["--published", OUT, "--cert", WORK / "any.pem", "--key", WORK / "any.key",
                     "--origins", "2", "--listen", f"127.0.0.1:{free}"], "--host"),
                "a path the settings cannot hold": (
                    ["--published", OUT, "--self-signed", keys, "--run-dir",
                     WORK / "run; evil"], "--run-dir"),
                "a published folder with & (an ini operator)": (
                    ["--published", WORK / "out&amp", "--self-signed", keys],
                    "PHP-FPM would read the '&'"),
                "a published folder linked to a path with |": (
                    ["--published", link, "--self-signed", keys],
                    f"--published {WORK / 'out|pipe'}: the settings of PHP-FPM"),
                "a run folder with = (ends an ini key)": (
                    ["--published", OUT, "--self-signed", keys, "--run-dir", WORK / "run=x"],
                    "PHP-FPM would read the '='"),
                "a run folder with ( (an ini operator)": (
                    ["--published", OUT, "--self-signed", keys, "--run-dir", WORK / "run(x"],
                    "PHP-FPM would read the '('"),
                "a run folder with a line break": (
                    ["--published", OUT, "--self-signed", keys, "--run-dir",
                     WORK / "run\nnext line"], "run\\nnext line"),
                "a listen address with a line break": (
                    ["--published", OUT, "--self-signed", keys, "--listen",
                     "127.0.0.1:1\n2"], "--listen 127.0.0.1:1\\n2"),
                "a host name with a line separator and an escape": (
                    ["--published", OUT, "--self-signed", keys, "--host", "a\u2028b\x1b[2J"],
                    "--host a\\u2028b\\x1b[2J"),
            }
            for what, (args, named) in cases.items():
                with self.subTest(what=what):
                    run_dir = WORK / f"refused-{len(what)}"
                    if "--run-dir" not in args:
                        args = [*args, "--run-dir", run_dir]
                    if "--listen" not in args:
                        args = [*args, "--listen", f"127.0.0.1:{free}"]
                    refused = deploy("start", *args)
                    self.assertEqual(refused.returncode, 1)
                    self.assertEqual(refused.stdout, "")
                    self.assertEqual(len(refused.stderr.strip().splitlines()), 1,
                                     refused.stderr)
                    self.assertIn(named, refused.stderr)
                    self.assertFalse(port_open(free))
                    self.assertFalse((run_dir / "nginx.pid").exists())
                    self.assertFalse((OUT / "run").exists())

    @unittest.skipUnless(os.geteuid() == 0, "the servers' workers run as the caller")
    def test_a_folder_the_workers_cannot_read(self):
        private = WORK / "private"
        private.mkdir(mode=0o700, exist_ok=True)
        shutil.copy(OUT / "files.xml", private / "files.xml")
        for account in ("www-data", "nobody"):
            with self.subTest(account=account):
                refused = deploy("start", "--published", private, "--self-signed",
                                 WORK / "private-keys", "--user", account, "--listen",
                                 f"127.0.0.1:{servers.free_port()}")
                self.assertEqual(refused.returncode, 1)
                self.assertEqual(len(refused.stderr.strip().splitlines()), 1)
                self.assertIn(f"{account} cannot read {private}", refused.stderr)

    def test_status_and_stop_of_a_folder_without_deployment(self):
        for command in ("status", "stop"):
            with self.subTest(command=command):
                refused = deploy(command, "--run-dir", WORK / "never-started")
                self.assertEqual(refused.returncode, 1)
                self.assertEqual(len(refused.stderr.strip().splitlines()), 1)
                self.assertIn("--run-dir", refused.stderr)

    def test_refused_certificates_and_paths(self):
        """A key that is not the certificate's (of each type), and a path of the wrong kind:
        refused in one line before the run folder is even made."""
        keys = WORK / "pair"
        keys.mkdir(exist_ok=True)
        openssl = ["openssl", "req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1"]
        subprocess.run([*openssl, "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-keyout", keys / "ec.key", "-out", keys / "ec.pem"],
                       check=True, capture_output=True)
        for name, algorithm in (("rsa", ["RSA"]), ("other-ec", ["EC", "-pkeyopt",
                                                                 "ec_paramgen_curve:prime256v1"]),
                                ("ed25519", ["ED25519"])):
            subprocess.run(["openssl", "genpkey", "-algorithm", *algorithm, "-out",
                            keys / f"{name}.key"], check=True, capture_output=True)
        a_file = WORK / "a-file"
        a_file.write_text("not a folder\n")
        free = servers.free_port()
        cert = ["--cert", keys / "ec.pem"]
        cases = [
            ("an RSA key for an EC certificate", [*cert, "--key", keys / "rsa.key"],
             "is not the private key of --cert"),
            ("another EC key", [*cert, "--key", keys / "other-ec.key"],
             "is not the private key of --cert"),
            ("an Ed25519 key", [*cert, "--key", keys / "ed25519.key"],
             "is not the private key of --cert"),
            ("a certificate for a key", ["--cert", keys / "rsa.key", "--key", keys / "ec.key"],
             "not a PEM certificate"),
            ("--self-signed given a file", ["--self-signed", a_file],
             f"--self-signed {a_file}: this is a file; give a folder"),
            ("--published given a file", ["--self-signed", WORK / "kind-keys", "--published",
                                          a_file], f"--published {a_file}: this is a file"),
            ("--run-dir given a file", ["--self-signed", WORK / "kind-keys", "--run-dir",
                                        a_file], f"--run-dir {a_file}: this is a file"),
            ("--cert given a folder", ["--cert", keys, "--key", keys / "ec.key"],
             f"--cert {keys}: this is a folder; give a file"),
            ("--key given a folder", [*cert, "--key", keys],
             f"--key {keys}: this is a folder; give a file"),
        ]
        for what, args, named in cases:
            with self.subTest(what=what):
                run_dir = WORK / f"kind-{what.replace(' ', '-')}"
                if "--published" not in args:
                    args = [*args, "--published", OUT]
                if "--run-dir" not in args:
                    args = [*args, "--run-dir", run_dir]
                refused = deploy("start", "--listen", f"127.0.0.1:{free}", *args)
                self.assertEqual(refused.returncode, 1)
                self.assertEqual(refused.stdout, "")
                self.assertEqual(len(refused.stderr.strip().splitlines()), 1, refused.stderr)
                self.assertIn(named, refused.stderr)
                self.assertFalse(run_dir.exists())
                self.assertFalse(port_open(free))
                self.assertFalse((WORK / "kind-keys").exists())
        good = deploy("start", "--listen", f"127.0.0.1:{free}", *cert, "--key", keys / "ec.key",
                      "--published", OUT, "--run-dir", WORK / "kind-good")
        self.addCleanup(lambda: deploy("stop", "--run-dir", WORK / "kind-good"))
        self.assertEqual(good.returncode, 0, good.stderr)

    def test_help_on_standard_output(self):
        for args in (["--help"], ["-h"], ["start", "--help"], ["service", "-h"]):
            with self.subTest(args=args):
                shown = deploy(*args)
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                self.assertIn("usage: deploy.py", shown.stdout)

    def test_help_names_every_option(self):
        shown = deploy("start", "--help")
        self.assertEqual(shown.returncode, 0)
        for option in ("--published", "--listen", "--base-path", "--cert", "--key",
                       "--self-signed", "--run-dir", "--host"):
            self.assertIn(option, shown.stdout)


if __name__ == "__main__":
    PUBLISH = sys.argv[1]
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
