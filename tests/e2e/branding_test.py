#!/usr/bin/env python3
"""Branding a finished launcher: forgebox puts a new skin (image pack and window pictures) into a
stamped launcher.exe, in place of the built-in ones, and the launcher under Wine shows it; a
pack that packer --check finds broken is refused and the executable left as it was. forgebox
--print names the packs by size and SHA-256. A stamped game name becomes the caption of both
windows (the background window's is the taskbar button's).

  branding_test.py --launcher EXE --forgebox EXE --packer EXE --skin DIR
"""

import argparse
import hashlib
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import launcher_stand as stand_kit  # noqa: E402
from launcher_stand import (CAPTION, CONTROLS, Stand, Tools, desktop, park_mouse,  # noqa: E402
                            transient_for, windows_path)

from PIL import Image  # noqa: E402

RCDATA = 10
CLOSE_BUTTON_DISPLAYED = 20  # control index 2 x 10 + role 0


# The resources of a PE file, read from its bytes.

def resources(path):
    """[(type, name, language, bytes)] of every resource of a PE32+ executable; integer ids
    as ints, names as str."""
    data = pathlib.Path(path).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from(
        "<H", data, pe + 20)[0]
    optional = pe + 24
    assert struct.unpack_from("<H", data, optional)[0] == 0x20B, "not PE32+"
    resource_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
    table = optional + optional_size
    spans = []
    for i in range(sections):
        size, address, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        spans.append((address, max(size, raw_size), raw))

    def offset(rva):
        for address, size, raw in spans:
            if address <= rva < address + size:
                return raw + rva - address
        raise AssertionError(f"RVA {rva:#x} in no section")

    base = offset(resource_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            if name & 0x80000000:
                at = base + (name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", data, at)[0]
                name = data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            yield name, target

    found = []
    for kind, kinds in entries(0):
        for name, names in entries(kinds & 0x7FFFFFFF):
            for language, leaf in entries(names & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                found.append((kind, name, language, data[offset(rva):offset(rva) + size]))
    return found


def rcdata(path, name):
    return [(language, content) for kind, found, language, content in resources(path)
            if kind == RCDATA and found == name]


# A new skin from the build's pictures.

def numbered(args):
    pictures = {}
    for line in pathlib.Path(args).read_text().splitlines():
        if "=" in line:
            number, path = line.split("=", 1)
            pictures[int(number)] = path
    return pictures


def rotated(source, target):
    """The picture with its colour channels rotated (R, G, B -> B, R, G), alpha kept: every
    opaque pixel changes colour, none becomes pure white."""
    image = Image.open(source).convert("RGBA")
    r, g, b, a = image.split()
    Image.merge("RGBA", (b, r, g, a)).save(target)
    return Image.open(target).convert("RGBA")


def pack(tools, target, pictures):
    stand_kit.run_checked([str(stand_kit.WINE_RUN), str(tools.packer), windows_path(target)] +
                          [f"{number}={windows_path(path)}" for number, path in pictures.items()])
    return pathlib.Path(target).read_bytes()


def background_points(image, old, count=8):
    """Window points where the new background is opaque, off every control, and unlike the old
    one, spread out."""
    points = []
    for y in range(30, image.height - 30, 41):
        for x in range(30, image.width - 30, 67):
            inside = any(left - 3 <= x < left + w + 3 and top - 3 <= y < top + h + 3
                         for left, top, w, h in CONTROLS.values())
            new_colour, old_colour = image.getpixel((x, y)), old.getpixel((x, y))
            unlike = max(abs(n - o) for n, o in zip(new_colour[:3], old_colour[:3])) > 20
            if new_colour[3] == 255 and unlike and not inside:
                points.append(((x, y), image.getpixel((x, y))[:3]))
    chosen = points[::max(1, len(points) // count)][:count]
    assert len(chosen) == count, f"only {len(points)} opaque points off the controls"
    return chosen


def close_button_point(picture):
    left, top, _, _ = CONTROLS["CloseBtn"]
    for y in range(picture.height):
        for x in range(picture.width):
            r, g, b, a = picture.getpixel((x, y))
            if a == 255 and max(r, g, b) - min(r, g, b) > 40:
                return (left + x, top + y), (r, g, b)
    raise AssertionError("no coloured opaque pixel in the close button's picture")


def complaint(shot, origin, expected):
    wrong = [(point, shot.pixel(origin[0] + point[0], origin[1] + point[1]), colour)
             for point, colour in expected
             if any(abs(s - e) > 2 for s, e in
                    zip(shot.pixel(origin[0] + point[0], origin[1] + point[1]), colour))]
    return f"pixels (window point, seen, expected): {wrong}" if wrong else None


def captioned_windows(pid, caption):
    """(background, foreground) X windows of the process with exactly this caption, or None."""
    found = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name",
                            f"^{caption}$"], capture_output=True, text=True).stdout.split()
    owned = [window for window in found if transient_for(window) is not None]
    owners = [window for window in found if transient_for(window) is None]
    return (owners[0], owned[0]) if len(owners) == 1 and len(owned) == 1 else None


def pack_line(content):
    count = "{:,}".format(len(content))
    return f"{count} bytes, ", f", SHA-256 {hashlib.sha256(content).hexdigest()}"


def run(tools, skin_folder):
    work = pathlib.Path(tempfile.mkdtemp(prefix="e2e-branding-"))
    try:
        brand_and_look(tools, skin_folder, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def brand_and_look(tools, skin_folder, work):
    skin = numbered(skin_folder / "pack.args")
    form = numbered(skin_folder / "form.args")
    old_background = Image.open(skin[-1]).convert("RGBA")
    background = rotated(skin[-1], work / "background.png")
    skin[-1] = work / "background.png"
    close = rotated(form[CLOSE_BUTTON_DISPLAYED], work / "close.png")
    form[CLOSE_BUTTON_DISPLAYED] = work / "close.png"
    new_skin = pack(tools, work / "new skin.pack", skin)
    new_form = pack(tools, work / "new window.pack", form)
    # packer writes no pack the launcher cannot use: a changed byte breaks the seal of a good one.
    broken = bytearray(new_skin)
    broken[len(broken) // 2] ^= 0xFF
    (work / "broken.pack").write_bytes(bytes(broken))

    client = {"system\\game.exe": b"MZ not really a game", "readme.txt": b"branding\r\n"}
    with Stand(tools, "branding", client) as stand:
        exe = stand.make_launcher()
        old_skin = rcdata(exe, 1)
        assert len(old_skin) == 1 and old_skin[0][1] != new_skin, old_skin[:1]

        before = exe.read_bytes()
        refused = subprocess.run(
            [str(stand_kit.WINE_RUN), str(tools.forgebox), "--skin", windows_path(
                work / "broken.pack"), windows_path(exe)], capture_output=True, text=True)
        assert refused.returncode == 1, (refused.returncode, refused.stderr)
        assert "the seal is broken" in refused.stderr, refused.stderr
        assert exe.read_bytes() == before, "a refused pack changed the executable"

        written = stand_kit.run_checked([str(stand_kit.WINE_RUN), str(tools.forgebox), "--skin",
                                         windows_path(work / "new skin.pack"), "--window-pictures",
                                         windows_path(work / "new window.pack"), windows_path(exe)])
        assert written.strip() == (f"forgebox: {windows_path(exe)}: skin ({len(new_skin):,} "
                                   f"bytes), window pictures ({len(new_form):,} bytes) written"), \
            written
        assert rcdata(exe, 1) == [(0, new_skin)], [(lang, len(b)) for lang, b in rcdata(exe, 1)]
        assert rcdata(exe, "TMAINFORM") == [(0, new_form)], "window pictures not replaced"
        printed = stand_kit.run_checked([str(stand_kit.WINE_RUN), str(tools.forgebox), "--print",
                                         windows_path(exe)])
        assert f"address: {stand.address}" in printed, "the settings did not survive:\n" + printed
        shown = dict(line.split(": ", 1) for line in printed.splitlines() if ": " in line)
        for label, content in (("skin", new_skin), ("window-pictures", new_form)):
            start, end = pack_line(content)
            assert shown[label].startswith(start) and shown[label].endswith(end), (label, printed)

        # Away from the buttons from the start: a button under the pointer shows its hover
        # picture, and once left its up picture, not the displayed one checked here.
        park_mouse()
        launcher = stand.start(exe)
        launcher.windows()
        launcher.wait_for_run_end()
        origin = launcher.window_origin()
        expected = background_points(background, old_background) + [close_button_point(close)]
        desktop.settled_screenshot(lambda shot: complaint(shot, origin, expected))
        texts = launcher.texts()
        assert not [t for t in texts if t.startswith(("box ", "error: ", "exit 1"))], texts
        launcher.click("CloseBtn")
        assert launcher.wait_exit() == 0

        name = "Ashen Reach \u00e9"
        stand_kit.run_checked([str(stand_kit.WINE_RUN), str(tools.forgebox), "--name", name,
                               windows_path(exe)])
        renamed = stand.start(exe)
        stand_kit.wait_until(lambda: renamed.check_running("its windows") or
                             captioned_windows(renamed.pid, name), 60,
                             f"two windows captioned {name!r}")
        assert captioned_windows(renamed.pid, CAPTION) is None, "a window kept the old caption"


def main():
    parser = argparse.ArgumentParser()
    for option in ("--launcher", "--forgebox", "--packer", "--skin"):
        parser.add_argument(option, required=True)
    options = parser.parse_args()
    desktop.require_display()
    tools = Tools(options.launcher, options.forgebox, options.skin)
    tools.packer = pathlib.Path(options.packer)
    started = time.monotonic()
    run(tools, pathlib.Path(options.skin))
    print(f"branding: passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
