#!/usr/bin/python3
"""Deploys the reference update server: nginx over HTTPS in front of PHP-FPM, serving a folder
that publish wrote (files.xml, files.xml.sig, the .bz2 streams) and download.php from this
folder under one base address. Both servers run in the background from the templates beside
this script, filled into a run folder that also holds their pid files, logs and socket.

  deploy.py start --published DIR (--cert FILE --key FILE | --self-signed DIR) [options]
  deploy.py status [--run-dir DIR | --published DIR]
  deploy.py stop [--run-dir DIR | --published DIR]
  deploy.py sync [--run-dir DIR | --published DIR]   (after a publish, with --origins N)
  deploy.py service --unit-dir DIR [start's options]  (a systemd unit running start and stop)

With --origins N the published folder is served through N origins behind HAProxy and a Varnish
edge cache (deploy_cluster.py).

Bad input ends with one line on stderr and exit code 1; status exits 0 when both servers run
and 3 when either does not. start, stop and sync hold an exclusive lock on the run folder while
they run, and a second one at once is refused. A pid file counts only when its process is the
server's program (by its executable) run with exactly this run folder's configuration; stop
signals no other process."""

import argparse
import fcntl
import glob
import grp
import ipaddress
import json
import os
import pathlib
import pwd
import re
import secrets
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unicodedata

import deploy_cluster as cluster

SERVER_DIR = pathlib.Path(__file__).resolve().parent
SCRIPT = SERVER_DIR / "download.php"
STATE_FILE = "deploy.json"
# start, stop and sync hold an exclusive lock on this file of the run folder while they run.
LOCK_FILE = "deploy.lock"
# When started as root, the workers of both servers run as the first of these that exists.
WORKER_ACCOUNTS = ("www-data", "nobody")
SYSTEM_PROGRAM_DIRS = ("/usr/local/sbin", "/usr/sbin", "/sbin")
STARTUP_SECONDS = 15
STOP_SECONDS = 15
CA_DAYS = 3650
SERVER_DAYS = 825
# An access log beyond this size is renamed at start (and sync), this many kept.
LOG_MIB = 100
LOGS_KEPT = 5
# A server certificate that ends within this many seconds is made again.
RENEW_SECONDS = 30 * 24 * 3600

# Characters that nginx's or PHP-FPM's settings would read as syntax in an unquoted path, and
# which of the two reads them so. PHP-FPM reads its file as ini: = ends the key, & | ^ ~ ! ( )
# are operators (a path with & or | silently becomes "0", one with = ~ ! ( ) does not load),
# ; begins a comment, quotes and ${ begin a string or a variable.
PATH_SYNTAX = [
    (re.compile(r"[\s\x00-\x1f\x7f\x85\u2028\u2029\"';$]"), "nginx and PHP-FPM"),
    (re.compile(r"[{}#\\]"), "nginx"),
    (re.compile(r"[=&|^~!()]"), "PHP-FPM"),
]
UNSAFE_PATH_SHOWN = "space, \", ', ;, $, {, }, #, \\, =, &, |, ^, ~, !, ( or )"
BASE_PATH = re.compile(r"^/(?:[A-Za-z0-9._~-]+/)*$")
HOST_NAME = re.compile(r"^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                       r"(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$")
EXIT_NOT_RUNNING = 3


class DeployError(Exception):
    """Bad input or a server that would not start: one line for the operator, exit code 1."""


NAMED_ESCAPES = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}


def one_line(text):
    """The text with every control character, line or paragraph separator (what could end or
    redraw a line) and undecodable byte of a path written as an escape (\\n, \\x1b,
    \\u2028, \\udcff), so that a value given on the command line can neither split a message in
    two nor forge a line of its own."""
    def shown(character):
        if character in NAMED_ESCAPES:
            return NAMED_ESCAPES[character]
        if unicodedata.category(character) in ("Cc", "Zl", "Zp", "Cs"):
            code = ord(character)
            return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"
        return character
    return "".join(map(shown, text))


# ---------------------------------------------------------------------------------------------
# Input


class Listen:
    """The --listen address: host (an IP address or a name) and port."""

    def __init__(self, text):
        match = re.fullmatch(r"\[([0-9A-Fa-f:.]+)\]:(\d{1,5})|([^:\[\]]+):(\d{1,5})", text)
        if not match:
            raise DeployError(f"--listen {text}: give ADDRESS:PORT, e.g. 127.0.0.1:8443, "
                              "0.0.0.0:443 or [::1]:8443")
        host = match.group(1) or match.group(3)
        self.port = int(match.group(2) or match.group(4))
        if not 1 <= self.port <= 65535:
            raise DeployError(f"--listen {text}: the port must lie between 1 and 65535")
        try:
            self.ip = ipaddress.ip_address(host)
        except ValueError:
            if match.group(1) or not HOST_NAME.match(host):
                raise DeployError(f"--listen {text}: {host} is neither an IP address nor a "
                                  "host name") from None
            self.ip = None
        self.host = host

    @property
    def wildcard(self):
        return self.ip is not None and self.ip.is_unspecified

    def nginx(self):
        """The address as nginx's listen directive takes it."""
        return f"[{self.host}]:{self.port}" if self.ip and self.ip.version == 6 else \
            f"{self.host}:{self.port}"

    def probe_addresses(self):
        """Where a connection reaches the server once it listens."""
        if self.wildcard:
            loopback = "::1" if self.ip.version == 6 else "127.0.0.1"
            return [(socket.AF_INET6 if self.ip.version == 6 else socket.AF_INET,
                     (loopback, self.port))]
        try:
            found = socket.getaddrinfo(self.host, self.port, type=socket.SOCK_STREAM)
        except socket.gaierror as error:
            raise DeployError(f"--listen: {self.host} cannot be resolved ({error.strerror})") \
                from None
        return [(family, address) for family, _, _, _, address in found]


def host_in_url(host):
    return f"[{host}]" if ":" in host else host


def base_address(host, port, base_path):
    port_part = "" if port == 443 else f":{port}"
    return f"https://{host_in_url(host)}{port_part}{base_path}"


def checked_base_path(text):
    if not BASE_PATH.match(text) or any(name in (".", "..") for name in text.split("/")):
        raise DeployError(f'--base-path {text}: give a path that begins and ends with "/" and '
                          'holds only letters, digits and . _ ~ - between the slashes, e.g. '
                          '/game/ (or / for the root)')
    return text


def ipaddress_of(text):
    try:
        return ipaddress.ip_address(text)
    except ValueError:
        return None


def checked_host(text):
    try:
        return str(ipaddress.ip_address(text.strip("[]")))
    except ValueError:
        if not HOST_NAME.match(text):
            raise DeployError(f"--host {text}: give a host name (updates.example.com) or an IP "
                              "address") from None
        return text.lower()


def config_path(path, what, resolve=False):
    """The absolute path (with resolve, with every link followed), refused when nginx's or
    PHP-FPM's settings could not hold it; the check is of the path the settings will hold."""
    given = pathlib.Path(os.path.abspath(os.path.expanduser(path)))
    path = given.resolve() if resolve else given
    for shown in dict.fromkeys([given, path]):
        for characters, reader in PATH_SYNTAX:
            found = characters.search(str(shown))
            if found:
                raise DeployError(f"{what} {shown}: the settings of {reader} would read the "
                                  f"{found.group()!r} in this path as syntax; use a folder "
                                  f"whose path holds none of: {UNSAFE_PATH_SHOWN}")
    return path


def check_kind(path, what, folder):
    """Refuses a path that exists as the other kind: a file where a folder is expected, or the
    reverse."""
    if folder and path.exists() and not path.is_dir():
        raise DeployError(f"{what} {path}: this is a file; give a folder")
    if not folder and path.is_dir():
        raise DeployError(f"{what} {path}: this is a folder; give a file")


def is_inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def default_run_dir(published):
    """Beside the published folder: any account that reaches that folder reaches this one."""
    return published.parent / f"{published.name}.deploy-run"


def run_dir_of(args):
    if args.run_dir:
        run_dir = config_path(args.run_dir, "--run-dir")
        check_kind(run_dir, "--run-dir", folder=True)
        return run_dir
    if getattr(args, "published", None):
        return default_run_dir(config_path(args.published, "--published", resolve=True))
    raise DeployError("give --run-dir DIR (the run folder that start printed) or --published DIR")


# The lock of the run folder, held until the process ends (its descriptor is never inherited by
# the servers it starts: Python opens every file close-on-exec).
held_lock = None


def lock_run_dir(run_dir, command):
    """Takes the run folder's lock for the rest of this process, or refuses at once when another
    deploy.py start, stop or sync holds it: two at once on one folder would start two sets of
    servers on one port, or stop what the other is starting."""
    global held_lock
    path = run_dir / LOCK_FILE
    try:
        # No link is followed and no pipe waited on: the lock file is a plain file of its own.
        descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK |
                             os.O_CLOEXEC, 0o644)
    except OSError as error:
        raise DeployError(f"cannot open the lock file {path} ({error.strerror})") from None
    if not stat.S_ISREG(os.fstat(descriptor).st_mode):
        os.close(descriptor)
        raise DeployError(f"{path} is not a plain file: remove it")
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        holder = os.pread(descriptor, 200, 0).decode(errors="replace").split()
        os.close(descriptor)
        named = ""
        if len(holder) == 2 and holder[1].isdigit() and process_alive(int(holder[1])):
            named = f" ({holder[0]}, pid {holder[1]})"
        raise DeployError(f"{run_dir} is in use by another deploy.py{named}: try again when it "
                          "has finished") from None
    os.ftruncate(descriptor, 0)
    os.pwrite(descriptor, f"{command} {os.getpid()}\n".encode(), 0)
    held_lock = descriptor


# ---------------------------------------------------------------------------------------------
# Programs and accounts


def find_program(names):
    search = os.environ.get("PATH", "").split(os.pathsep) + list(SYSTEM_PROGRAM_DIRS)
    for name in names:
        found = shutil.which(name, path=os.pathsep.join(search))
        if found:
            return found
    return None


def find_php_fpm():
    versioned = []
    for folder in SYSTEM_PROGRAM_DIRS:
        versioned += glob.glob(os.path.join(folder, "php-fpm[0-9]*"))

    def version(path):
        return tuple(int(part) for part in re.findall(r"\d+", os.path.basename(path)))

    newest_first = sorted(versioned, key=version, reverse=True)
    return find_program(["php-fpm", *newest_first])


def required_programs(self_signed):
    nginx = find_program(["nginx"])
    if not nginx:
        raise DeployError("nginx is not installed: install the package nginx "
                          "(apt-get install nginx)")
    php_fpm = find_php_fpm()
    if not php_fpm:
        raise DeployError("php-fpm is not installed: install the package php-fpm "
                          "(apt-get install php-fpm)")
    modules = subprocess.run([php_fpm, "-m"], capture_output=True, text=True).stdout.split()
    if "bz2" not in modules:
        raise DeployError(f"{php_fpm} has no bz2 extension, which download.php needs: install "
                          "the package php-bz2 (apt-get install php-bz2)")
    if self_signed and not find_program(["openssl"]):
        raise DeployError("openssl is not installed, which --self-signed needs: install the "
                          "package openssl (apt-get install openssl)")
    return nginx, php_fpm


def worker_account(requested):
    """The account both servers' workers run as: the caller's own unless started as root."""
    if os.geteuid() != 0:
        own = pwd.getpwuid(os.geteuid())
        if requested and requested != own.pw_name:
            raise DeployError(f"--user {requested}: only root can run the servers as another "
                              "account")
        return own
    names = [requested] if requested else list(WORKER_ACCOUNTS)
    for name in names:
        try:
            return pwd.getpwnam(name)
        except KeyError:
            pass
    if requested:
        raise DeployError(f"--user {requested}: there is no such account")
    return pwd.getpwuid(0)


def first_denied(account, needs):
    """The first (path, mode) of needs that the account may not use, or None: checked in a
    child process that runs as the account, so that groups and ACLs count as for the servers."""
    if account.pw_uid == os.geteuid():
        return next(((path, mode) for path, mode in needs if not os.access(path, mode)), None)
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        status = 0
        try:
            os.close(read_end)
            os.initgroups(account.pw_name, account.pw_gid)
            os.setgid(account.pw_gid)
            os.setuid(account.pw_uid)
            denied = [i for i, (path, mode) in enumerate(needs) if not os.access(path, mode)]
            os.write(write_end, str(denied[0] if denied else -1).encode())
        except BaseException:
            status = 1
        finally:
            os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as reader:
        answer = reader.read().decode()
    os.waitpid(child, 0)
    if not answer:
        raise DeployError(f"cannot check what the account {account.pw_name} may read: choose "
                          "another with --user")
    index = int(answer)
    return None if index < 0 else needs[index]


def check_worker_access(account, published, run_dir):
    needs = [(published, os.R_OK | os.X_OK), (published / "files.xml", os.R_OK),
             (SCRIPT, os.R_OK), (run_dir, os.X_OK)]
    denied = first_denied(account, needs)
    if denied:
        path, mode = denied
        what = "enter" if mode == os.X_OK else "read"
        raise DeployError(f"the servers' account {account.pw_name} cannot {what} {path}: let it "
                          "(e.g. chmod o+rx on each folder of the path) or choose another "
                          "account with --user")


# ---------------------------------------------------------------------------------------------
# Certificates


def openssl(*args, cwd):
    result = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        lines = [line for line in result.stderr.splitlines() if line.strip()]
        raise DeployError(f"openssl {args[0]} failed: {lines[-1] if lines else 'no message'}")
    return result.stdout


def subject_alt_names(host, listen):
    """The SANs of the server certificate: the host players use and a concrete listen IP."""
    entries = []
    for name in [host] + ([listen.host] if listen.ip and not listen.wildcard else []):
        try:
            entry = f"IP:{ipaddress.ip_address(name)}"
        except ValueError:
            entry = f"DNS:{name}"
        if entry not in entries:
            entries.append(entry)
    return entries


def certificate_fits(folder, wanted_names):
    """Whether server.pem exists, is signed by cacert.pem, covers the names and lasts."""
    cert, key, ca = folder / "server.pem", folder / "server.key", folder / "cacert.pem"
    if not (cert.is_file() and key.is_file() and ca.is_file()):
        return False
    checks = [["verify", "-CAfile", str(ca), str(cert)],
              ["x509", "-in", str(cert), "-noout", "-checkend", str(RENEW_SECONDS)]]
    for check in checks:
        if subprocess.run(["openssl", *check], capture_output=True).returncode != 0:
            return False
    shown = subprocess.run(["openssl", "x509", "-in", str(cert), "-noout", "-ext",
                            "subjectAltName"], capture_output=True, text=True).stdout
    present = set()
    for entry in ",".join(shown.splitlines()[1:]).split(","):
        kind, _, value = entry.strip().partition(":")
        if kind == "IP Address":  # shown in full, e.g. 0:0:0:0:0:0:0:1 for ::1
            present.add(f"IP:{ipaddress.ip_address(value)}")
        elif kind == "DNS":
            present.add(f"DNS:{value.lower()}")
    return all(name in present for name in wanted_names)


def owner_only(*paths):
    for path in paths:
        os.chmod(path, 0o600)


def make_authority(folder):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "cacert.pem",
            "-days", str(CA_DAYS), "-subj", f"/CN=Update server CA {secrets.token_hex(4)}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    owner_only(folder / "ca.key")
    os.chmod(folder / "cacert.pem", 0o644)


def make_server_certificate(folder, names):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    with tempfile.TemporaryDirectory(dir=folder, prefix=".making-") as work:
        work = pathlib.Path(work)
        (work / "server.ext").write_text(
            "basicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\n"
            f"subjectAltName={','.join(names)}\n")
        common_name = names[0].split(":", 1)[1]
        openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr",
                "-subj", f"/CN={common_name}", cwd=work)
        owner_only(work / "server.key")
        openssl("x509", "-req", "-in", "server.csr", "-CA", str(folder / "cacert.pem"),
                "-CAkey", str(folder / "ca.key"), "-set_serial",
                str(secrets.randbits(63) + 1), "-days", str(SERVER_DAYS),
                "-extfile", "server.ext", "-out", "server.pem", cwd=work)
        os.chmod(work / "server.pem", 0o644)
        os.replace(work / "server.key", folder / "server.key")
        os.replace(work / "server.pem", folder / "server.pem")


def self_signed(folder, names):
    """The certificate files in folder, made when missing or when they no longer fit: a
    private authority (cacert.pem, ca.key) made once, and a server pair signed by it."""
    folder.mkdir(parents=True, exist_ok=True)
    old_mask = os.umask(0o077)
    try:
        made_authority = False
        if not (folder / "cacert.pem").is_file():
            make_authority(folder)
            made_authority = True
        if made_authority or not certificate_fits(folder, names):
            if not (folder / "ca.key").is_file():
                raise DeployError(f"{folder}/ca.key is missing, so no server certificate for "
                                  f"{', '.join(names)} can be signed: move the folder's files "
                                  "away to make a new authority")
            make_server_certificate(folder, names)
        owner_only(folder / "ca.key", folder / "server.key")
    finally:
        os.umask(old_mask)
    return folder / "server.pem", folder / "server.key", folder / "cacert.pem"


# ---------------------------------------------------------------------------------------------
# Processes


def process_alive(pid):
    """Whether the process exists and has not ended (a zombie has)."""
    try:
        line = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return line.rsplit(")", 1)[1].split()[0] != "Z"


def executable(pid):
    """The program the process runs (/proc/PID/exe), or None when it cannot be seen. A program
    replaced on disk since it started (a package upgrade) still counts as the one at its path."""
    try:
        return os.readlink(f"/proc/{pid}/exe").removesuffix(" (deleted)")
    except OSError:
        return None


def arguments(pid):
    """The process's command line as its arguments (empty when it cannot be read)."""
    try:
        raw = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return []
    return [part.decode(errors="surrogateescape") for part in raw.rstrip(b"\0").split(b"\0")]


def children_of(pid):
    found = []
    for entry in glob.glob("/proc/[0-9]*/stat"):
        try:
            fields = pathlib.Path(entry).read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry.split("/")[2]))
    return found


def option_value(argv, option):
    """The argument after option when option appears exactly once (haproxy, for one, reads
    every -f it is given), else None."""
    places = [i for i, argument in enumerate(argv[:-1]) if argument == option]
    return argv[places[0] + 1] if len(places) == 1 and argv.count(option) == 1 else None


def nginx_config(argv):
    """The -c of an nginx master. Once running, the master calls itself "nginx: master process"
    followed by its command line with spaces between the arguments (the paths deploy gives it
    hold none: config_path refuses them)."""
    title = "nginx: master process "
    if len(argv) == 1 and argv[0].startswith(title):
        argv = argv[0][len(title):].split(" ")
    return option_value(argv, "-c")


def fpm_config(argv):
    """The -y of a PHP-FPM master, which once running calls itself "php-fpm: master process
    (CONFIG)"."""
    if len(argv) == 1:
        titled = re.fullmatch(r"php-fpm: master process \((.*)\)", argv[0])
        return titled.group(1) if titled else None
    return option_value(argv, "-y")


def program_files(names):
    """The real paths of every program of these names (or shell patterns) that deploy could
    find: the PATH and the system folders, as find_program searches."""
    search = os.environ.get("PATH", "").split(os.pathsep) + list(SYSTEM_PROGRAM_DIRS)
    found = set()
    for folder in filter(None, search):
        for name in names:
            for path in glob.glob(os.path.join(glob.escape(folder), name)):
                if os.path.isfile(path) and os.access(path, os.X_OK):
                    found.add(os.path.realpath(path))
    return found


class Program:
    """What a server's processes are: one of these executables, with the configuration file it
    was given (read from its command line), or, for the processes a master forks (which carry
    no configuration argument), one of the run folder's files held open: marks names them, each
    a file the server opens (by its path) or a unix socket it listens on."""

    def __init__(self, title, names, config_of, marks=(), config_name=None):
        self.title = title
        self.names = names
        self.config_of = config_of
        self.marks = marks
        self.config_name = config_name


PROGRAMS = {
    # Every worker keeps the error log that -e names open.
    "nginx": Program("nginx", ("nginx",), nginx_config, marks=("nginx-error.log",)),
    # Every pool worker keeps the pool's listening socket.
    "php-fpm": Program("PHP-FPM", ("php-fpm", "php-fpm[0-9]*"), fpm_config,
                       marks=("php-fpm.sock",)),
    "haproxy": Program("HAProxy", ("haproxy",), lambda argv: option_value(argv, "-f")),
    # The cache process is forked by the manager and keeps its command line.
    "varnish": Program("Varnish", ("varnishd",), lambda argv: option_value(argv, "-f")),
    # The edge's access log: the file it writes is its configuration.
    "varnishncsa": Program("varnishncsa", ("varnishncsa",), lambda argv: option_value(argv, "-w"),
                           config_name="edge-access.log"),
}


def unix_socket_inodes(paths):
    """The inodes of the unix sockets bound at these paths (/proc/net/unix), as the links of
    /proc/PID/fd show them: socket:[INODE]. A socket whose file was removed still shows its
    path there, under the name it was bound by, which may reach the folder through a link."""
    wanted, found = {os.path.realpath(path) for path in paths}, set()
    try:
        lines = pathlib.Path("/proc/net/unix").read_text(errors="surrogateescape").splitlines()
    except OSError:
        return found
    for line in lines[1:]:
        fields = line.split(None, 7)
        if len(fields) == 8 and fields[7].startswith("/") and (
                os.path.realpath(fields[7]) in wanted):
            found.add(f"socket:[{fields[6]}]")
    return found


def open_files(pid):
    """What the process holds open, as the links of /proc/PID/fd read (empty when they cannot
    be read)."""
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return set()
    held = set()
    for name in names:
        try:
            held.add(os.readlink(f"/proc/{pid}/fd/{name}"))
        except OSError:
            pass
    return held


def live_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


class Daemon:
    """One server of a run folder (nginx, php-fpm, haproxy or varnish), known by its pid file,
    its program and its configuration file in the run folder."""

    def __init__(self, name, run_dir):
        self.name = name
        self.program = PROGRAMS[name]
        self.run_dir = run_dir
        self.pid_file = run_dir / f"{name}.pid"
        self.config = run_dir / (self.program.config_name or f"{name}.conf")

    def named_pid(self):
        """The number in the pid file, or None."""
        try:
            return int(self.pid_file.read_text().strip())
        except (OSError, ValueError):
            return None

    def examine(self, pid=None):
        """(pid, None) when the pid file (or the pid given, read from it before) names this run
        folder's server; (None, None) when it names no live process; (None, WHY) when it names a
        live process that is something else, WHY saying what. A pid file left by a crash may
        name an unrelated process by now, and anyone who can write the run folder can write a
        pid file: the process counts as ours only when its executable is the program and its
        own configuration argument is exactly this run folder's file."""
        pid = self.named_pid() if pid is None else pid
        if pid is None or pid <= 0 or not process_alive(pid):
            return None, None
        program = executable(pid)
        if program is None:
            return None, (f"pid {pid}, whose program cannot be seen (run this as the account "
                          "that started the servers)")
        if program not in program_files(self.program.names):
            return None, f"pid {pid}, which is {program}, not {self.program.title}"
        config = self.program.config_of(arguments(pid))
        if not self.is_own_config(config):
            given = f"the configuration {config}" if config else "no single configuration file"
            return None, (f"pid {pid}, {self.program.title} with {given}, not {self.config}")
        return pid, None

    def is_own_config(self, config):
        """Whether a process's configuration argument is this run folder's file, named as it
        was given or through other links to the same folder (start and stop may name the run
        folder differently)."""
        if config is None:
            return False
        return config == str(self.config) or (
            os.path.isabs(config) and os.path.realpath(config) == os.path.realpath(self.config))

    def pid(self):
        """The master's pid when this run folder's server runs, else None."""
        return self.examine()[0]

    def belongs(self, pid, programs, marks):
        """Whether the process is one of this run folder's server's: its executable is the
        program, and either its own configuration argument is exactly this run folder's file
        or it holds one of the run folder's marks open (a worker)."""
        if not process_alive(pid) or executable(pid) not in programs:
            return False
        if self.is_own_config(self.program.config_of(arguments(pid))):
            return True
        return bool(marks and not marks.isdisjoint(open_files(pid)))

    def members(self):
        """Every live process of this run folder's server, its master's workers included, even
        after the master has ended (they then keep its port)."""
        programs = program_files(self.program.names)
        marks = self.marks()
        return sorted(pid for pid in live_pids()
                      if pid != os.getpid() and self.belongs(pid, programs, marks))

    def marks(self):
        """The run folder's files that its server's processes hold open, under the name the
        run folder was given by and its real one (a process's open file reads back with every
        link resolved), and the sockets bound in it under any name."""
        given = [self.run_dir / name for name in self.program.marks]
        return ({str(path) for path in given} | {os.path.realpath(path) for path in given}
                | unix_socket_inodes(given))

    def send(self, number):
        """Signals the master when this run folder's server runs, through a pidfd opened before
        it is examined."""
        named = self.named_pid()
        try:
            pidfd = os.pidfd_open(named) if named and named > 0 else None
        except OSError:
            return
        if pidfd is None:
            return
        try:
            if self.examine(named)[0] is not None:
                signal.pidfd_send_signal(pidfd, number)
        except ProcessLookupError:
            pass
        finally:
            os.close(pidfd)

    def survey(self):
        """examine's (pid, why) and the run folder's processes of this server that its master
        does not hold: all of them when the master has ended."""
        pid, why = self.examine()
        workers = set(children_of(pid)) if pid is not None else set()
        return pid, why, [p for p in self.members() if p != pid and p not in workers]

    def stop(self):
        """Ends the master and every other process of this run folder's server. Returns
        (pid, None, others) for the master it ended and the other processes it ended besides
        its workers, (None, None, others) when no master ran (others: the processes a master
        that ended left behind), (None, WHY, others) when the pid file named another process,
        which is left alone. Every process is signalled through a pidfd opened before it is
        examined, so that a pid reused in between is never signalled."""
        named = self.named_pid()
        pidfds = {}

        def held(pid):
            if pid not in pidfds:
                try:
                    pidfds[pid] = os.pidfd_open(pid)
                except OSError:
                    pidfds[pid] = None
            return pidfds[pid]

        try:
            if named and named > 0:
                held(named)
            pid, why = self.examine(named)
            if pid is not None and pidfds.get(pid) is None:
                pid = None
            programs, marks = program_files(self.program.names), self.marks()
            candidates = [p for p in live_pids()
                          if p not in (pid, os.getpid()) and executable(p) in programs]
            for candidate in candidates:
                held(candidate)
            others = [p for p in candidates
                      if pidfds.get(p) is not None and self.belongs(p, programs, marks)]
            workers = set(children_of(pid)) if pid is not None else set()
            group = ([pid] if pid is not None else []) + others

            def send(members, number):
                for member in members:
                    try:
                        signal.pidfd_send_signal(pidfds[member], number)
                    except ProcessLookupError:
                        pass

            # A master ends its own workers; the processes no master holds are ended one by one.
            send([pid] if pid is not None else others, signal.SIGTERM)
            if pid is not None and not wait_until(lambda: not process_alive(pid), STOP_SECONDS):
                send([pid], signal.SIGKILL)
            if pid is not None:
                send([p for p in others if process_alive(p)], signal.SIGTERM)
            if not wait_until(lambda: not any(map(process_alive, group)), STOP_SECONDS):
                send([p for p in group if process_alive(p)], signal.SIGKILL)
                wait_until(lambda: not any(map(process_alive, group)), STOP_SECONDS)
            self.pid_file.unlink(missing_ok=True)
            return pid, why, [p for p in others if p not in workers]
        finally:
            for pidfd in pidfds.values():
                if pidfd is not None:
                    os.close(pidfd)


def pid_list(pids):
    return f"pid{'s' if len(pids) > 1 else ''} {' '.join(map(str, pids))}"


def report_stopped(name, pid, why, others=()):
    """stop's one line about one server."""
    if pid:
        line = f"{name}: stopped (pid {pid})"
    elif why:
        line = f"{name}: not running; the pid file names {why}: left it alone"
    elif not others:
        return f"{name}: was not running"
    else:
        return (f"{name}: its master had ended; stopped the {len(others)} processes of this run "
                f"folder it left ({pid_list(others)})")
    if others:
        line += f"; also stopped {len(others)} more of this run folder ({pid_list(others)})"
    return line


def report_status(name, pid, why, others=()):
    """status's one line about one server."""
    if pid:
        return f"{name}: running (pid {pid})"
    line = f"{name}: not running" + (f" (the pid file names {why})" if why else "")
    if others:
        line += (f"; {len(others)} processes of this run folder are left ({pid_list(others)}) "
                 "and may hold its port: stop ends them")
    return line


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def daemons(run_dir):
    return [Daemon("nginx", run_dir), Daemon("php-fpm", run_dir)]


def last_error_line(*logs):
    """The last line of the logs that reports a failure, for a one-line message."""
    for log in logs:
        try:
            lines = pathlib.Path(log).read_text(errors="replace").splitlines()
        except OSError:
            continue
        for line in reversed(lines):
            if re.search(r"\[(emerg|alert|crit|error)\]|ERROR|ALERT", line):
                return re.sub(r"^\S+ \S+ |^\[[^\]]*\] ", "", line.strip())
    return "no message in the logs"


def run_daemon(command, output, daemon, logs):
    with open(output, "wb") as out:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT)
    if result.returncode != 0 or not wait_until(lambda: daemon.pid() is not None,
                                                STARTUP_SECONDS):
        raise DeployError(f"{daemon.name} did not start: {last_error_line(output, *logs)} "
                          f"(logs in {output.parent})")


# ---------------------------------------------------------------------------------------------
# Commands


def fill_template(name, values, target):
    text = (SERVER_DIR / name).read_text()
    for key, value in values.items():
        text = text.replace("{{" + key + "}}", str(value))
    if "{{" in text:
        raise DeployError(f"{name}: a placeholder was left unfilled")
    target.write_text(text)


def check_published(published):
    check_kind(published, "--published", folder=True)
    if not published.is_dir():
        raise DeployError(f"--published {published}: no such folder")
    if not (published / "files.xml").is_file():
        raise DeployError(f"--published {published}: the folder holds no files.xml (give the "
                          "output folder of publish)")


def check_port_free(listen):
    if listen.wildcard:
        family = socket.AF_INET6 if listen.ip.version == 6 else socket.AF_INET
        addresses = [(family, (listen.host, listen.port))]
    else:
        addresses = listen.probe_addresses()
    for family, address in addresses:
        with socket.socket(family, socket.SOCK_STREAM) as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind(address)
            except PermissionError:
                raise DeployError(f"--listen {listen.nginx()}: ports below 1024 need root") \
                    from None
            except OSError as error:
                reason = "is already in use" if error.errno == 98 else \
                    f"cannot be used ({error.strerror})"
                raise DeployError(f"--listen {listen.nginx()}: the address {reason}") from None


def check_certificate_options(args):
    if args.self_signed and (args.cert or args.key):
        raise DeployError("give either --self-signed DIR or --cert FILE --key FILE, not both")
    if args.cert and not args.key:
        raise DeployError("--cert needs --key FILE, the certificate's private key")
    if args.key and not args.cert:
        raise DeployError("--key needs --cert FILE, the certificate it belongs to")
    if not (args.cert or args.self_signed):
        raise DeployError("give --cert FILE --key FILE (your certificate) or --self-signed DIR")


def certificate_files(args, listen, host, published):
    if args.self_signed:
        folder = config_path(args.self_signed, "--self-signed")
        check_kind(folder, "--self-signed", folder=True)
        if is_inside(folder, published):
            raise DeployError(f"--self-signed {folder}: keep the keys out of the published "
                              "folder")
        names = subject_alt_names(host, listen)
        if args.origins > 1:  # the balancer checks the origins by a name of their own
            names.append(f"DNS:{cluster.ORIGINS_NAME}")
        return self_signed(folder, names)
    return own_certificate(args)


def own_certificate(args):
    """--cert and --key, refused unless both are readable PEM files and the key is the one
    the certificate's public key belongs to (of any key type): nginx would start with a
    mismatched pair only when the key's type differs, and then fail every handshake."""
    cert, key = config_path(args.cert, "--cert"), config_path(args.key, "--key")
    for what, path in (("--cert", cert), ("--key", key)):
        check_kind(path, what, folder=False)
        if not os.access(path, os.R_OK) or not path.is_file():
            raise DeployError(f"{what} {path}: no such readable file")
    if not find_program(["openssl"]):
        raise DeployError("openssl is not installed, which checks --cert and --key: install "
                          "the package openssl (apt-get install openssl)")
    public = {}
    for what, path, command in (("--cert", cert, ["x509", "-noout", "-pubkey", "-in"]),
                                ("--key", key, ["pkey", "-pubout", "-passin", "pass:", "-in"])):
        shown = subprocess.run(["openssl", *command, str(path)], capture_output=True,
                               stdin=subprocess.DEVNULL)
        if shown.returncode != 0 or not shown.stdout.strip():
            kind = "certificate" if what == "--cert" else "unencrypted private key"
            raise DeployError(f"{what} {path}: not a PEM {kind} that openssl can read")
        public[what] = shown.stdout.strip()
    if public["--cert"] != public["--key"]:
        raise DeployError(f"--key {key} is not the private key of --cert {cert}: give the key "
                          "the certificate was made for")
    return cert, key, None


class Origin:
    """What one nginx + PHP-FPM pair serves with: where, under which path, with which
    certificate, as which account and with which programs."""

    def __init__(self, listen, base_path, cert, key, account, nginx, php_fpm):
        self.listen = listen
        self.base_path = base_path
        self.cert = cert
        self.key = key
        self.account = account
        self.nginx = nginx
        self.php_fpm = php_fpm

    def serve(self, published, run_dir, listen=None):
        """Fills both templates into run_dir and starts PHP-FPM, then nginx; stops both again
        when either fails."""
        listen = listen or self.listen
        values = {
            "LISTEN": listen.nginx(), "BASE_PATH": self.base_path, "FILES_DIR": published,
            "SCRIPT": SCRIPT, "FPM_SOCKET": run_dir / "php-fpm.sock", "CERT": self.cert,
            "KEY": self.key, "RUN_DIR": run_dir, "USER": self.account.pw_name,
            "GROUP": grp.getgrgid(self.account.pw_gid).gr_name,
        }
        nginx_daemon, fpm_daemon = daemons(run_dir)
        fill_template("php-fpm.conf.template", values, fpm_daemon.config)
        fill_template("nginx.conf.template", values, nginx_daemon.config)
        (run_dir / "php-fpm.sock").unlink(missing_ok=True)
        try:
            run_daemon([self.php_fpm, "-D", "-y", str(fpm_daemon.config),
                        *(["-R"] if self.account.pw_uid == 0 else [])],
                       run_dir / "php-fpm.out", fpm_daemon, [run_dir / "php-fpm.log"])
            if not wait_until((run_dir / "php-fpm.sock").exists, STARTUP_SECONDS):
                raise DeployError("php-fpm made no socket: "
                                  f"{last_error_line(run_dir / 'php-fpm.log')}")
            run_daemon([self.nginx, "-p", f"{run_dir}/", "-e", str(run_dir / "nginx-error.log"),
                        "-c", str(nginx_daemon.config)],
                       run_dir / "nginx.out", nginx_daemon, [run_dir / "nginx-error.log"])
            if not wait_until(lambda: answers(listen), STARTUP_SECONDS):
                raise DeployError(f"nginx does not answer on {listen.nginx()}: "
                                  f"{last_error_line(run_dir / 'nginx-error.log')}")
        except BaseException:
            for daemon in daemons(run_dir):
                daemon.stop()
            raise


def start(args):
    listen = Listen(args.listen)
    base_path = checked_base_path(args.base_path)
    host = checked_host(args.host) if args.host else listen.host
    if not args.host and listen.wildcard:
        raise DeployError(f"--listen {listen.nginx()} listens on every address: give --host "
                          "NAME, the name or address players reach")
    check_certificate_options(args)
    if args.origins > 1 and not args.self_signed and ipaddress_of(host):
        raise DeployError("--origins with your own certificate needs --host NAME, the DNS name "
                          "the certificate carries (the balancer checks the origins by name)")
    published = config_path(args.published, "--published", resolve=True)
    check_published(published)
    run_dir = run_dir_of(args)
    if is_inside(run_dir, published):
        raise DeployError(f"--run-dir {run_dir}: keep the run folder out of the published "
                          "folder")
    config_path(SCRIPT, "download.php")
    if args.self_signed:
        check_kind(config_path(args.self_signed, "--self-signed"), "--self-signed", folder=True)
    else:
        own_certificate(args)
    check_layout(run_dir, args.origins)
    try:
        run_dir.mkdir(parents=True, exist_ok=True)
        os.chmod(run_dir, 0o755)
    except OSError as error:
        raise DeployError(f"cannot make the run folder {run_dir} ({error.strerror}): choose "
                          "one with --run-dir") from None
    lock_run_dir(run_dir, "start")
    running = [d.name for d in daemons(run_dir) if d.pid() is not None or d.members()]
    previous = read_state(run_dir) if (run_dir / STATE_FILE).is_file() else {}
    if previous.get("layout") == "cluster":
        running += [name for name, daemon in cluster.every_daemon(sys.modules[__name__], previous)
                    if daemon.pid() is not None or daemon.members()]
    if running:
        raise DeployError(f"{' and '.join(running)} already run from {run_dir}: stop them "
                          f"first with: {sys.argv[0]} stop --run-dir {run_dir}")
    nginx, php_fpm = required_programs(bool(args.self_signed))
    account = worker_account(args.user)
    check_port_free(listen)
    cert, key, cacert = certificate_files(args, listen, host, published)
    check_worker_access(account, published, run_dir)
    address = base_address(host, listen.port, base_path)
    if args.origins > 1:
        return cluster.start(sys.modules[__name__], args,
                             Origin(listen, base_path, cert, key, account, nginx, php_fpm),
                             published, run_dir, address, cacert)
    state = {"base_address": address, "published": str(published), "listen": listen.nginx(),
             "cacert": str(cacert) if cacert else None, "log_mib": args.log_size}
    rotate_logs([run_dir / "nginx-access.log"], args.log_size * 2**20)
    (run_dir / STATE_FILE).write_text(json.dumps(state, indent=2) + "\n")
    Origin(listen, base_path, cert, key, account, nginx, php_fpm).serve(published, run_dir)

    print(f"Serving {published} at {address}")
    print(f"  servers' account: {account.pw_name}; run folder (settings, logs, pid files): "
          f"{run_dir}")
    print(f"  stop with: {sys.argv[0]} stop --run-dir {run_dir}")
    if cacert:
        print(f"  certificate authority: {cacert}")
        print("  Ship that file as cacert.pem beside launcher.exe on every player's machine: "
              "the launcher trusts this server only through it.")
    return 0


# Files that only a start without --origins leaves in its run folder, and the folders that only
# a start with --origins does.
SINGLE_FILES = ("nginx.conf", "php-fpm.conf", "nginx.pid", "php-fpm.pid", "nginx-access.log")


def check_layout(run_dir, origins):
    """Refuses a run folder that holds another layout's files: a start would mix its own with
    them (and stop would not know the others)."""
    if not run_dir.is_dir():
        return
    single = [name for name in SINGLE_FILES if (run_dir / name).exists()]
    layered = sorted(path.name for path in run_dir.glob("origin-*") if path.is_dir())
    layered += ["edge"] if (run_dir / "edge").is_dir() else []
    if origins == 1:
        found, what = layered, "a start with --origins"
    else:
        wanted = {f"origin-{n}" for n in range(1, origins + 1)}
        extra = [name for name in layered if name != "edge" and name not in wanted]
        found = single or extra
        what = "a start without --origins" if single else "a start with more --origins"
    if found:
        raise DeployError(f"--run-dir {run_dir} holds the files of {what} "
                          f"({', '.join(found)}): give another --run-dir, or remove them")


def rotate_logs(logs, limit, kept=None):
    """Renames each log larger than limit bytes to LOG.1 (LOG.1 to LOG.2 and so on, the oldest
    beyond kept removed); the logs it renamed. The server writing one must then open it anew."""
    kept = kept or LOGS_KEPT
    rotated = []
    for log in map(pathlib.Path, logs):
        try:
            if log.stat().st_size <= limit:
                continue
        except FileNotFoundError:
            continue
        pathlib.Path(f"{log}.{kept}").unlink(missing_ok=True)
        for n in range(kept - 1, 0, -1):
            older = pathlib.Path(f"{log}.{n}")
            if older.exists():
                older.rename(f"{log}.{n + 1}")
        log.rename(f"{log}.1")
        rotated.append(log)
    return rotated


def log_note(state):
    return (f"rotated at start{', sync' if state.get('layout') == 'cluster' else ''} and by "
            f"deploy.py rotate beyond {state.get('log_mib', LOG_MIB)} MiB, {LOGS_KEPT} kept")


def answers(listen):
    for family, address in listen.probe_addresses():
        try:
            with socket.socket(family, socket.SOCK_STREAM) as probe:
                probe.settimeout(1)
                probe.connect(address)
                return True
        except OSError:
            pass
    return False


def read_state(run_dir):
    try:
        return json.loads((run_dir / STATE_FILE).read_text())
    except (OSError, ValueError):
        raise DeployError(f"{run_dir} holds no deployment ({STATE_FILE} is missing): give the "
                          "--run-dir that start printed") from None


def status(args):
    run_dir = run_dir_of(args)
    state = read_state(run_dir)
    if state.get("layout") == "cluster":
        return cluster.status(sys.modules[__name__], state)
    print(f"base address: {state['base_address']}")
    all_run = True
    for daemon in daemons(run_dir):
        pid, why, others = daemon.survey()
        all_run = all_run and pid is not None and not others
        print(one_line(report_status(daemon.name, pid, why, others)))
    print(f"access log: {run_dir / 'nginx-access.log'} ({log_note(state)})")
    if state.get("cacert"):
        print(f"certificate authority (cacert.pem for the players): {state['cacert']}")
    return 0 if all_run else EXIT_NOT_RUNNING


def locked_state(run_dir, command):
    """The run folder's deployment, read again once its lock is held."""
    read_state(run_dir)
    lock_run_dir(run_dir, command)
    return read_state(run_dir)


def stop(args):
    run_dir = run_dir_of(args)
    state = locked_state(run_dir, "stop")
    if state.get("layout") == "cluster":
        return cluster.stop(sys.modules[__name__], state)
    for daemon in daemons(run_dir):
        print(one_line(report_stopped(daemon.name, *daemon.stop())))
    return 0


def sync(args):
    run_dir = run_dir_of(args)
    state = locked_state(run_dir, "sync")
    if state.get("layout") != "cluster":
        raise DeployError(f"{run_dir} serves the published folder itself: sync is for a start "
                          "with --origins")
    return cluster.sync(sys.modules[__name__], state)


def rotate(args):
    """Renames the access logs beyond the run's --log-size and has their servers open them
    anew, while they run: for a cron job or the timer that service writes."""
    run_dir = run_dir_of(args)
    state = locked_state(run_dir, "rotate")
    limit = state.get("log_mib", LOG_MIB) * 2**20
    if state.get("layout") == "cluster":
        rotated = rotate_logs(cluster.access_logs(state), limit)
        cluster.reopen(sys.modules[__name__], state, rotated)
    else:
        rotated = rotate_logs([run_dir / "nginx-access.log"], limit)
        if rotated:
            Daemon("nginx", run_dir).send(signal.SIGUSR1)
    for log in rotated:
        print(f"rotated {log} (the previous ones are {log}.1 to {log}.{LOGS_KEPT})")
    if not rotated:
        print(f"no access log is beyond {state.get('log_mib', LOG_MIB)} MiB")
    return 0


def systemd_word(word):
    """One word of a unit's command line: % is systemd's specifier sign, doubled to stay itself
    (config_path already refuses spaces, quotes, $, ; and backslashes)."""
    return str(word).replace("%", "%%")


def service(args):
    """Writes UNIT-DIR/NAME.service, which runs this deploy.py's start (with the options given
    here, every path absolute) and stop as one oneshot unit that stays active while the servers
    run. It is not installed: that is the operator's step, as root."""
    unit_dir = config_path(args.unit_dir, "--unit-dir")
    check_kind(unit_dir, "--unit-dir", folder=True)
    if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9_.@-]{0,200}", args.name):
        raise DeployError(f"--name {args.name}: give letters, digits and _ . @ - only")
    Listen(args.listen)
    checked_base_path(args.base_path)
    if args.host:
        checked_host(args.host)
    check_certificate_options(args)
    published = config_path(args.published, "--published", resolve=True)
    check_published(published)
    run_dir = run_dir_of(args)
    options = ["--published", published, "--listen", args.listen, "--base-path", args.base_path,
               "--run-dir", run_dir, "--log-size", args.log_size, "--origins", args.origins]
    if args.host:
        options += ["--host", args.host]
    if args.user:
        options += ["--user", args.user]
    if args.self_signed:
        folder = config_path(args.self_signed, "--self-signed")
        check_kind(folder, "--self-signed", folder=True)
        options += ["--self-signed", folder]
    else:
        options += ["--cert", config_path(args.cert, "--cert"),
                    "--key", config_path(args.key, "--key")]
    script = config_path(pathlib.Path(__file__).resolve(), "deploy.py")

    def command(*words):
        return " ".join(map(systemd_word, ["/usr/bin/python3", script, *words]))

    unit = (
        "[Unit]\n"
        f"Description=Update server for {systemd_word(published)}\n"
        "Wants=network-online.target\n"
        "After=network-online.target\n"
        "\n"
        "[Service]\n"
        "# deploy.py starts the servers in the background and returns; they stay in this unit.\n"
        "Type=oneshot\n"
        "RemainAfterExit=yes\n"
        f"ExecStart={command('start', *options)}\n"
        f"ExecStop={command('stop', '--run-dir', run_dir)}\n"
        f"TimeoutSec={STARTUP_SECONDS * 4 + STOP_SECONDS * 2}\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n")
    # The access logs grow while the servers run: the timer rotates them every hour.
    rotation = (
        "[Unit]\n"
        f"Description=Rotate the access logs of {args.name}.service\n"
        "\n"
        "[Service]\n"
        "Type=oneshot\n"
        f"ExecStart={command('rotate', '--run-dir', run_dir)}\n")
    timer = (
        "[Unit]\n"
        f"Description=Rotate the access logs of {args.name}.service every hour\n"
        "\n"
        "[Timer]\n"
        "OnCalendar=hourly\n"
        "\n"
        "[Install]\n"
        "WantedBy=timers.target\n")
    unit_dir.mkdir(parents=True, exist_ok=True)
    written = [unit_dir / f"{args.name}.service", unit_dir / f"{args.name}-logs.service",
               unit_dir / f"{args.name}-logs.timer"]
    for target, text in zip(written, (unit, rotation, timer)):
        target.write_text(text)
    print(f"Wrote {', '.join(map(str, written))} (not installed). To start the servers at boot "
          "and rotate their access logs every hour, as root:")
    print(f"  cp {' '.join(map(str, written))} /etc/systemd/system/ && systemctl daemon-reload "
          f"&& systemctl enable --now {args.name}.service {args.name}-logs.timer")
    return 0


# ---------------------------------------------------------------------------------------------
# Command line


class Parser(argparse.ArgumentParser):
    """argparse that reports bad input in one line and exits with 1."""

    def error(self, message):
        raise DeployError(f"{message} (see {self.prog} --help)")


def start_options(parser):
    parser.add_argument("--published", required=True, metavar="DIR",
                       help="the folder publish wrote (files.xml and the .bz2 streams)")
    parser.add_argument("--listen", default="127.0.0.1:8443", metavar="ADDR:PORT",
                       help="where nginx listens (default %(default)s; 0.0.0.0:443 for every "
                            "address, then give --host)")
    parser.add_argument("--base-path", default="/", metavar="PATH",
                       help='the path of the base address, e.g. /game/ for '
                            'https://HOST/game/ (default "/")')
    parser.add_argument("--host", metavar="NAME",
                       help="the name or IP address players reach, for the base address and "
                            "the self-signed certificate (default: the --listen address)")
    parser.add_argument("--cert", metavar="FILE", help="the server's certificate chain (PEM)")
    parser.add_argument("--key", metavar="FILE", help="the certificate's private key (PEM)")
    parser.add_argument("--self-signed", metavar="DIR",
                       help="make (once) a private authority and a server certificate in DIR: "
                            "DIR/cacert.pem goes beside launcher.exe on players' machines")
    parser.add_argument("--run-dir", metavar="DIR",
                       help="the folder for the filled settings, logs, pid files and socket "
                            "(default: PUBLISHED.deploy-run beside the published folder)")
    parser.add_argument("--user", metavar="NAME",
                       help="when started as root, the account of the workers (default: "
                            f"{' or '.join(WORKER_ACCOUNTS)}, root only when neither exists)")
    parser.add_argument("--log-size", type=int, default=LOG_MIB, metavar="MIB",
                       choices=range(1, 100_001),
                       help="rename an access log beyond MIB mebibytes at start, sync and "
                            f"rotate, {LOGS_KEPT} kept (default %(default)s)")
    parser.add_argument("--origins", type=int, default=1, choices=range(1, 17), metavar="N",
                       help="serve through N origins (copies of the published folder, each "
                            "nginx + PHP-FPM) behind HAProxy and a Varnish edge cache "
                            "(default 1: nginx serves the folder itself)")


def parser():
    top = Parser(prog=os.path.basename(sys.argv[0]), description=__doc__.split("\n\n")[0],
                 formatter_class=argparse.RawDescriptionHelpFormatter,
                 epilog="status exits with 0 when both servers run and 3 when either does not.")
    commands = top.add_subparsers(dest="command", required=True, parser_class=Parser)
    begin = commands.add_parser(
        "start", help="fill the templates and start PHP-FPM and nginx in the background",
        description="Fill the templates into the run folder, start PHP-FPM and nginx in the "
                    "background and print the base address.")
    start_options(begin)
    unit = commands.add_parser(
        "service", help="write a systemd unit that runs start at boot and stop at shutdown",
        description="Write UNIT-DIR/NAME.service, a systemd unit that runs this deploy.py's "
                    "start with the options given here and its stop; it is not installed.")
    unit.add_argument("--unit-dir", required=True, metavar="DIR",
                      help="the folder to write the unit file to")
    unit.add_argument("--name", default="update-server", metavar="NAME",
                      help="the unit's name (default %(default)s)")
    start_options(unit)
    for name, text in (("status", "say whether the servers run, and the base address"),
                       ("stop", "stop the servers"),
                       ("sync", "after a publish, bring the origins' copies up to date (with "
                                "--origins)"),
                       ("rotate", "rename the access logs beyond --log-size while the servers "
                                  "run (service's timer runs it every hour)")):
        command = commands.add_parser(name, help=text, description=text[0].upper() + text[1:])
        command.add_argument("--run-dir", metavar="DIR", help="the run folder start printed")
        command.add_argument("--published", metavar="DIR",
                             help="instead of --run-dir: the published folder of a start "
                                  "without --run-dir")
    return top


def main(argv):
    try:
        args = parser().parse_args(argv)
        return {"start": start, "status": status, "stop": stop, "sync": sync,
                "service": service, "rotate": rotate}[args.command](args)
    except DeployError as error:
        print(one_line(f"{os.path.basename(sys.argv[0])}: {error}"), file=sys.stderr)
        return 1
    except OSError as error:
        # A path that could not be used as given (a folder that cannot be made, a file that
        # vanished meanwhile): one line like every other refusal.
        where = f" ({error.filename})" if error.filename else ""
        print(one_line(f"{os.path.basename(sys.argv[0])}: {error.strerror or error}{where}"),
              file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
