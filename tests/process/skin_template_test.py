#!/usr/bin/python3
"""The skin template of resources/skin/make_skin.py: the background is the untitled background
with title.png composed onto it, so the default skin keeps its drawn look, and a new title is one
picture composed with --compose, which changes the title's place and nothing else.

  skin_template_test.py
"""

import hashlib
import pathlib
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

SKIN = pathlib.Path(__file__).resolve().parents[2] / "resources" / "skin"
SCRIPT = SKIN / "make_skin.py"
sys.path.insert(0, str(SKIN))
import make_skin  # noqa: E402


def pixels(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGBA")).copy()


def make_skin_run(*arguments):
    return subprocess.run([sys.executable, str(SCRIPT), *map(str, arguments)],
                          capture_output=True, text=True, timeout=120)


class SkinTemplate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="skin-template-")
        cls.folder = pathlib.Path(cls.temp.name) / "skin"
        made = make_skin_run(cls.folder)
        assert made.returncode == 0, made.stderr
        cls.drawn = pixels(cls.folder / "background.png")

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def setUp(self):
        # Each test starts from the template as the script wrote it.
        self.title = self.folder / "title.png"
        self.original_title = self.title.read_bytes()
        self.original_background = (self.folder / "background.png").read_bytes()

    def tearDown(self):
        self.title.write_bytes(self.original_title)
        (self.folder / "background.png").write_bytes(self.original_background)

    def digests(self):
        return {path.name: hashlib.sha256(path.read_bytes()).hexdigest()
                for path in sorted(self.folder.iterdir())}

    def test_the_default_background_is_the_drawn_one_and_composes_back_to_itself(self):
        np.testing.assert_array_equal(self.drawn, make_skin.draw_background())
        untitled = pixels(self.folder / "background_untitled.png")
        self.assertFalse(np.array_equal(untitled, self.drawn), "the title is not in the template")
        composed = make_skin_run("--compose", self.folder)
        self.assertEqual(composed.returncode, 0, composed.stderr)
        self.assertEqual((self.folder / "background.png").read_bytes(), self.original_background)

    def test_a_new_title_changes_only_the_title_place_where_the_background_shows(self):
        left, top, width, height = make_skin.TITLE
        title = np.zeros((height, width, 4), np.uint8)
        title[:, : width // 2] = (200, 30, 40, 255)       # opaque red
        title[:, width // 2:, :] = 255                    # opaque pure white on the right
        title[: height // 4] = 0                          # transparent top rows
        Image.fromarray(title, "RGBA").save(self.title)
        before = self.digests()

        composed = make_skin_run("--compose", self.folder)
        self.assertEqual(composed.returncode, 0, composed.stderr)
        after = self.digests()
        self.assertEqual({name for name in before if before[name] != after[name]},
                         {"background.png"})
        new = pixels(self.folder / "background.png")
        untitled = pixels(self.folder / "background_untitled.png")
        np.testing.assert_array_equal(new[..., 3], untitled[..., 3], "the alpha stays")
        outside = np.ones(new.shape[:2], bool)
        outside[top:top + height, left:left + width] = False
        np.testing.assert_array_equal(new[outside], self.drawn[outside])
        place = new[top:top + height, left:left + width]
        under = untitled[top:top + height, left:left + width]
        shown = under[..., 3] == 255
        red = np.zeros(shown.shape, bool)
        red[height // 4:, : width // 2] = True
        self.assertTrue(np.any(shown & red))
        self.assertTrue(np.all(place[shown & red][:, :3] == (200, 30, 40)))
        np.testing.assert_array_equal(place[: height // 4], under[: height // 4])
        white = np.zeros(shown.shape, bool)
        white[height // 4:, width // 2:] = True
        self.assertTrue(np.all(place[shown & white][:, :3] == 254),
                        "pure white is the see-through colour: a white title comes out 254")
        hidden = under[..., 3] == 0
        self.assertTrue(np.any(hidden))
        np.testing.assert_array_equal(place[hidden], under[hidden])

    def test_a_title_of_another_size_is_refused_and_changes_nothing(self):
        Image.new("RGBA", (make_skin.TITLE[2] + 1, make_skin.TITLE[3]), (90, 0, 0, 255)).save(
            self.title)
        before = self.digests()
        refused = make_skin_run("--compose", self.folder)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn(f"title.png: {make_skin.TITLE[2] + 1}x{make_skin.TITLE[3]}, expected "
                      f"{make_skin.TITLE[2]}x{make_skin.TITLE[3]}", refused.stderr)
        self.assertEqual(self.digests(), before)


if __name__ == "__main__":
    unittest.main()
