"""The launcher starts under Wine and shows its window: 835 x 600, centred, painted.
At this stage the window is still empty (no skin, no controls); later tests look inside it."""

import pathlib
import subprocess
import sys

SUPPORT = pathlib.Path(__file__).resolve().parent.parent / "support"
sys.path.insert(0, str(SUPPORT))
import desktop  # noqa: E402

CAPTION = "Valdren World"


def main(launcher):
    desktop.require_display()
    process = subprocess.Popen([str(SUPPORT / "wine-run"), launcher],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = desktop.find_window(CAPTION, process=process)
        x, y, width, height = desktop.window_geometry(window)
        assert (width, height) == (835, 600), f"window is {width} x {height}"

        def painted(shot):
            inside = {shot.pixel(x + dx, y + dy) for dx in (5, 417, 829) for dy in (5, 300, 594)}
            if len(inside) != 1:
                return f"window area is not one colour: {inside}"
            if inside == {shot.pixel(x - 5, y - 5)}:
                return f"window area shows the colour around it: {inside}"
            return None

        shot = desktop.settled_screenshot(painted)
        assert (x, y) == ((shot.width - 835) // 2, (shot.height - 600) // 2), f"window at {x},{y}"
        colour = shot.pixel(x + 417, y + 300)
    finally:
        process.terminate()
        process.wait(timeout=30)
    print("launcher window shown:", (x, y, width, height), "colour", colour)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
