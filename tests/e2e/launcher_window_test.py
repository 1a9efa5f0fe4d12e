#!/usr/bin/env python3
"""The real launcher.exe under Wine + Xvfb against PHP's built-in server serving a client that
the publish tool made: what the player sees and does with the window pair. One scenario a run:

  launcher_window_test.py --launcher EXE --forgebox EXE --skin DIR [--probe EXE]
                          [--drop-resource EXE] [--window-state EXE] [--screenshot PNG]
                          SCENARIO

Scenarios: first_run (window pair, skin pixels, status order, files, data.dat, shortcut), drag,
minimise_restore, restore_repaints_background, drag_off_screen, drag_with_window_manager (openbox
on a display of its own), start_game, keyboard, close_during_download, full_check_repairs, missing_font. E2E_KEEP=1 keeps the stand's
folder for a look afterwards.
"""

import argparse
import getpass
import os
import pathlib
import signal
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import launcher_stand as stand_kit  # noqa: E402
from launcher_stand import CONTROLS, Stand, Tools, desktop, park_mouse  # noqa: E402

from PIL import Image  # noqa: E402

SHORTCUT = "Valdren E2E First Run"
CONTROL_MARGIN = 3


def sample_client():
    """A small client: the game executable's folder, a nested folder, a name with a space, a
    compressible and some incompressible files."""
    return {
        "system\\game.exe": os.urandom(150_000),
        "readme.txt": b"Valdren World test client\r\n",
        "data\\maps\\world.pak": os.urandom(300_000),
        "data\\sound fx\\wind.ogg": bytes(1_000_000),
    }


# The skin as the build drew it.

class Skin:
    """The pictures of the build's skin: the image pack (pack.args) and the window
    description's pictures (form.args), each a list of NUMBER=PATH lines."""

    def __init__(self, folder):
        self.pack = self._numbers(pathlib.Path(folder) / "pack.args")
        self.form = self._numbers(pathlib.Path(folder) / "form.args")

    @staticmethod
    def _numbers(args):
        numbers = {}
        for line in args.read_text().splitlines():
            if "=" in line:
                number, path = line.split("=", 1)
                numbers[int(number)] = path
        return numbers

    def background(self):
        return Image.open(self.pack[-1]).convert("RGBA")

    def displayed_picture(self, control):
        number = stand_kit.CONTROL_INDEX[control] * 10 + stand_kit.DISPLAYED_PICTURE
        return Image.open(self.form[number]).convert("RGBA")


def inside_a_control(x, y, margin):
    return any(left - margin <= x < left + width + margin and top - margin <= y < top + height +
               margin for left, top, width, height in CONTROLS.values())


def background_points(skin, count=6):
    """Window points where image -1 is opaque and no control lies, spread over the window."""
    image = skin.background()
    points = []
    for y in range(20, image.height - 20, 53):
        for x in range(20, image.width - 20, 71):
            if image.getpixel((x, y))[3] == 255 and not inside_a_control(
                    x, y, CONTROL_MARGIN):
                points.append(((x, y), image.getpixel((x, y))[:3]))
    step = max(1, len(points) // count)
    chosen = points[::step][:count]
    assert len(chosen) == count, f"only {len(points)} opaque points of image -1 off the controls"
    return chosen


def button_point(skin, control):
    """The window point of an opaque pixel of the control's displayed picture that differs
    most from the background behind it, with that pixel's colour."""
    picture = skin.displayed_picture(control)
    background = skin.background()
    left, top, _, _ = CONTROLS[control]
    best = None
    for y in range(picture.height):
        for x in range(picture.width):
            r, g, b, a = picture.getpixel((x, y))
            if a != 255:
                continue
            behind = background.getpixel((left + x, top + y))[:3]
            distance = sum(abs(c - d) for c, d in zip((r, g, b), behind))
            if best is None or distance > best[0]:
                best = (distance, (left + x, top + y), (r, g, b))
    assert best and best[0] > 60, f"{control}: no pixel that stands out from the background"
    return best[1], best[2]


def close_enough(seen, expected, tolerance=2):
    return all(abs(s - e) <= tolerance for s, e in zip(seen, expected))


def skin_complaint(shot, origin, expectations):
    """None when every (point, colour) shows at the window origin, else what differs."""
    x0, y0 = origin
    wrong = [(point, shot.pixel(x0 + point[0], y0 + point[1]), colour)
             for name, point, colour in expectations
             if not close_enough(shot.pixel(x0 + point[0], y0 + point[1]), colour)]
    if wrong:
        return "pixels (window point, seen, expected): " + ", ".join(map(str, wrong))
    return None


def skin_expectations(skin, buttons=("CloseBtn", "MinBtn", "WebsiteBtn", "FbBtn")):
    expected = [("background", point, colour) for point, colour in background_points(skin)]
    for control in buttons:
        point, colour = button_point(skin, control)
        expected.append((control, point, colour))
    return expected


def save_window_shot(shot, origin, target):
    """Saves the window's part of a screenshot as PNG."""
    target = pathlib.Path(target)
    target.parent.mkdir(parents=True, exist_ok=True)
    whole = Image.frombytes("RGB", (shot.width, shot.height), bytes(shot._pixels))
    x, y = origin
    whole.crop((x, y, x + stand_kit.WINDOW_SIZE[0], y + stand_kit.WINDOW_SIZE[1])).save(target)


def screen_size():
    out = stand_kit.run_checked(["xdotool", "getdisplaygeometry"])
    width, height = out.split()
    return int(width), int(height)


def collapsed_keys(statuses):
    keys = []
    for key, _ in statuses:
        if not keys or keys[-1] != key:
            keys.append(key)
    return keys


def check_first_run_log(launcher, client):
    texts = launcher.texts()
    statuses = launcher.statuses()
    assert collapsed_keys(statuses) == [8, 1, -4, 6], f"status keys: {statuses}"
    shown = [text for _, text in statuses if text]
    downloads = [text for key, text in statuses if key == -4]
    assert shown[0] == "Downloading updates list", shown
    assert shown[1] == "Checking files, please wait...", shown
    # Files whose streams end inside one received chunk share one display update: only the
    # last of their texts reaches the window, so some files may have no line of their own.
    named = {"Downloading " + path for path in client}
    assert downloads and set(downloads) <= named, downloads
    assert len(set(downloads)) == len(downloads), downloads
    assert shown[-1] == "Download complete, You may start the game", shown
    first_status = next(i for i, text in enumerate(texts) if text.startswith("status "))
    last_status = max(i for i, text in enumerate(texts) if text.startswith("status "))
    assert "buttons disabled" in texts[:first_status], texts
    assert texts.count("buttons enabled") == 1, texts
    assert texts.index("buttons enabled") > last_status, texts
    assert "buttons enabled" not in texts[:first_status], texts
    assert 'font "Quattrocento" selected as "Quattrocento"' in texts, texts
    assert not [text for text in texts if text.startswith(("box ", "error: "))], texts


def check_client_files(stand):
    for path, content in stand.client.items():
        written = stand.file(path)
        assert written.is_file(), f"{path} is missing"
        assert written.read_bytes() == content, f"{path} differs from the client"
    data = stand.file("system\\data.dat")
    assert data.read_bytes() == stand.newest_timestamp_bytes(), \
        f"data.dat holds {data.read_bytes().hex()}, not {stand.newest_timestamp_bytes().hex()}"


def check_shortcut(launcher, exe):
    desktop_folder = stand_kit.PREFIX / "drive_c" / "users" / getpass.getuser() / "Desktop"
    link = desktop_folder / f"{SHORTCUT}.lnk"
    logged = f"shortcut C:\\users\\{getpass.getuser()}\\Desktop\\{SHORTCUT}.lnk"
    assert logged in launcher.texts(), launcher.texts()
    assert link.is_file(), f"no shortcut {link}"
    content = link.read_bytes()
    target = stand_kit.windows_path(exe)
    assert target.encode("utf-16-le") in content or target.encode("cp1252") in content, \
        f"{link} does not name {target}"


def first_run(tools, options):
    skin = Skin(tools.skin)
    expected_pixels = skin_expectations(skin)
    with Stand(tools, "first-run", sample_client()) as stand:
        link = stand_kit.PREFIX / "drive_c" / "users" / getpass.getuser() / "Desktop" / (
            SHORTCUT + ".lnk")
        link.unlink(missing_ok=True)
        stand.shortcuts.append(link)
        exe = stand.make_launcher(shortcut=SHORTCUT)
        launcher = stand.start(exe)
        background, foreground = launcher.windows()
        width, height = screen_size()
        centred = ((width - 835) // 2, (height - 600) // 2, 835, 600)
        for window in (background, foreground):
            geometry = desktop.window_geometry(window)
            assert geometry == centred, f"window {window} at {geometry}, not {centred}"
        launcher.wait_for_run_end()
        park_mouse()
        origin = centred[:2]
        shot = desktop.settled_screenshot(lambda s: skin_complaint(s, origin, expected_pixels))
        if options.screenshot:
            save_window_shot(shot, origin, options.screenshot)
        check_first_run_log(launcher, stand.client)
        check_client_files(stand)
        check_shortcut(launcher, exe)


def transparent_pixel(skin, control):
    """The window point of a pixel of the control's displayed picture whose alpha is 0 where
    image -1 is opaque: a press there belongs to the background window."""
    picture = skin.displayed_picture(control)
    background = skin.background()
    left, top, _, _ = CONTROLS[control]
    for y in range(picture.height):
        for x in range(picture.width):
            if picture.getpixel((x, y))[3] == 0 and \
                    background.getpixel((left + x, top + y))[3] == 255:
                return x, y
    raise AssertionError(f"{control}'s picture has no transparent pixel over the background")


def pair_origins(launcher):
    background, foreground = launcher.windows()
    return tuple(desktop.window_geometry(window)[:2] for window in (background, foreground))


def drag_scenario(tools, options):
    skin = Skin(tools.skin)
    corner = transparent_pixel(skin, "CloseBtn")
    # (what is pressed, control, offset inside it or None for the centre, drag, moves both)
    cases = [
        ("the status label", "lblStatus", (5, 7), (60, 40), True),
        ("a progress bar", "file_progress", None, (-90, 25), True),
        ("a button", "WebsiteBtn", None, (50, 30), False),
        ("a transparent pixel of the close button", "CloseBtn", corner, (-40, -50), True),
    ]
    with Stand(tools, "drag", sample_client()) as stand:
        launcher = stand.start()
        launcher.wait_for_run_end()
        for what, control, offset, (dx, dy), moves in cases:
            before = pair_origins(launcher)
            assert before[0] == before[1], f"the windows are apart before dragging: {before}"
            start = launcher.point(control, *(offset or (None, None)))
            stand_kit.drag(start, (dx, dy))
            (x, y), _ = before
            expected = ((x + dx, y + dy),) * 2 if moves else before
            if moves:
                stand_kit.wait_until(lambda: pair_origins(launcher) == expected, 10,
                                     f"both windows at {expected[0]} after dragging {what}; "
                                     f"they are at {pair_origins(launcher)}")
            else:
                time.sleep(0.5)
                after = pair_origins(launcher)
                assert after == before, f"dragging {what} moved the windows: {before} -> {after}"
        texts = launcher.texts()
        assert not [text for text in texts if text.startswith(("open ", "exit "))], texts
        assert launcher.process.poll() is None, "the launcher ended while being dragged"


def drag_with_window_manager(tools, options):
    """The drag scenario under a window manager (openbox), on an X display and in a Wine prefix
    of its own so that no other test meets the manager: whichever part is dragged, the pair
    moves together and shows the whole skin, during the drag as well as after it."""
    if os.environ.get("E2E_WINDOW_MANAGER") != "openbox":
        with private_display_with_window_manager() as environment:
            subprocess.run([sys.executable, *sys.argv], env=environment, check=True, timeout=300)
        return
    skin = Skin(tools.skin)
    expected_pixels = skin_expectations(skin)
    corner = transparent_pixel(skin, "CloseBtn")
    cases = [("the status label", "lblStatus", (5, 7), (60, 40)),
             ("a progress bar", "file_progress", None, (-90, 25)),
             ("the art", "CloseBtn", corner, (-40, -50))]
    with Stand(tools, "window-manager", sample_client()) as stand:
        launcher = stand.start()
        launcher.wait_for_run_end()
        for what, control, offset, (dx, dy) in cases:
            (x, y), _ = pair_origins(launcher)
            start = launcher.point(control, *(offset or (None, None)))
            stand_kit.xdotool("mousemove", str(start[0]), str(start[1]), "sleep", "0.2",
                              "mousedown", "1", "sleep", "0.2")
            try:
                for step in range(1, 5):
                    stand_kit.xdotool("mousemove", str(start[0] + dx * step // 8),
                                      str(start[1] + dy * step // 8), "sleep", "0.05")
                # Held half way: both parts there, the skin whole.
                stand_kit.wait_until(lambda: len(set(pair_origins(launcher))) == 1, 10,
                                     f"the pair together while dragging {what}: "
                                     f"{pair_origins(launcher)}")
                middle = pair_origins(launcher)[0]
                assert middle != (x, y), f"dragging {what} moved nothing"
                desktop.settled_screenshot(
                    lambda s: skin_complaint(s, middle, expected_pixels), timeout=10)
                for step in range(5, 9):
                    stand_kit.xdotool("mousemove", str(start[0] + dx * step // 8),
                                      str(start[1] + dy * step // 8), "sleep", "0.05")
            finally:
                stand_kit.xdotool("sleep", "0.2", "mouseup", "1", "sleep", "0.3")
            expected = ((x + dx, y + dy),) * 2
            stand_kit.wait_until(lambda: pair_origins(launcher) == expected, 10,
                                 f"both windows at {expected[0]} after dragging {what}; "
                                 f"they are at {pair_origins(launcher)}")
            park_mouse()
            shot = desktop.settled_screenshot(
                lambda s: skin_complaint(s, expected[0], expected_pixels), timeout=10)
            if options.screenshot and control == "lblStatus":
                save_window_shot(shot, expected[0],
                                 with_suffix(options.screenshot, "window-manager"))
        assert launcher.process.poll() is None, "the launcher ended while being dragged"


class private_display_with_window_manager:
    """Xvfb on a free display number with openbox on it, and a Wine prefix beside the shared
    one; yields the environment to run the scenario in and stops all three afterwards."""

    def __enter__(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as numbers:
            number = numbers.readline().strip()
        assert number.isdigit(), "Xvfb gave no display number"
        self.prefix = stand_kit.PREFIX.parent / "wineprefix-window-manager"
        self.environment = dict(os.environ, DISPLAY=f":{number}", E2E_WINDOW_MANAGER="openbox",
                                LAUNCHER_WINEPREFIX=str(self.prefix))
        self.manager = subprocess.Popen(["openbox"], env=self.environment,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stand_kit.wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.environment,
            capture_output=True, text=True).stdout, 20, "openbox running")
        return self.environment

    def __exit__(self, *exc):
        subprocess.run([stand_kit.WINESERVER, "-k"], env=dict(os.environ,
                                                              WINEPREFIX=str(self.prefix)))
        for process in (self.manager, self.xvfb):
            process.terminate()
            process.wait(timeout=30)


def shell_view(tools):
    """What Win32 says of the launcher's windows: {"owner": {...}, "owned": {...}}, each with
    visible and iconic as bools (one launcher runs in the prefix at a time in these tests)."""
    out = stand_kit.run_checked([str(stand_kit.WINE_RUN), str(tools.window_state),
                                 stand_kit.CAPTION])
    view = {}
    for line in out.splitlines():
        fields = dict(field.split("=") for field in line.split())
        view["owned" if fields["owned"] == "1" else "owner"] = {
            "visible": fields["visible"] == "1", "iconic": fields["iconic"] == "1"}
    return view


def minimise_and_restore(tools, stand, expected_pixels):
    """Starts the launcher, minimises it with MinBtn and restores it as a taskbar click does;
    returns the launcher and the window origin. Checks the order and the foreground's pixels."""
    buttons = [item for item in expected_pixels if item[0] != "background"]
    launcher = stand.start()
    launcher.wait_for_run_end()
    background, foreground = launcher.windows()
    origin = desktop.window_geometry(background)[:2]
    park_mouse()
    desktop.settled_screenshot(lambda s: skin_complaint(s, origin, expected_pixels))

    launcher.click("MinBtn")
    park_mouse()
    # Without a window manager nothing iconifies the background's X window, so its state is
    # read from Win32; the foreground leaves the screen.
    stand_kit.wait_until(
        lambda: shell_view(tools)["owner"]["iconic"] and
        stand_kit.map_state(foreground) != "IsViewable", 20,
        "the background iconic and the foreground off the screen")
    shot = desktop.Screenshot()
    still = [name for name, point, colour in buttons
             if close_enough(shot.pixel(origin[0] + point[0], origin[1] + point[1]), colour)]
    assert not still, f"buttons still shown after minimising: {still}"

    stand_kit.run_checked([str(stand_kit.WINE_RUN), str(tools.window_state),
                           stand_kit.CAPTION, "restore"])
    stand_kit.wait_until(
        lambda: all(stand_kit.map_state(w) == "IsViewable" for w in (background, foreground))
        and not shell_view(tools)["owner"]["iconic"], 20, "both windows back")
    for window in (background, foreground):
        geometry = desktop.window_geometry(window)
        assert geometry[:2] == origin, f"window {window} came back at {geometry}"
    order = stand_kit.stacking_top_first()
    assert order.index(int(foreground)) < order.index(int(background)), \
        "the foreground came back below the background"
    # Wine knows the pointer only from motion over its own windows: when the window left the
    # screen before the pointer left the minimise button, it brings the button back hovered
    # until the pointer moves, as a player's does on the way back to the window.
    art = next(point for name, point, _ in expected_pixels if name == "background")
    stand_kit.xdotool("mousemove", str(origin[0] + art[0]), str(origin[1] + art[1]),
                      "sleep", "0.2")
    park_mouse()
    desktop.settled_screenshot(lambda s: skin_complaint(s, origin, buttons))
    assert launcher.process.poll() is None
    return launcher, origin


def minimise_restore(tools, options):
    expected_pixels = skin_expectations(Skin(tools.skin))
    with Stand(tools, "minimise", sample_client()) as stand:
        minimise_and_restore(tools, stand, expected_pixels)


def restore_repaints_background(tools, options):
    """After minimise and restore (a taskbar click) the whole skin shows again: the art between
    the controls as well as the controls. Under Wine the foreground's picture outside its region
    is lost when it leaves the screen, and black covered the art."""
    expected_pixels = skin_expectations(Skin(tools.skin))
    panel = [item for item in expected_pixels if item[0] == "background"]
    with Stand(tools, "restore-background", sample_client()) as stand:
        launcher, origin = minimise_and_restore(tools, stand, expected_pixels)
        shot = desktop.settled_screenshot(lambda s: skin_complaint(s, origin, panel), timeout=10)
        if options.screenshot:
            save_window_shot(shot, origin, with_suffix(options.screenshot, "restored"))
        # A second round: the repair of the art holds every time, not only the first. (The
        # buttons were checked after the first restore; after a second one Wine, which has not
        # seen the pointer leave over the bare root window, may show the minimise button
        # hovered until the pointer moves.)
        launcher.click("MinBtn")
        park_mouse()
        stand_kit.wait_until(lambda: shell_view(tools)["owner"]["iconic"], 20, "iconic again")
        stand_kit.run_checked([str(stand_kit.WINE_RUN), str(tools.window_state),
                               stand_kit.CAPTION, "restore"])
        desktop.settled_screenshot(lambda s: skin_complaint(s, origin, panel), timeout=10)


def with_suffix(path, suffix):
    path = pathlib.Path(path)
    return path.with_name(f"{path.stem}-{suffix}{path.suffix}")


def visible_part(expectations, origin, width):
    """The expectations whose screen point lies on a screen width pixels wide."""
    return [item for item in expectations if 0 <= origin[0] + item[1][0] < width]


def drag_off_screen(tools, options):
    """Dragged by the art until half the window is beyond the left edge of the screen, then
    back: the part on the screen shows the skin all the while, and the whole skin afterwards."""
    skin = Skin(tools.skin)
    expected_pixels = skin_expectations(skin)
    corner = transparent_pixel(skin, "CloseBtn")
    width, _ = screen_size()
    with Stand(tools, "drag-off-screen", sample_client()) as stand:
        launcher = stand.start()
        launcher.wait_for_run_end()
        (x, y), _ = pair_origins(launcher)
        away = -(x + stand_kit.WINDOW_SIZE[0] // 2)
        start = launcher.point("CloseBtn", *corner)
        stand_kit.drag(start, (away, 0))
        park_mouse()
        moved = (x + away, y)
        stand_kit.wait_until(lambda: pair_origins(launcher) == (moved, moved), 10,
                             f"both windows at {moved}; they are at {pair_origins(launcher)}")
        shown = visible_part(expected_pixels, moved, width)
        assert len(shown) >= 3, f"too few checked points on the screen: {shown}"
        shot = desktop.settled_screenshot(lambda s: skin_complaint(s, moved, shown), timeout=10)
        if options.screenshot:
            whole = Image.frombytes("RGB", (shot.width, shot.height), bytes(shot._pixels))
            whole.crop((0, y, moved[0] + stand_kit.WINDOW_SIZE[0], y + stand_kit.WINDOW_SIZE[1])
                       ).save(with_suffix(options.screenshot, "off-screen"))
        stand_kit.drag((start[0] + away, start[1]), (-away, 0))
        park_mouse()
        stand_kit.wait_until(lambda: pair_origins(launcher) == ((x, y), (x, y)), 10,
                             f"both windows back at {(x, y)}; they are at {pair_origins(launcher)}")
        desktop.settled_screenshot(lambda s: skin_complaint(s, (x, y), expected_pixels),
                                   timeout=10)


def start_game(tools, options):
    client = sample_client()
    client["system\\game.exe"] = tools.probe.read_bytes()
    with Stand(tools, "start", client) as stand:
        launcher = stand.start()
        launcher.wait_for_line("status 6 Download complete, You may start the game")
        launcher.wait_for_run_end()
        launcher.click("StartBtn")
        code = launcher.wait_exit()
        clicked = time.time()
        assert code == 0, f"the launcher exited with {code}; log:\n{launcher.log_text()}"
        # The launcher ends as soon as the game has started (the process takes its windows).
        events = launcher.lines()
        started = [seconds for seconds, text in events if text.startswith("start ")]
        ending = events[-1][0] - started[0]
        print(f"start_game: exit {ending * 1000:.0f} ms after the start")
        assert ending < 0.5, f"the launcher ended {ending:.2f} s after starting the game"
        recorded = stand.file("system\\command-line.txt")
        stand_kit.wait_until(recorded.exists, 30, "the game's record of its command line")
        line = stand_kit.wait_until(lambda: recorded.read_text(encoding="utf-8"), 10,
                                    "a command line in the record")
        game = stand_kit.windows_path(stand.game) + "\\system\\game.exe"
        prefix = f'"{game}" '
        assert line.startswith(prefix) and line[len(prefix):].isdigit(), \
            f"command line {line!r}, not {prefix!r} and seconds"
        seconds = int(line[len(prefix):])
        assert abs(seconds - clicked) < 60, f"the game was given {seconds}, now is {clicked:.0f}"
        texts = launcher.texts()
        assert texts[-1] == "exit 0", texts
        assert f"start {line}" in texts, texts


def game_not_started(tools, options):
    """PLAY with the game executable missing: a box says the game is not installed yet instead
    of the system's "file not found", the log names the missing file, and the launcher stays with
    PLAY enabled."""
    with Stand(tools, "no-game", {"readme.txt": b"no game here\r\n"}) as stand:
        launcher = stand.start()
        launcher.wait_for_run_end()
        launcher.click("StartBtn")
        caption = "Unable to start the game"
        window = desktop.find_window(caption, timeout=30, process=launcher.process)
        game = stand_kit.windows_path(stand.game) + "\\system\\game.exe"
        missing = f"not started: {game} is not there"
        launcher.wait_for_line(missing, 10)
        boxes = [text for text in launcher.texts() if text.startswith("box ")]
        assert boxes and boxes[-1] == (f'box "{caption}": The game is not installed yet. Press '
                                       'CHECK to download it, then PLAY to start it.'), boxes
        assert not [text for text in launcher.texts() if text.startswith(f'start "{game}"')], \
            launcher.texts()
        stand_kit.xdotool("key", "--window", window, "Return")
        time.sleep(1.0)
        assert launcher.process.poll() is None, "the launcher ended after the failed start"
        launcher.click("StartBtn")  # PLAY is still enabled: a second press says it again
        launcher.wait_for_line(missing, 10, count=2)


def self_update(tools, options):
    """A published launcher that differs from the running one replaces it through update.bat:
    the old one ends at once, the new one starts in its place, installs the client, and no
    launcher.exe.new or update.bat is left."""
    with Stand(tools, "self-update", sample_client()) as stand:
        old = stand.make_launcher()
        # The new version: the same launcher stamped for this server, with bytes of its own.
        newer = stand.make_launcher("launcher-b.exe")
        release = stand.folder / "release"
        release.mkdir()
        new_bytes = newer.read_bytes() + b"\0version B"
        (release / "launcher.exe").write_bytes(new_bytes)
        newer.unlink()
        stand_kit.run_checked([str(tools.publish), "--self", str(release / "launcher.exe"),
                               str(stand.folder / "client"), str(stand.folder / "server")])
        launcher = stand.start(old)
        code = launcher.wait_exit(60)  # it ends by itself once its script runs
        assert code == 0, f"the old launcher exited with {code}"
        events = launcher.lines()
        script = [seconds for seconds, text in events if text.startswith("self-update script")]
        assert script, f"no self-update; log:\n{launcher.log_text()}"
        ending = events[-1][0] - script[0]  # "exit 0" is the log's last line
        print(f"self_update: the old launcher ended {ending * 1000:.0f} ms after its script")
        assert ending < 2.0, f"the old launcher took {ending:.1f} s to end"
        game = stand.game
        stand_kit.wait_until(lambda: not (game / "update.bat").exists(), 30, "update.bat to go")
        stand_kit.wait_until(lambda: (game / "launcher.log.1").exists() and "worker end" in
                             (game / "launcher.log").read_text(errors="replace"), 60,
                             "the new launcher's run")
        assert old.read_bytes() == new_bytes, "launcher.exe is not the new version"
        assert not (game / "launcher.exe.new").exists(), "launcher.exe.new is left"
        log = (game / "launcher.log").read_text(errors="replace")
        assert "self-update script" not in log, f"the new launcher updated itself again:\n{log}"
        assert "status 6 Download complete, You may start the game" in log, log
        check_client_files(stand)
        # The new launcher is the one that runs; the stand stops it by its window's process.
        windows = subprocess.run(["xdotool", "search", "--name", f"^{stand_kit.CAPTION}$"],
                                 capture_output=True, text=True).stdout.split()
        assert windows, "the new launcher shows no window"
        for window in windows:
            pid = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True,
                                 text=True).stdout.strip()
            if pid.isdigit():
                os.kill(int(pid), signal.SIGTERM)


def boxes_of(launcher):
    return [text for text in launcher.texts() if text.startswith("box ")]


def answer_box(launcher, caption):
    window = desktop.find_window(caption, timeout=60, process=launcher.process)
    stand_kit.xdotool("key", "--window", window, "Return")


def wrong_address(tools, options):
    """A base address under which the server answers 404: a failed transfer of files.xml, with
    the address, the status and the reason in the log; never a list to parse."""
    with Stand(tools, "wrong-address", sample_client()) as stand:
        right = stand.address
        stand.address = right + "nothere/"
        launcher = stand.start(stand.make_launcher())
        answer_box(launcher, "Unable to download...")
        launcher.wait_for_run_end()
        assert boxes_of(launcher) == ['box "Unable to download...": files.xml\\n\\nThe server '
                                      'answered with an error (404). Please try again later.'], \
            boxes_of(launcher)
        assert launcher.statuses()[-1] == (3, "Could not update files"), launcher.statuses()
        failed = [text for text in launcher.texts() if text.startswith("transfer failed: ")]
        assert failed and failed[0].startswith(
            f"transfer failed: {right}nothere/files.xml (HTTP 404): "), failed


def file_in_use(tools, options):
    """A new version of a file the running game holds without sharing: one box, "FILE IN USE!",
    and the player's file stays as it was."""
    client = sample_client()
    with Stand(tools, "file-in-use", client) as stand:
        first = stand.start()
        first.wait_for_run_end()
        first.stop()
        held = "data\\maps\\world.pak"
        source = stand.folder / "client" / "data" / "maps" / "world.pak"
        source.write_bytes(os.urandom(300_000))
        later = time.time() + 120
        os.utime(source, (later, later))
        stand_kit.run_checked([str(tools.publish), str(stand.folder / "client"),
                               str(stand.folder / "server")])
        holder = subprocess.Popen([str(stand_kit.WINE_RUN), str(tools.hold_file),
                                   stand_kit.windows_path(stand.file(held))],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        try:
            assert holder.stdout.readline().strip() == b"held", "the holder did not hold it"
            launcher = stand.start()
            answer_box(launcher, "32")
            assert launcher.wait_exit() == 0  # a failed delivery ends the launcher
            boxes = boxes_of(launcher)
            assert len(boxes) == 1 and boxes[0].startswith('box "32": FILE IN USE!'), boxes
            assert launcher.statuses()[-1] == (3, "Could not update files"), launcher.statuses()
        finally:
            holder.stdin.close()
            holder.wait(timeout=30)
        assert stand.file(held).read_bytes() == client[held], "the held file changed"


def press_key(launcher, key):
    """Gives the foreground window the keyboard focus, as a player's click would, and presses the
    key there."""
    _, foreground = launcher.windows()
    stand_kit.xdotool("windowfocus", foreground, "sleep", "0.3", "key", key, "sleep", "0.3")


def keyboard(tools, options):
    """A handheld's A button sends Enter: while the run keeps PLAY disabled it starts nothing;
    Esc minimises the pair; once the run has ended, Enter starts the game as a click on PLAY
    does."""
    client = sample_client()
    client["system\\game.exe"] = tools.probe.read_bytes()
    # Above the size that is fetched alone as a static file, which the slow server sends at
    # 512 KiB/s: the run lasts about 20 s.
    client["data\\big.pak"] = os.urandom(9_600_000)
    with Stand(tools, "keyboard", client, slow_bytes_per_second=524_288) as stand:
        launcher = stand.start()
        launcher.wait_for_line("status -4 Downloading data\\big.pak", timeout=60)
        press_key(launcher, "Return")
        time.sleep(1)
        launcher.check_running("Enter while PLAY is disabled")
        assert "worker end" not in launcher.texts(), "the run ended before the test's Enter"
        assert not [text for text in launcher.texts() if text.startswith("start ")], \
            launcher.texts()

        press_key(launcher, "Escape")
        stand_kit.wait_until(lambda: shell_view(tools)["owner"]["iconic"], 20,
                             "the pair minimised by Esc")
        stand_kit.run_checked([str(stand_kit.WINE_RUN), str(tools.window_state),
                               stand_kit.CAPTION, "restore"])
        stand_kit.wait_until(lambda: not shell_view(tools)["owner"]["iconic"], 20,
                             "the pair restored")

        launcher.wait_for_run_end()
        assert launcher.statuses()[-1] == (6, "Download complete, You may start the game"), \
            launcher.statuses()
        press_key(launcher, "Return")
        code = launcher.wait_exit()
        assert code == 0, f"the launcher exited with {code}; log:\n{launcher.log_text()}"
        game = stand_kit.windows_path(stand.game) + "\\system\\game.exe"
        started = [text for text in launcher.texts() if text.startswith("start ")]
        assert len(started) == 1 and started[0].startswith(f'start "{game}" '), launcher.texts()
        recorded = stand.file("system\\command-line.txt")
        stand_kit.wait_until(recorded.exists, 30, "the game's record of its command line")


def close_during_download(tools, options):
    # Above the size that is fetched alone as a static file, which the slow server sends at
    # 256 KiB/s: the download lasts long after the press.
    big = os.urandom(9_600_000)
    client = {"data\\big.pak": big, "readme.txt": b"small\r\n"}
    with Stand(tools, "close-download", client, slow_bytes_per_second=262_144) as stand:
        launcher = stand.start()
        launcher.wait_for_line("status -4 Downloading data\\big.pak", timeout=60)
        time.sleep(0.5)
        statuses = launcher.statuses()
        assert statuses[-1] == (-4, "Downloading data\\big.pak"), statuses
        pressed = time.monotonic()
        launcher.click("CloseBtn")
        code = launcher.wait_exit(timeout=20)
        took = time.monotonic() - pressed
        assert code == 0, f"exit code {code}; log:\n{launcher.log_text()}"
        assert took < 3, f"the launcher took {took:.1f} s to close"
        texts = launcher.texts()
        assert texts[-1] == "exit 0", texts
        assert not [key for key, _ in launcher.statuses() if key in (6, 7)], texts
        written = stand.file("data\\big.pak")
        assert not written.exists() or written.stat().st_size < len(big), \
            "the big file was complete: the press came too late to test anything"
        print(f"closed {took:.2f} s after the press")


def full_check_repairs(tools, options):
    damaged = "data\\maps\\world.pak"
    with Stand(tools, "full-check", sample_client()) as stand:
        first = stand.start()
        first.wait_for_line("status 6 Download complete, You may start the game")
        first.wait_for_run_end()
        first.click("CloseBtn")
        assert first.wait_exit() == 0

        launcher = stand.start()
        launcher.wait_for_run_end()
        assert launcher.statuses()[-1] == (
            7, "All files are up to date, You may start the game"), launcher.statuses()
        target = stand.file(damaged)
        original = target.read_bytes()
        target.write_bytes(bytes(b ^ 0x5A for b in original))
        before_click = len(launcher.texts())

        launcher.click("FullCheckBtn")
        launcher.wait_for_run_end(count=2)
        after = launcher.texts()[before_click:]
        assert after[0] == "worker start (full check)", after
        assert after[1] == "buttons disabled", after
        statuses = [text for text in after if text.startswith("status ")]
        downloads = [text for text in statuses if text.startswith("status -4 ")]
        assert downloads == [f"status -4 Downloading {damaged}"], statuses
        assert statuses[-1] == "status 6 Download complete, You may start the game", statuses
        assert after[-2:] == ["buttons enabled", "worker end"], after
        events = launcher.lines()[before_click:]
        assert events[1][0] - events[0][0] < 0.5, f"buttons disabled late: {events[:2]}"
        assert target.read_bytes() == original, f"{damaged} was not repaired"
        check_client_files(stand)


def missing_font(tools, options):
    with Stand(tools, "missing-font", sample_client()) as stand:
        exe = stand.make_launcher()
        stand_kit.run_checked([str(stand_kit.WINE_RUN), str(tools.drop_resource),
                               stand_kit.windows_path(exe), "QUATTROCENTO"])
        launcher = stand.start(exe)

        def box():
            launcher.check_running("the FindResource box")
            found = subprocess.run(
                ["xdotool", "search", "--all", "--pid", str(launcher.pid), "--name",
                 "^FindResource$"], capture_output=True, text=True).stdout.split()
            return found[0] if found else None

        window = stand_kit.wait_until(box, 60, "a box captioned FindResource")
        launcher.wait_for_line('box "FindResource": Failure')
        assert launcher.process.poll() is None, "the launcher ended before the box was dismissed"
        stand_kit.xdotool("key", "--window", window, "Return")
        code = launcher.wait_exit()
        assert code == 1, f"exit code {code}; log:\n{launcher.log_text()}"
        texts = launcher.texts()
        assert texts[-1] == "exit 1", texts
        assert not [text for text in texts if text.startswith(("worker start", "status "))], texts


def start_beside(first):
    """Starts launcher.exe again in the first's game folder; not through Launcher, which puts an
    earlier log aside: here that log is the first's."""
    return subprocess.Popen([str(stand_kit.WINE_RUN), first.exe.name], cwd=first.exe.parent,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)


def second_launcher(tools, options):
    """A second launcher started in the same game folder waits about 10 s for the first, then
    shows its box and ends with 0; the first goes on, and its log is neither moved aside nor
    written to. A third started while the first ends takes the folder over."""
    with Stand(tools, "second-launcher", sample_client()) as stand:
        first = stand.start()
        first.wait_for_run_end()
        log_before = first.log_path.read_bytes()
        started = time.monotonic()
        second = start_beside(first)
        try:
            def box():
                found = subprocess.run(
                    ["xdotool", "search", "--all", "--pid", str(second.pid), "--name",
                     "^Already running$"], capture_output=True, text=True).stdout.split()
                return found[0] if found else None

            window = stand_kit.wait_until(box, 60, "a box captioned Already running")
            waited = time.monotonic() - started
            assert waited > 9, f"the box came after {waited:.1f} s, without the wait"
            stand_kit.xdotool("key", "--window", window, "Return")
            code = second.wait(timeout=30)
        finally:
            if second.poll() is None:
                second.kill()
                second.wait(timeout=10)
        assert code == 0, f"the second launcher exited with {code}"
        assert first.process.poll() is None, "the first launcher ended"
        assert first.log_path.read_bytes().startswith(log_before), "the first's log changed"
        assert not (first.exe.parent / "launcher.log.1").exists(), "the first's log was moved"
        assert not [text for text in first.texts() if text.startswith("launcher ")][1:], \
            "a second launcher wrote into the log"

        third = start_beside(first)
        try:
            time.sleep(3)
            first.click("CloseBtn")
            assert first.wait_exit() == 0
            # The third has waited for the folder and now runs: it put the first's log aside as
            # launcher.log.1 and writes launcher.log.
            previous = first.exe.parent / "launcher.log.1"
            stand_kit.wait_until(lambda: previous.exists() and first.log_path.exists() and
                                 "worker end" in first.log_path.read_text(errors="replace"),
                                 60, "the third launcher's run")
            assert third.poll() is None, "the third launcher ended"
        finally:
            if third.poll() is None:
                third.kill()
                third.wait(timeout=10)


SCENARIOS = {
    "first_run": first_run,
    "drag": drag_scenario,
    "minimise_restore": minimise_restore,
    "restore_repaints_background": restore_repaints_background,
    "drag_off_screen": drag_off_screen,
    "drag_with_window_manager": drag_with_window_manager,
    "start_game": start_game,
    "self_update": self_update,
    "wrong_address": wrong_address,
    "file_in_use": file_in_use,
    "game_not_started": game_not_started,
    "keyboard": keyboard,
    "close_during_download": close_during_download,
    "full_check_repairs": full_check_repairs,
    "missing_font": missing_font,
    "second_launcher": second_launcher,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--forgebox", required=True)
    parser.add_argument("--skin", required=True)
    parser.add_argument("--probe")
    parser.add_argument("--drop-resource")
    parser.add_argument("--window-state")
    parser.add_argument("--hold-file")
    parser.add_argument("--screenshot")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    options = parser.parse_args()
    desktop.require_display()
    # A terminated test still stops what its stand started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    tools = Tools(options.launcher, options.forgebox, options.skin, options.probe,
                  options.drop_resource, options.window_state, options.hold_file)
    started = time.monotonic()
    SCENARIOS[options.scenario](tools, options)
    print(f"{options.scenario}: passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
