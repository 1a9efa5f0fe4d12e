"""What an e2e test needs of the X display that Wine draws on: finding a window by its caption,
its geometry, and a screenshot read as RGB pixels (ImageMagick's `import`, as binary PPM)."""

import os
import subprocess
import time


def require_display():
    if not os.environ.get("DISPLAY"):
        raise SystemExit("no DISPLAY: run this through ./dev test, which starts Xvfb")


def find_window(caption, timeout=60.0, process=None):
    """The X window id of the first window whose name is exactly caption."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise AssertionError(f"the program ended (exit {process.returncode}) before "
                                 f"a window {caption!r} appeared")
        found = subprocess.run(["xdotool", "search", "--name", f"^{caption}$"],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.25)
    raise AssertionError(f"no window {caption!r} within {timeout:.0f} s")


def window_geometry(window_id):
    """(x, y, width, height) of the window on the screen."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window_id],
                         capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def settled_screenshot(check, timeout=20.0):
    """Takes screenshots until check(shot) returns None (a window can be mapped before it is
    painted); returns that shot, or raises with the last complaint of check."""
    deadline = time.monotonic() + timeout
    while True:
        shot = Screenshot()
        complaint = check(shot)
        if complaint is None:
            return shot
        if time.monotonic() > deadline:
            raise AssertionError(complaint)
        time.sleep(0.2)


class Screenshot:
    """The whole screen as RGB triples, from `import -window root`."""

    def __init__(self, save_as=None):
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                              capture_output=True, check=True).stdout
        if save_as:
            with open(save_as, "wb") as f:
                f.write(data)
        self.width, self.height, self._pixels = _parse_ppm(data)

    def pixel(self, x, y):
        offset = 3 * (y * self.width + x)
        return tuple(self._pixels[offset:offset + 3])


def _parse_ppm(data):
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position) + 1
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[position + 1:]
