"""A test stand for the real launcher.exe under Wine + Xvfb: a client folder made for the test,
published with the native publish tool and served by PHP's built-in server on 127.0.0.1 (with
server/range_router.php, so that a large file's stream resumes as from nginx), and a fresh game
folder holding a copy of launcher.exe stamped with forgebox to use that server. The
stand starts the launcher there (its working folder, as the desktop shortcut does), reads its
launcher.log, finds its two X windows by process id, presses and drags with xdotool, and stops
everything it started, by process id."""

import os
import pathlib
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
SUPPORT = ROOT / "tests" / "support"
sys.path.insert(0, str(SUPPORT))
sys.path.insert(0, str(ROOT / "tests" / "server"))
import desktop  # noqa: E402
import servers  # noqa: E402

WINE_RUN = SUPPORT / "wine-run"
WINESERVER = "/usr/lib/wine/wineserver"
PREFIX = pathlib.Path(os.environ.get("LAUNCHER_WINEPREFIX", ROOT / "build" / "wineprefix"))
CAPTION = "Valdren World"
WINDOW_SIZE = (835, 600)
GAME_PATH = "system\\game.exe"
# A stream larger than this is fetched alone as a static file, the rest in batches
# (LargeFileThreshold in src/core/work_list.h).
LARGE_FILE_THRESHOLD = 9_437_184

# Control rectangles in window coordinates: left, top, width, height.
CONTROLS = {
    "lblStatus": (243, 322, 453, 15),
    "downloadStatus": (496, 380, 200, 15),
    "speedStatus": (243, 380, 75, 15),
    "file_progress": (243, 334, 453, 23),
    "total_progress": (243, 359, 453, 23),
    "CloseBtn": (757, 89, 38, 24),
    "MinBtn": (714, 89, 38, 24),
    "WebsiteBtn": (308, 216, 54, 64),
    "CpBtn": (398, 216, 60, 64),
    "LbBtn": (492, 216, 59, 64),
    "FbBtn": (583, 216, 66, 64),
    "StartBtn": (375, 406, 201, 40),
    "FullCheckBtn": (717, 323, 47, 74),
}
# Control indexes of the window description: its picture numbers are index x 10 + role.
CONTROL_INDEX = {"CloseBtn": 2, "MinBtn": 4, "WebsiteBtn": 5, "FbBtn": 7, "CpBtn": 8,
                 "LbBtn": 16}
DISPLAYED_PICTURE = 0

LOG_LINE = re.compile(r"^\[\s*([0-9]+\.[0-9]+)\] (.*)$")
STATUS_LINE = re.compile(r"^status (-?[0-9]+) (.*)$")


def windows_path(path):
    """The path a Wine process sees for a Unix path (drive Z: is the Unix root)."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def native_publish():
    for preset in ("native-release", "native"):
        tool = ROOT / "build" / preset / "bin" / "publish"
        if tool.is_file():
            return tool
    raise SystemExit("no native publish tool: run ./dev build")


def wait_until(condition, timeout, what, poll=0.05):
    """Polls condition() until it returns something true and returns that; raises with what."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(poll)


def run_checked(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, timeout=120, **options)
    if result.returncode != 0:
        raise AssertionError(f"{command} exited with {result.returncode}:\n"
                             f"{result.stdout}{result.stderr}")
    return result.stdout


class Tools:
    """The programs the stand uses, from the command line of a test."""

    def __init__(self, launcher, forgebox, skin, probe=None, drop_resource=None,
                 window_state=None, hold_file=None):
        self.launcher = pathlib.Path(launcher)
        self.forgebox = pathlib.Path(forgebox)
        self.skin = pathlib.Path(skin)
        self.probe = pathlib.Path(probe) if probe else None
        self.drop_resource = pathlib.Path(drop_resource) if drop_resource else None
        self.window_state = pathlib.Path(window_state) if window_state else None
        self.hold_file = pathlib.Path(hold_file) if hold_file else None
        self.publish = native_publish()


def slow_server(folder, log_folder, bytes_per_second):
    """PHP's built-in server with slow_router.php: .bz2 files are sent at a limited rate."""
    return servers.BuiltInServer(folder, log_folder,
                                 {"SLOW_BYTES_PER_SECOND": str(bytes_per_second)},
                                 router=HERE / "slow_router.php")


DEPLOY = ROOT / "server" / "deploy.py"
RANGE_ROUTER = servers.RANGE_ROUTER


class DeployedNginx:
    """The reference server as server/deploy.py starts it (nginx over HTTPS with a private
    authority, PHP-FPM for download.php) on a free port of 127.0.0.1; it answers ranges.
    ca_file is the authority that a client trusts."""

    def __init__(self, published, log_folder):
        folder = pathlib.Path(log_folder)
        # The servers' worker account reads the published folder through this one.
        folder.chmod(0o755)
        self.run_dir = folder / "deploy-run"
        self.port = servers.free_port()
        self.ca_file = folder / "deploy-keys" / "cacert.pem"
        started = self._deploy("start", "--published", str(published), "--self-signed",
                               str(self.ca_file.parent), "--listen", f"127.0.0.1:{self.port}",
                               "--run-dir", str(self.run_dir))
        if started.returncode != 0:
            self.close()
            raise AssertionError(f"deploy.py start failed:\n{started.stdout}{started.stderr}")

    @staticmethod
    def _deploy(*arguments):
        return subprocess.run(["/usr/bin/python3", str(DEPLOY), *arguments], capture_output=True,
                              text=True, timeout=120)

    def close(self):
        if (self.run_dir / "deploy.json").exists():
            self._deploy("stop", "--run-dir", str(self.run_dir))


def range_router_server(published, log_folder):
    """PHP's built-in server with server/range_router.php, which answers ranges."""
    return servers.BuiltInServer(published, log_folder, router=RANGE_ROUTER)


# The servers a test of ranges can put behind its proxy, by the name its command line gives.
RANGE_SERVERS = {"nginx": DeployedNginx, "php-range": range_router_server}


class Stand:
    """One client, its server and one game folder. Use as a context manager."""

    def __init__(self, tools, name, client, slow_bytes_per_second=None):
        self.tools = tools
        self.name = name
        self.client = dict(client)
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix=f"e2e-{name}-"))
        self.game = self.folder / "Game Folder"
        self.launchers = []
        self.shortcuts = []
        self.server = None
        try:
            self._publish()
            published = self.folder / "server"
            if slow_bytes_per_second:
                self.server = slow_server(published, self.folder, slow_bytes_per_second)
            else:
                self.server = servers.BuiltInServer(published, self.folder,
                                                    router=servers.RANGE_ROUTER)
            self.address = f"http://127.0.0.1:{self.server.port}/"
        except Exception:
            self.close()
            raise

    def __enter__(self):
        return self

    def serve_with(self, server):
        """Serves the published folder with server(published_folder, log_folder) from now on;
        launchers stamped after this use it."""
        self.server.close()
        self.server = None
        self.server = server(self.folder / "server", self.folder)
        self.address = f"http://127.0.0.1:{self.server.port}/"

    def __exit__(self, *exc):
        self.close()

    def _write_client(self, files, mtime=None):
        for path, content in files.items():
            target = self.folder / "client" / path.replace("\\", "/")
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(content)
            if mtime:
                os.utime(target, (mtime, mtime))

    def _publish(self):
        source = self.folder / "client"
        if not source.exists():
            self._write_client(self.client)
        published = self.folder / "server"
        published.mkdir(exist_ok=True)
        run_checked([str(self.tools.publish), str(source), str(published)])
        shutil.copyfile(ROOT / "server" / "download.php", published / "download.php")
        manifest = ElementTree.parse(published / "files.xml").getroot()
        self.timestamps = {entry.get("path"): int(entry.get("timestamp"), 16)
                           for entry in manifest}

    def republish(self, changes):
        """Publishes a new version into the served folder: the client with changes, a dict of
        {path: new content}. The changed files are dated two minutes ahead, so that their
        timestamps differ from the last version's however soon this follows it."""
        self.client.update(changes)
        self._write_client(changes, mtime=time.time() + 120)
        self._publish()

    def newest_timestamp_bytes(self):
        return struct.pack("<Q", max(self.timestamps.values()))

    def make_launcher(self, exe_name="launcher.exe", shortcut=None):
        """Copies launcher.exe into the game folder and stamps it for this stand's server; a
        shortcut name makes it create that desktop shortcut, none skips the shortcut."""
        self.game.mkdir(exist_ok=True)
        exe = self.game / exe_name
        shutil.copyfile(self.tools.launcher, exe)
        options = ["--address", self.address, "--game-path", GAME_PATH]
        options += ["--shortcut", shortcut] if shortcut else ["--skip-shortcut", "1"]
        run_checked([str(WINE_RUN), str(self.tools.forgebox), *options, windows_path(exe)])
        return exe

    def start(self, exe=None):
        """Starts the launcher (by default a freshly stamped launcher.exe) in the game folder."""
        exe = exe or self.game / "launcher.exe"
        if not exe.exists():
            exe = self.make_launcher()
        launcher = Launcher(exe, self)
        self.launchers.append(launcher)
        return launcher

    def file(self, path):
        return self.game / path.replace("\\", "/")

    def close(self):
        for launcher in self.launchers:
            launcher.stop()
        if self.server:
            self.server.close()
        for shortcut in self.shortcuts:
            shortcut.unlink(missing_ok=True)
        if os.environ.get("E2E_KEEP"):
            print("kept", self.folder)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)


class Launcher:
    """One run of the launcher: its Wine process, its log and its windows."""

    def __init__(self, exe, stand):
        self.exe = pathlib.Path(exe)
        self.stand = stand
        self.log_path = self.exe.parent / "launcher.log"
        # The previous run's log is put aside so that nothing read here is a left-over.
        if self.log_path.exists():
            runs = len(list(self.exe.parent.glob("launcher.log.run-*")))
            self.log_path.rename(self.exe.parent / f"launcher.log.run-{runs + 1}")
        env = dict(os.environ)
        # No menu entries or .desktop files of Wine's own beside the .lnk shortcut.
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d"
        self.started = time.monotonic()
        self.process = subprocess.Popen([str(WINE_RUN), self.exe.name], cwd=self.exe.parent,
                                        env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.pid = self.process.pid

    # The log.

    def lines(self):
        """The log's events as (seconds, text); a line still being written is left out."""
        try:
            text = self.log_path.read_bytes().decode("utf-8", "replace")
        except FileNotFoundError:
            return []
        events = []
        for line in text.split("\n")[:-1]:
            matched = LOG_LINE.match(line.rstrip("\r"))
            if matched:
                events.append((float(matched.group(1)), matched.group(2)))
        return events

    def texts(self):
        return [text for _, text in self.lines()]

    def statuses(self):
        """The status lines as (key, text), in order."""
        found = []
        for text in self.texts():
            matched = STATUS_LINE.match(text)
            if matched:
                found.append((int(matched.group(1)), matched.group(2)))
        return found

    def wait_for_line(self, predicate, timeout=60, what=None, count=1, poll=0.05):
        """Waits until count log lines satisfy predicate (a text, or a function of the text)."""
        test = predicate if callable(predicate) else (lambda text: text == predicate)

        def found():
            # Whether it still runs is asked first and the log read after: a launcher that
            # writes the line and ends at once is still seen to have written it.
            running = self.process.poll() is None
            hits = [text for text in self.texts() if test(text)]
            if len(hits) >= count:
                return hits
            if not running:
                self.check_running(what or predicate)
            return None

        return wait_until(found, timeout, f"log line {what or predicate!r} (x{count}); log:\n"
                          + self.log_text(), poll)

    def wait_for_run_end(self, timeout=60, count=1, poll=0.05):
        """Waits for the end of the count-th worker run: its "worker end" line. A long run's
        log is long: a longer poll keeps the reading from taking a core of its own."""
        self.wait_for_line("worker end", timeout, count=count, poll=poll)

    def log_text(self):
        try:
            return self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return "(no log)"

    def check_running(self, what):
        if self.process.poll() is not None:
            raise AssertionError(f"the launcher exited with {self.process.returncode} while "
                                 f"waiting for {what!r}; log:\n{self.log_text()}")

    # The windows.

    def windows(self, timeout=60):
        """(background, foreground): the X windows of this process with the caption; the
        foreground is the one Wine marks as transient for (owned by) the background."""

        def pair():
            self.check_running("its windows")
            found = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.pid), "--name",
                                    f"^{CAPTION}$"], capture_output=True, text=True)
            ids = found.stdout.split()
            if len(ids) != 2:
                return None
            owners = {window: transient_for(window) for window in ids}
            background = [w for w in ids if owners[w] is None]
            foreground = [w for w in ids if owners[w] is not None]
            if len(background) != 1 or len(foreground) != 1:
                return None
            return background[0], foreground[0]

        return wait_until(pair, timeout, f"two windows {CAPTION!r} of process {self.pid}")

    def window_origin(self):
        background, _ = self.windows()
        x, y, _, _ = desktop.window_geometry(background)
        return x, y

    # The mouse.

    def point(self, control, dx=None, dy=None):
        """A screen point of a control: its centre, or the given offset inside it."""
        left, top, width, height = CONTROLS[control]
        x, y = self.window_origin()
        return (x + left + (width // 2 if dx is None else dx),
                y + top + (height // 2 if dy is None else dy))

    def click(self, control):
        x, y = self.point(control)
        xdotool("mousemove", str(x), str(y), "sleep", "0.2", "click", "1")

    # The end.

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the launcher did not exit within {timeout} s; log:\n"
                                 + self.log_text()) from None

    def stop(self):
        """Ends the launcher's process if it still runs; the prefix's wineserver is stopped
        only when the process will not end, which leaves nothing else to wait for."""
        if self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
            return
        except subprocess.TimeoutExpired:
            self.process.kill()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=str(PREFIX)))
            self.process.wait(timeout=10)


def transient_for(window):
    out = subprocess.run(["xprop", "-id", window, "WM_TRANSIENT_FOR"], capture_output=True,
                         text=True).stdout
    matched = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
    return int(matched.group(1), 16) if matched else None


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=True, capture_output=True, timeout=30)


def drag(start, by, steps=6):
    """Presses button 1 at start, moves by (dx, dy) in steps and releases."""
    x, y = start
    dx, dy = by
    xdotool("mousemove", str(x), str(y), "sleep", "0.2")
    xdotool("mousedown", "1", "sleep", "0.2")
    for step in range(1, steps + 1):
        xdotool("mousemove", str(x + dx * step // steps), str(y + dy * step // steps),
                "sleep", "0.05")
    xdotool("sleep", "0.2", "mouseup", "1", "sleep", "0.3")


def park_mouse():
    """Moves the pointer into a corner of the screen, away from every button."""
    xdotool("mousemove", "1", "1", "sleep", "0.2")


def map_state(window):
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    matched = re.search(r"Map State: (\w+)", out)
    return matched.group(1) if matched else None


def stacking_top_first():
    """Top-level X window ids (as ints), topmost first, as xwininfo lists the root's children."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True,
                         text=True).stdout
    return [int(m.group(1), 16) for m in re.finditer(r"^\s+(0x[0-9a-f]+) ", out, re.M)]
