"""Update servers for tests, on 127.0.0.1 with free ports: PHP's built-in server, and nginx with
PHP-FPM over HTTPS from the templates in server/. Each is started by the test and stopped by it;
only the processes started here are ever signalled."""

import bz2
import grp
import http.client
import os
import signal
import pathlib
import pwd
import socket
import ssl
import subprocess
import time
import urllib.parse

SERVER_DIR = pathlib.Path(__file__).resolve().parents[2] / "server"
# The router that makes PHP's built-in server answer ranges of the streams, as nginx does.
RANGE_ROUTER = SERVER_DIR / "range_router.php"
PHP_FPM = "/usr/sbin/php-fpm8.2"
NGINX = "/usr/sbin/nginx"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def free_port_run(count):
    """A free port with `count` free ports after it (deploy.py --origins takes those)."""
    for _ in range(50):
        port = free_port()
        if port + count > 65535:
            continue
        try:
            for p in range(port, port + count + 1):
                with socket.socket() as probe:
                    probe.bind(("127.0.0.1", p))
            return port
        except OSError:
            continue
    raise RuntimeError("no run of free ports")


def publish_client(work, files, publish):
    """Writes the client's files (path -> bytes) into WORK/client and publishes them into
    WORK/out with the publish tool; returns the published folder."""
    client = work / "client"
    for name, content in files.items():
        (client / name).parent.mkdir(parents=True, exist_ok=True)
        (client / name).write_bytes(content)
    out = work / "out"
    subprocess.run([publish, str(client), str(out)], check=True, capture_output=True)
    return out


def plant_link_outside(work, out, secret):
    """A stream outside the published folder with a link to it inside (out/link.bz2): what no
    server may serve."""
    outside = work / "outside"
    outside.mkdir()
    (outside / "secret.bz2").write_bytes(secret)
    (out / "link.bz2").symlink_to(outside / "secret.bz2")


def wait_for_port(port, process, log, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"server ended with {process.returncode}:\n{read_log(log)}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"server did not listen on {port}:\n{read_log(log)}")


def wait_for_path(path, process, log, timeout=15):
    deadline = time.monotonic() + timeout
    while not path.exists():
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError(f"{path} did not appear:\n{read_log(log)}")
        time.sleep(0.05)


def read_log(path):
    try:
        return pathlib.Path(path).read_text(errors="replace")[-4000:]
    except OSError:
        return "(no log)"


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def batch_body(items):
    """The launcher's batch form body: "files=" and the percent-encoded bzip2 list."""
    listed = "*".join(items).encode("utf-8")
    return b"files=" + urllib.parse.quote(bz2.compress(listed, 9), safe="").encode("ascii")


class Client:
    """Plain requests as the launcher makes them; no proxy, no redirects."""

    def __init__(self, port, ca_file=None, host=None):
        """HTTPS trusting only ca_file (host names checked) when given, else plain HTTP; host
        is the name connected to (by default the test CA's "localhost", or 127.0.0.1)."""
        self.port = port
        self.context = ssl.create_default_context(cafile=str(ca_file)) if ca_file else None
        self.host = host or ("localhost" if ca_file else "127.0.0.1")

    def _connection(self):
        if self.context:
            return http.client.HTTPSConnection(self.host, self.port, context=self.context,
                                               timeout=60)
        return http.client.HTTPConnection(self.host, self.port, timeout=60)

    def request(self, method, path, body=None, headers=None):
        status, _, reply = self.exchange(method, path, body, headers)
        return status, reply

    def exchange(self, method, path, body=None, headers=None):
        """(status, the reply's headers, its body)."""
        connection = self._connection()
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.headers, response.read()
        finally:
            connection.close()

    def get(self, path):
        return self.request("GET", path)

    def post_form(self, body, path="/download.php"):
        return self.request("POST", path, body,
                            {"Content-Type": "application/x-www-form-urlencoded"})

    def batch(self, items):
        return self.post_form(batch_body(items))[1]


class BuiltInServer:
    """php -S on the folder; download.php is whatever the folder holds. A router script, if
    given, sees every request first (PHP's built-in server's router)."""

    def __init__(self, folder, log_folder, environment=None, php_options=(), router=None):
        self.port = free_port()
        self.log = pathlib.Path(log_folder) / f"php-server-{self.port}.log"
        env = dict(os.environ)
        env.pop("LAUNCHER_FILES_DIR", None)
        env.update(environment or {})
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                ["php", *php_options, "-S", f"127.0.0.1:{self.port}", "-t", str(folder),
                 *([str(router)] if router else [])],
                cwd=folder, env=env, stdout=log, stderr=subprocess.STDOUT,
                stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            wait_for_port(self.port, self.process, self.log)
        except Exception:
            self.close()
            raise
        self.client = Client(self.port)

    def close(self):
        # With PHP_CLI_SERVER_WORKERS the server forks workers that outlive their parent's end:
        # the whole session goes.
        stop(self.process)
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def fill_template(name, values, target):
    text = (SERVER_DIR / name).read_text()
    for key, value in values.items():
        text = text.replace("{{" + key + "}}", str(value))
    if "{{" in text:
        raise ValueError(f"{name}: a placeholder was left unfilled")
    pathlib.Path(target).write_text(text)


class NginxFpmServer:
    """nginx (HTTPS, the test CA's certificate) in front of PHP-FPM, both in the foreground with
    their configuration, pid files, logs and socket in run_dir. The base address is base_path
    ("/" or e.g. "/game/") on https://localhost:PORT."""

    def __init__(self, files_dir, script, run_dir, ca, base_path="/"):
        run_dir = pathlib.Path(run_dir)
        run_dir.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        values = {
            "LISTEN": f"127.0.0.1:{self.port}", "FILES_DIR": files_dir, "SCRIPT": script,
            "FPM_SOCKET": run_dir / "php-fpm.sock", "CERT": ca.server_cert,
            "KEY": ca.server_key, "RUN_DIR": run_dir, "BASE_PATH": base_path,
            "USER": pwd.getpwuid(os.getuid()).pw_name, "GROUP": grp.getgrgid(os.getgid()).gr_name,
        }
        fill_template("php-fpm.conf.template", values, run_dir / "php-fpm.conf")
        fill_template("nginx.conf.template", values, run_dir / "nginx.conf")
        self.processes = []
        try:
            root_flag = ["-R"] if os.getuid() == 0 else []
            fpm_log = run_dir / "php-fpm.log"
            self.processes.append(self._start(
                [PHP_FPM, "-F", "-y", str(run_dir / "php-fpm.conf"), *root_flag],
                run_dir / "php-fpm.out"))
            wait_for_path(values["FPM_SOCKET"], self.processes[-1], fpm_log)
            self.processes.append(self._start(
                [NGINX, "-p", str(run_dir), "-c", str(run_dir / "nginx.conf"), "-g",
                 "daemon off;"], run_dir / "nginx.out"))
            wait_for_port(self.port, self.processes[-1], run_dir / "nginx-error.log")
        except Exception:
            self.close()
            raise
        self.client = Client(self.port, ca.ca_cert)

    @staticmethod
    def _start(command, log_path):
        with open(log_path, "wb") as log:
            return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL)

    def close(self):
        for process in reversed(self.processes):
            stop(process)


def split_streams(reply):
    """The bzip2 streams at the start of a batch reply, decoded, and the bytes after them."""
    contents = []
    rest = reply
    while rest.startswith(b"BZh"):
        decoder = bz2.BZ2Decompressor()
        data = decoder.decompress(rest)
        if not decoder.eof:
            raise AssertionError("a bzip2 stream in the reply is cut short")
        contents.append(data)
        rest = decoder.unused_data
    return contents, rest
