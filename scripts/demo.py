#!/usr/bin/env python3
"""The launcher's main job end to end, on the embedded defaults: a sample client is made,
published and served by PHP's built-in server on 127.0.0.1 (with server/range_router.php, which
answers ranges as nginx does), a copy of launcher.exe is stamped for that server, and the
launcher runs under Wine in an empty game folder through four stages:

  1. first run      every file delivered, then PLAY starts the test game program
  2. second start   every file up to date, nothing delivered
  3. full check     a damaged file, which the quick check cannot see, repaired by the full check
  4. new version    a new client version published, picked up by the quick check

With DISPLAY set the window opens on that display and the person at it clicks (the demo says
what, and waits for the window to close); without DISPLAY (or with --headless) it runs on a
private Xvfb and the demo clicks. --driven drives the window on the current display instead,
as the e2e test does. Screenshots, the stages' launcher.log files and a summary end up in the
output folder (build/demo). Exits with 0, or 1 naming the stage that failed.

  demo.py [--headless | --driven] [--out DIR] [--prefix WINEPREFIX] [--build DIR]
"""

import argparse
import contextlib
import hashlib
import os
import pathlib
import random
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

ROOT = pathlib.Path(__file__).resolve().parents[1]
SINGLE_DOWNLOAD_THRESHOLD = 9_437_184
SHORTCUT = "Valdren World Demo"
GAME_PATH = "system\\game.exe"
CRITICAL = "system\\game.exe"
ONCE = "config\\options.ini"
DAMAGED = "data\\maps\\forêt 03.map"
DOWNLOAD_COMPLETE = "Download complete, You may start the game"
UP_TO_DATE = "All files are up to date, You may start the game"
# Waiting for the person at the display: long, but not for ever.
PERSON_TIMEOUT = 900


def parse_options():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--headless", action="store_true",
                      help="run on a private Xvfb and click, whatever DISPLAY says")
    mode.add_argument("--driven", action="store_true",
                      help="click on the current display (a private Xvfb without DISPLAY)")
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "build" / "demo")
    parser.add_argument("--prefix", type=pathlib.Path, default=ROOT / "build" / "wineprefix-demo",
                        help="the Wine prefix the demo owns (its wineserver is stopped at the end)")
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build")
    return parser.parse_args()


OPTIONS = parse_options()
# The stand kit reads the prefix when it is imported.
os.environ["LAUNCHER_WINEPREFIX"] = str(OPTIONS.prefix.resolve())
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import launcher_stand as stand_kit  # noqa: E402
from launcher_stand import Launcher, desktop, servers, windows_path  # noqa: E402

from PIL import Image  # noqa: E402


class StageFailure(Exception):
    pass


def say(text):
    print(f"demo: {text}", flush=True)


# The sample client.

def client_v1(rng, probe):
    """The first client version as {relative path with "\\": bytes}, the same on every run."""
    files = {
        GAME_PATH: probe.read_bytes(),
        "system\\readme.txt": b"Valdren World demo client\r\n",
        ONCE: b"[video]\r\nwidth=1280\r\nheight=720\r\n",
        "data\\empty.txt": b"",
        # Random bytes do not compress: one stream above the single-download threshold, one
        # just below it, which goes in a batch.
        "data\\paks\\world.pak": rng.randbytes(10_000_000),
        "data\\paks\\sound bank.pak": rng.randbytes(9_300_000),
    }
    folders = ["data\\maps", "data\\sound fx", "data\\textures\\ground", "data\\textures\\sky",
               "data\\lang\\français", "data\\lang\\русский", "data\\ui\\icons",
               "data\\ui\\fonts", "scripts\\quests", "scripts\\ai", "data\\models\\Ærø",
               "data\\models\\city walls"]
    words = [b"stone", b"river", b"torch", b"gate", b"ember", b"moss", b"crown", b"wolf"]
    for folder_index, folder in enumerate(folders):
        for n in range(25):
            name = (f"forêt {n:02d}.map" if folder == "data\\maps" else
                    f"item {n:02d}.dat" if n % 3 else f"Größe_{n:02d}.txt")
            size = rng.randrange(200, 60_000)
            if (folder_index + n) % 2:
                content = rng.randbytes(size)
            else:
                content = b" ".join(rng.choice(words) for _ in range(size // 5))
            files[f"{folder}\\{name}"] = content
    return files


def client_v2(v1, rng):
    """The next version: three files changed and two added (one in a new folder)."""
    v2 = dict(v1)
    for path in ("data\\sound fx\\item 04.dat", "scripts\\quests\\Größe_00.txt",
                 "data\\lang\\русский\\item 01.dat"):
        v2[path] = v1[path] + b" patched " + rng.randbytes(2_000)
    v2["data\\events\\winter fête.dat"] = rng.randbytes(30_000)
    v2["system\\patch notes.txt"] = b"Version 2: winter event\r\n"
    return v2


def write_client(folder, files):
    if folder.exists():
        shutil.rmtree(folder)
    for path, content in files.items():
        target = folder / path.replace("\\", "/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)


def read_manifest(server_folder):
    """{path: (compressed size, "normal", "critical" or "once")} of files.xml and the self
    entry's path."""
    entries, self_path = {}, None
    for entry in ElementTree.parse(server_folder / "files.xml").getroot():
        if entry.tag == "self":
            self_path = entry.get("path")
        else:
            kind = "once" if entry.get("once") else entry.tag
            entries[entry.get("path")] = (int(entry.get("size")), kind)
    return entries, self_path


# The game folder.

def snapshot(game, paths):
    """(size, mtime) of each listed file that exists, to tell which ones a run wrote."""
    seen = {}
    for path in paths:
        file = game / path.replace("\\", "/")
        with contextlib.suppress(FileNotFoundError):
            status = file.stat()
            seen[path] = (status.st_size, status.st_mtime_ns)
    return seen


def written_between(before, after):
    return sorted(path for path, state in after.items() if before.get(path) != state)


def differing_files(game, client):
    wrong = []
    for path, content in client.items():
        file = game / path.replace("\\", "/")
        if not file.is_file() or hashlib.md5(file.read_bytes()).digest() != hashlib.md5(
                content).digest():
            wrong.append(path)
    return wrong


# The display and the window.

class PrivateDisplay:
    """Xvfb on a free display number, for as long as the demo runs."""

    def __init__(self, log):
        read_end, write_end = os.pipe()
        with open(log, "wb") as output:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp"], pass_fds=(write_end,), stdout=output,
                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.close()
            raise StageFailure(f"Xvfb did not start (see {log})")
        self.name = f":{number}"

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def save_window_shot(launcher, target):
    """The window's part of the screen, as the person sees it, into a PNG file."""
    x, y = launcher.window_origin()
    shot = desktop.Screenshot()
    whole = Image.frombytes("RGB", (shot.width, shot.height), bytes(shot._pixels))
    width, height = stand_kit.WINDOW_SIZE
    whole.crop((x, y, x + width, y + height)).save(target)
    return target


class ProcessById:
    """Enough of a Popen for a process this script did not start: it ends when its /proc entry
    goes; its exit code is not known and reads 0."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if self.returncode is None and not pathlib.Path(f"/proc/{self.pid}").exists():
            self.returncode = 0
        return self.returncode

    def wait(self, timeout=None):
        deadline = time.monotonic() + (timeout if timeout is not None else 1e9)
        while self.poll() is None:
            if time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(f"pid {self.pid}", timeout)
            time.sleep(0.1)
        return self.returncode

    def send_signal(self, number):
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.pid, number)

    def kill(self):
        self.send_signal(signal.SIGKILL)


class AdoptedLauncher(Launcher):
    """A launcher started by another process (update.bat): its log and windows, by its pid."""

    def __init__(self, exe, pid):  # noqa: the base starts a process; this one runs already
        self.exe = pathlib.Path(exe)
        self.stand = None
        self.log_path = self.exe.parent / "launcher.log"
        self.started = time.monotonic()
        self.process = ProcessById(pid)
        self.pid = pid


class StatusEcho:
    """Prints each new status text of a run's log once, as progress."""

    def __init__(self, launcher):
        self.launcher = launcher
        self.shown = 0
        self.last = None

    def __call__(self):
        statuses = self.launcher.statuses()
        for key, text in statuses[self.shown:]:
            # The downloads' texts change many times a second: only the kind of step is shown.
            summary = "Downloading ..." if key == -4 else text
            if text and summary != self.last:
                print(f"        {summary}", flush=True)
                self.last = summary
        self.shown = len(statuses)


def wait_for(launcher, predicate, what, timeout, echo):
    def found():
        echo()
        return predicate(launcher.texts())
    try:
        return stand_kit.wait_until(lambda: (launcher.check_running(what), found())[1], timeout,
                                    what, poll=0.1)
    except AssertionError as error:
        raise StageFailure(f"{error}; launcher.log:\n{launcher.log_text()}") from None


def last_status(launcher):
    statuses = [text for _, text in launcher.statuses() if text]
    return statuses[-1] if statuses else "(none)"


def boxes(launcher):
    return [text for text in launcher.texts() if text.startswith(("box ", "error: "))]


# The demo.

class Demo:
    def __init__(self, options):
        self.options = options
        self.out = options.out.resolve()
        self.interactive = bool(os.environ.get("DISPLAY")) and not (options.headless or
                                                                    options.driven)
        self.display = None
        self.server = None
        self.launchers = []
        self.results = []
        self.shortcut = None
        bin_win = options.build / "win64" / "bin"
        self.launcher_exe = bin_win / "launcher.exe"
        self.forgebox = bin_win / "forgebox.exe"
        self.probe = bin_win / "e2e_game_probe.exe"
        for tool in (self.launcher_exe, self.forgebox, self.probe):
            if not tool.is_file():
                raise StageFailure(f"{tool} is missing: run ./dev build")
        self.publish = stand_kit.native_publish()
        self.client_folder = self.out / "client"
        self.server_folder = self.out / "server"
        self.game = self.out / "game"
        self.rng = random.Random(20261218)

    # Stages and their record.

    def stage(self, number, name, function):
        say(f"[{number}] {name}")
        started = time.monotonic()
        try:
            record = function() or {}
        except Exception as error:  # whatever went wrong, the stage is named
            raise StageFailure(f"stage {number} ({name}) failed: {error}") from None
        record.update(number=number, name=name, seconds=time.monotonic() - started)
        self.results.append(record)
        say(f"    done in {record['seconds']:.1f} s")
        return record

    def run(self):
        self.stage("0", "prepare: client, publish, server, stamped launcher", self.prepare)
        self.stage("1", "first run: every file delivered, PLAY starts the game", self.first_run)
        self.stage("2", "second start: every file up to date", self.second_start)
        self.stage("3", "full check: a damaged file repaired", self.full_check)
        self.stage("4", "new client version: picked up by the quick check", self.new_version)
        self.stage("5", "a new launcher version replaces itself", self.new_launcher)

    # Stage 0.

    def prepare(self):
        if self.out.exists():
            shutil.rmtree(self.out)
        self.out.mkdir(parents=True)
        self.v1 = client_v1(self.rng, self.probe)
        write_client(self.client_folder, self.v1)
        say(f"    client: {len(self.v1)} files, {sum(map(len, self.v1.values())):,} bytes in "
            f"{self.client_folder}")
        if not self.options.headless and not self.interactive and os.environ.get("DISPLAY"):
            say(f"    driving the window on DISPLAY={os.environ['DISPLAY']}")
        elif not self.interactive:
            self.display = PrivateDisplay(self.out / "xvfb.log")
            os.environ["DISPLAY"] = self.display.name
            say(f"    private display {self.display.name} (Xvfb)")
        self.stamped = self.out / "stamped" / "launcher.exe"
        self.stamped.parent.mkdir()
        shutil.copyfile(self.launcher_exe, self.stamped)
        self.server_folder.mkdir()
        shutil.copyfile(ROOT / "server" / "download.php", self.server_folder / "download.php")
        # With the router that answers ranges: a large file resumes as it would from nginx.
        self.server = servers.BuiltInServer(self.server_folder, self.out,
                                            router=servers.RANGE_ROUTER)
        self.address = f"http://127.0.0.1:{self.server.port}/"
        say(f"    PHP's built-in server with server/range_router.php at {self.address} serving "
            f"{self.server_folder}")
        say("    stamping a copy of launcher.exe with forgebox (Wine starts)")
        self.forget_shortcut()
        stand_kit.run_checked([str(stand_kit.WINE_RUN), str(self.forgebox), "--address",
                               self.address, "--shortcut", SHORTCUT, "--game-path", GAME_PATH,
                               windows_path(self.stamped)])
        # The stamped copy is the self entry: the launcher finds itself current.
        self.publish_client()
        entries, self_path = read_manifest(self.server_folder)
        sizes = {path: size for path, (size, _) in entries.items()}
        above = [p for p, s in sizes.items() if s > SINGLE_DOWNLOAD_THRESHOLD]
        below = [p for p, s in sizes.items() if 8_000_000 < s <= SINGLE_DOWNLOAD_THRESHOLD]
        if not above or not below or self_path != "launcher.exe":
            raise StageFailure(f"the manifest lacks a file on each side of the threshold or the "
                               f"self entry: above {above}, below {below}, self {self_path}")
        if entries[CRITICAL][1] != "critical" or entries[ONCE][1] != "once":
            raise StageFailure(f"flags not published: {entries[CRITICAL]}, {entries[ONCE]}")
        self.game.mkdir()
        shutil.copyfile(self.stamped, self.game / "launcher.exe")
        return {}

    def publish_client(self):
        output = stand_kit.run_checked([str(self.publish), "--self", str(self.stamped),
                                        "--critical", CRITICAL, "--once", ONCE,
                                        str(self.client_folder), str(self.server_folder)])
        say("    " + output.strip().splitlines()[-1])

    def forget_shortcut(self):
        """The desktop shortcut of the demo's launcher, removed before and after the demo (in a
        prefix whose desktop is the user's own it would otherwise stay there)."""
        for user in (self.options.prefix / "drive_c" / "users").glob("*"):
            link = user / "Desktop" / f"{SHORTCUT}.lnk"
            if link.exists() or link.is_symlink():
                link.unlink()
        self.shortcut = SHORTCUT

    # Running the launcher.

    def start(self):
        launcher = Launcher(self.game / "launcher.exe", None)
        self.launchers.append(launcher)
        launcher.echo = StatusEcho(launcher)
        return launcher

    def ask(self, text):
        say(f"    >>> at the window: {text}")

    def wait_closed(self, launcher):
        """Waits for the launcher to end: for the person's click, or after the demo's."""
        timeout = PERSON_TIMEOUT if self.interactive else 30
        deadline = time.monotonic() + timeout
        try:
            while launcher.process.poll() is None:
                launcher.echo()
                time.sleep(0.2)
                if time.monotonic() > deadline:
                    raise StageFailure(f"the window stayed open for {timeout} s; launcher.log:\n"
                                       + launcher.log_text())
        finally:
            launcher.echo()
        return launcher.process.returncode

    def settle(self, launcher, what, count=1, timeout=90):
        """Waits for the count-th showing of status text what in this run and the buttons
        enabled after it, then for the window to show it."""

        def settled(texts):
            hits = [i for i, text in enumerate(texts) if text.startswith("status ") and
                    text.split(" ", 2)[2:] == [what]]
            return len(hits) >= count and "buttons enabled" in texts[hits[count - 1]:]

        wait_for(launcher, settled, f"{what!r} and the buttons enabled", timeout, launcher.echo)
        launcher.windows()
        if not self.interactive:
            stand_kit.park_mouse()
        time.sleep(0.6)  # the window paints the last display change

    def shot(self, launcher, name):
        try:
            return save_window_shot(launcher, self.out / f"{name}.png")
        except (AssertionError, subprocess.CalledProcessError, OSError) as error:
            say(f"    no screenshot {name}.png: {error}")
            return None

    def close_window(self, launcher):
        launcher.click("CloseBtn")
        code = launcher.wait_exit(30)
        if code != 0:
            raise StageFailure(f"the close button ended the launcher with exit code {code}")

    def keep_log(self, launcher, name):
        target = self.out / f"{name}.launcher.log"
        shutil.copyfile(launcher.log_path, target)
        return target

    def manifest_paths(self):
        entries, _ = read_manifest(self.server_folder)
        return entries

    def delivery_record(self, launcher, before, entries, name, shot):
        after = snapshot(self.game, entries)
        written = written_between(before, after)
        found_boxes = boxes(launcher)
        if found_boxes:
            raise StageFailure(f"the launcher showed boxes: {found_boxes}")
        return {"files": len(written), "bytes": sum(after[p][0] for p in written),
                "compressed": sum(entries[p][0] for p in written), "written": written,
                "status": last_status(launcher), "shot": shot,
                "log": self.keep_log(launcher, name)}

    def closed_record(self, launcher, name, before, entries):
        """The end of a stage that the close button ends: its screenshot, the window closed (by
        the person, or here when nobody watches) and what the run wrote."""
        shot = self.shot(launcher, name)
        if not self.interactive:
            self.close_window(launcher)
        self.wait_closed(launcher)
        return self.delivery_record(launcher, before, entries, name, shot)

    def settled_run(self, name, prompt, status):
        """A start that needs nothing pressed: it settles on `status` and is closed."""
        entries = self.manifest_paths()
        before = snapshot(self.game, entries)
        launcher = self.start()
        if self.interactive:
            self.ask(prompt)
        self.settle(launcher, status)
        return launcher, self.closed_record(launcher, name, before, entries)

    # Stage 1.

    def first_run(self):
        entries = self.manifest_paths()
        before = snapshot(self.game, entries)
        started_at = time.time()
        launcher = self.start()
        if self.interactive:
            self.ask("watch the download; when it says \"Download complete\", press PLAY "
                     "(or close the window)")
        self.shot_while_downloading(launcher)
        self.settle(launcher, DOWNLOAD_COMPLETE)
        shot = self.shot(launcher, "1-first-run")
        if not self.interactive:
            launcher.click("StartBtn")
        self.wait_closed(launcher)
        record = self.delivery_record(launcher, before, entries, "1-first-run", shot)
        wrong = differing_files(self.game, self.v1)
        if wrong:
            raise StageFailure(f"{len(wrong)} files differ from the client: {wrong[:5]}")
        if record["files"] != len(self.v1):
            raise StageFailure(f"{record['files']} files written, not {len(self.v1)}")
        record["game"] = self.check_game_started(launcher, started_at)
        return record

    def shot_while_downloading(self, launcher):
        """A screenshot during the first download, when it lasts long enough to be seen."""
        def downloading(texts):
            return any(text.startswith(("status -4 ", "status 6 ")) for text in texts)

        wait_for(launcher, downloading, "the first download", 90, launcher.echo)
        if not any(text.startswith("status 6 ") for text in launcher.texts()):
            launcher.windows()
            self.shot(launcher, "1-first-run-downloading")

    def check_game_started(self, launcher, started_at):
        line_file = self.game / "system" / "command-line.txt"
        started = [text for text in launcher.texts() if text.startswith("start ")]
        if not started:
            if self.interactive:
                say("    PLAY was not pressed: the game's command line is not checked")
                return "not started"
            raise StageFailure(f"no game start in launcher.log:\n{launcher.log_text()}")
        line = stand_kit.wait_until(lambda: line_file.is_file() and line_file.read_text(), 20,
                                    f"{line_file} from the game program")
        game_exe = windows_path(self.game / "system" / "game.exe")
        quoted, _, seconds = line.partition(" ")
        if quoted != f'"{game_exe}"' or not seconds.isdigit():
            raise StageFailure(f"the game's command line is {line!r}, not \"{game_exe}\" SECONDS")
        if not started_at - 2 <= int(seconds) <= time.time() + 2:
            raise StageFailure(f"the game's time argument {seconds} is not the time of the start")
        say(f"    the game program got: {line}")
        line_file.unlink()
        return line

    # Stage 2.

    def second_start(self):
        _, record = self.settled_run(
            "2-second-start", "every file is up to date: close the window (or press PLAY)",
            UP_TO_DATE)
        if record["written"]:
            raise StageFailure(f"files written although all were current: {record['written']}")
        (self.game / "system" / "command-line.txt").unlink(missing_ok=True)
        return record

    # Stage 3.

    def full_check(self):
        damaged = self.game / DAMAGED.replace("\\", "/")
        content = bytearray(damaged.read_bytes())
        for i in range(100, 140):
            content[i] ^= 0x5A
        damaged.write_bytes(bytes(content))
        say(f"    damaged {DAMAGED} (40 bytes changed, same size)")
        entries = self.manifest_paths()
        before = snapshot(self.game, entries)
        launcher = self.start()
        if self.interactive:
            self.ask("the quick check finds nothing; press CHECK (the shield beside the "
                     "bars), wait for \"Download complete\", then close the window")
        self.settle(launcher, UP_TO_DATE)
        if written_between(before, snapshot(self.game, entries)):
            raise StageFailure("the quick check wrote files")
        if not self.interactive:
            launcher.click("FullCheckBtn")
        try:
            self.settle(launcher, DOWNLOAD_COMPLETE, timeout=90 if not self.interactive else
                        PERSON_TIMEOUT)
        except StageFailure:
            if self.interactive and launcher.process.poll() is not None:
                raise StageFailure("the window was closed before a full check repaired the "
                                   "file: press CHECK beside the bars, wait for \"Download "
                                   "complete\", then close it") from None
            raise
        record = self.closed_record(launcher, "3-full-check", before, entries)
        if "worker start (full check)" not in launcher.texts():
            raise StageFailure("no full check ran")
        if record["written"] != [DAMAGED]:
            raise StageFailure(f"the full check wrote {record['written']}, not [{DAMAGED}]")
        if differing_files(self.game, {DAMAGED: self.v1[DAMAGED]}):
            raise StageFailure(f"{DAMAGED} is still damaged")
        return record

    # Stage 4.

    def new_version(self):
        self.v2 = client_v2(self.v1, self.rng)
        write_client(self.client_folder, self.v2)
        self.publish_client()
        changed = sorted(path for path in self.v2 if self.v1.get(path) != self.v2[path])
        launcher, record = self.settled_run(
            "4-new-version", "the new version downloads; then close the window (or press PLAY)",
            DOWNLOAD_COMPLETE)
        if "worker start (full check)" in launcher.texts():
            raise StageFailure("a full check ran; the quick check was to find the new version")
        if record["written"] != changed:
            raise StageFailure(f"written {record['written']}, expected the changed {changed}")
        wrong = differing_files(self.game, self.v2)
        if wrong:
            raise StageFailure(f"files differ from version 2: {wrong[:5]}")
        return record

    # Stage 5.

    def new_launcher(self):
        """A new launcher published as the self entry: the running one fetches it, hands over to
        update.bat and ends; the script puts it in place and starts it, and it finds the
        client up to date."""
        newer = self.out / "stamped-2" / "launcher.exe"
        newer.parent.mkdir()
        newer.write_bytes(self.stamped.read_bytes() + b"\0launcher version 2")
        self.stamped = newer
        self.publish_client()
        # The new launcher puts the old one's log aside as launcher.log.1: that marks its start.
        (self.game / "launcher.log.1").unlink(missing_ok=True)
        old = self.start()
        if self.interactive:
            self.ask("the launcher fetches its new version, closes and starts again by itself")
        self.wait_closed(old)  # it ends by itself once its script runs
        events = old.lines()
        script = [seconds for seconds, text in events if text.startswith("self-update script")]
        if not script:
            raise StageFailure("the launcher ended without a self-update; launcher.log:\n"
                               + old.log_text())
        ended = events[-1][0] - script[0]
        say(f"    the old launcher ended {ended * 1000:.0f} ms after starting its script")
        self.keep_log(old, "5-old-launcher")
        new = self.adopt_new_launcher()
        self.settle(new, UP_TO_DATE)
        shot = self.shot(new, "5-new-launcher")
        game_exe = self.game / "launcher.exe"
        if game_exe.read_bytes() != newer.read_bytes():
            raise StageFailure("launcher.exe in the game folder is not the new version")
        for left in ("launcher.exe.new", "update.bat"):
            if (self.game / left).exists():
                raise StageFailure(f"{left} was left in the game folder")
        if self.interactive:
            self.ask("the new launcher runs: close the window (or press PLAY)")
            self.wait_closed(new)
        else:
            self.close_window(new)
        self.keep_log(new, "5-new-launcher")
        return {"status": last_status(new), "shot": shot}

    def adopt_new_launcher(self):
        """The launcher that update.bat started: found by its window, once it has put the old
        one's log aside."""
        previous = self.game / "launcher.log.1"

        def started():
            if not previous.exists():
                return None
            found = subprocess.run(["xdotool", "search", "--name", f"^{stand_kit.CAPTION}$"],
                                   capture_output=True, text=True).stdout.split()
            for window in found:
                pid = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True,
                                     text=True).stdout.strip()
                if pid.isdigit():
                    return int(pid)
            return None

        pid = stand_kit.wait_until(started, 60, "the new launcher's window")
        launcher = AdoptedLauncher(self.game / "launcher.exe", pid)
        self.launchers.append(launcher)
        launcher.echo = StatusEcho(launcher)
        return launcher

    # The end.

    def summary(self):
        say("summary")
        print(f"  {'stage':<58} {'time':>7} {'files':>6} {'bytes':>12} {'streams':>12}")
        for r in self.results:
            files = f"{r['files']}" if "files" in r else ""
            size = f"{r['bytes']:,}" if "bytes" in r else ""
            compressed = f"{r['compressed']:,}" if "compressed" in r else ""
            print(f"  {r['number'] + ' ' + r['name']:<58} {r['seconds']:6.1f}s {files:>6} "
                  f"{size:>12} {compressed:>12}")
        total = sum(r["seconds"] for r in self.results)
        print(f"  {'total':<58} {total:6.1f}s")
        print("  (files: files the launcher wrote; bytes: their size; streams: the bzip2 bytes "
              "it fetched for them)")
        last = self.results[-1]
        print(f"  final status text: {last['status']}")
        print(f"  screenshots in {self.out}: " + ", ".join(
            sorted(shot.name for shot in self.out.glob("*.png"))))
        print(f"  launcher.log: {self.game / 'launcher.log'} (each stage's copy: "
              f"{self.out}/N-*.launcher.log)")
        print(f"  server log: {self.server.log}")

    def close(self):
        for launcher in self.launchers:
            with contextlib.suppress(Exception):
                launcher.stop()
        if self.server:
            self.server.close()
        # Wine's own processes of the demo's prefix (wineserver, services): that prefix is the
        # demo's alone.
        subprocess.run([stand_kit.WINESERVER, "-k"], env=dict(
            os.environ, WINEPREFIX=str(self.options.prefix.resolve())), capture_output=True)
        if self.display:
            self.display.close()
        if self.shortcut:
            with contextlib.suppress(OSError):
                self.forget_shortcut()


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    started = time.monotonic()
    demo = None
    try:
        demo = Demo(OPTIONS)
        say("Wine, the launcher and its server on 127.0.0.1: "
            + ("on your display; the window needs your clicks" if demo.interactive else
               "the demo drives the window"))
        demo.run()
        demo.summary()
        say(f"passed in {time.monotonic() - started:.1f} s")
        return 0
    except StageFailure as failure:
        say(f"FAILED: {failure}")
        return 1
    except KeyboardInterrupt:
        say("interrupted")
        return 1
    finally:
        if demo:
            demo.close()


if __name__ == "__main__":
    sys.exit(main())
