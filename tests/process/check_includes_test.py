#!/usr/bin/python3
"""scripts/check_includes.py on small trees under the repository's own DEPS: a tree that keeps
the layers passes quietly, each planted include that breaks them fails the check with a line
naming the file, the line and the rule, and a cycle among core's files is a warning only.

  check_includes_test.py
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
CHECKER = REPOSITORY / "scripts" / "check_includes.py"
sys.path.insert(0, str(CHECKER.parent))
import check_includes  # noqa: E402

# A tree in which every layer includes only what DEPS allows it: file -> its include lines.
CLEAN_TREE = {
    "src/os/file.h": [],
    "src/os/file.cpp": ['"os/file.h"', "<string>"],
    "src/os/win32/wide.h": ["<windows.h>"],
    "src/os/win32/file_win.cpp": ['"os/file.h"', '"os/win32/wide.h"', "<windows.h>"],
    "src/toolkit/thread.h": ['"os/file.h"'],
    "src/toolkit/form.h": ['"toolkit/thread.h"'],
    "src/toolkit/dialogs.h": [],
    "src/toolkit/application.h": [],
    "src/toolkit/win32/form_window_win.cpp": ['"toolkit/form.h"', '"os/win32/wide.h"'],
    "src/controls/img_btn.h": ['"toolkit/form.h"'],
    "src/core/entry.h": ['"toolkit/thread.h"', "<vector>"],
    "src/core/entry.cpp": ['"core/entry.h"', '"os/file.h"'],
    "src/core/run.cpp": ['"core/entry.h"'],
    "src/app/main_form.h": ['"controls/img_btn.h"', '"core/entry.h"', '"toolkit/dialogs.h"'],
    "src/app/main_form.cpp": ['"app/main_form.h"'],
    "src/app/site.cpp": ['"site_default.h"'],
    "src/app/site_default.h.in": [],
    "tools/publish/publish.h": [],
    "tools/publish/main.cpp": ['"publish/publish.h"', '"core/entry.h"', "<windows.h>"],
    "tools/update_run/main.cpp": ['"local.h"'],
    "tools/update_run/local.h": [],
}


def write_tree(root, files):
    for path, includes in files.items():
        file = root / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text("".join(f"#include {include}\n" for include in includes))


def allowlisted_files():
    """The files DEPS lets include something more, each including just that."""
    _, specific_rules = check_includes.load_rules(REPOSITORY / "DEPS")
    return {f"src/{name}": [f'"{rule[1:]}"' for rule in rules if rule.startswith("+")]
            for name, rules in specific_rules.items()}


class IncludeCheck(unittest.TestCase):
    def setUp(self):
        temp = tempfile.TemporaryDirectory(prefix="check-includes-")
        self.addCleanup(temp.cleanup)
        self.root = pathlib.Path(temp.name)
        shutil.copy(REPOSITORY / "DEPS", self.root / "DEPS")
        write_tree(self.root, CLEAN_TREE | allowlisted_files())

    def run_checker(self):
        return subprocess.run([sys.executable, str(CHECKER), str(self.root)],
                              capture_output=True, text=True, timeout=60)

    def assert_fails_with(self, expected_line):
        result = self.run_checker()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(expected_line, result.stderr.splitlines())

    def test_a_tree_that_keeps_the_layers_passes_quietly(self):
        result = self.run_checker()
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_each_planted_include_fails_naming_the_file_line_and_rule(self):
        # (planted file, its includes, the line the check must print)
        plants = [
            ("src/core/plant.cpp", ['"core/entry.h"', '"app/main_form.h"'],
             "src/core/plant.cpp:2: core/plant.cpp includes app/main_form.h: "
             "core may not include app"),
            ("src/core/plant.cpp", ["<windows.h>"],
             "src/core/plant.cpp:1: core/plant.cpp includes <windows.h>: "
             "core may not include <windows.h>"),
            ("src/core/plant.h", ["<ShellAPI.h>"],
             "src/core/plant.h:1: core/plant.h includes <ShellAPI.h>: "
             "core may not include <ShellAPI.h>"),
            ("src/core/plant.cpp", ['"controls/img_btn.h"'],
             "src/core/plant.cpp:1: core/plant.cpp includes controls/img_btn.h: "
             "core may not include controls"),
            ("src/core/plant.cpp", ['"toolkit/form.h"'],
             "src/core/plant.cpp:1: core/plant.cpp includes toolkit/form.h: "
             "core may not include toolkit/form.h"),
            ("src/core/plant.cpp", ['"toolkit/dialogs.h"'],
             "src/core/plant.cpp:1: core/plant.cpp includes toolkit/dialogs.h: "
             "core may not include toolkit/dialogs.h"),
            ("src/core/plant.cpp", ['"toolkit/application.h"'],
             "src/core/plant.cpp:1: core/plant.cpp includes toolkit/application.h: "
             "core may not include toolkit/application.h"),
            ("src/core/plant.cpp", ['"os/win32/wide.h"'],
             "src/core/plant.cpp:1: core/plant.cpp includes os/win32/wide.h: "
             "core may not include os/win32"),
            ("src/os/plant.cpp", ['"toolkit/thread.h"'],
             "src/os/plant.cpp:1: os/plant.cpp includes toolkit/thread.h: "
             "os may not include toolkit"),
            ("src/toolkit/plant.cpp", ['"core/entry.h"'],
             "src/toolkit/plant.cpp:1: toolkit/plant.cpp includes core/entry.h: "
             "toolkit may not include core"),
            ("src/toolkit/plant.cpp", ['"controls/img_btn.h"'],
             "src/toolkit/plant.cpp:1: toolkit/plant.cpp includes controls/img_btn.h: "
             "toolkit may not include controls"),
            ("src/toolkit/plant.cpp", ['"app/main_form.h"'],
             "src/toolkit/plant.cpp:1: toolkit/plant.cpp includes app/main_form.h: "
             "toolkit may not include app"),
            ("src/controls/plant.cpp", ['"core/entry.h"'],
             "src/controls/plant.cpp:1: controls/plant.cpp includes core/entry.h: "
             "controls may not include core"),
            ("src/controls/plant.cpp", ['"app/main_form.h"'],
             "src/controls/plant.cpp:1: controls/plant.cpp includes app/main_form.h: "
             "controls may not include app"),
            ("tools/publish/plant.cpp", ['"app/main_form.h"'],
             "tools/publish/plant.cpp:1: tools/publish/plant.cpp includes app/main_form.h: "
             "tools may not include app"),
            ("src/core/plant.cpp", ['"core/gone.h"'],
             'src/core/plant.cpp:1: core/plant.cpp includes "core/gone.h", '
             "which is no file of the tree"),
            ("src/engine/plant.cpp", [], "DEPS: no folder of its rules holds engine/plant.cpp"),
        ]
        for path, includes, expected_line in plants:
            with self.subTest(path=path, includes=includes):
                write_tree(self.root, {path: includes})
                self.assert_fails_with(expected_line)
                (self.root / path).unlink()

    def test_a_listed_file_that_no_longer_includes_its_allowance_fails(self):
        allowed = allowlisted_files()
        if not allowed:
            self.skipTest("DEPS lists no file with an allowance of its own")
        path = sorted(allowed)[0]
        write_tree(self.root, {path: []})
        name = path.removeprefix("src/")
        self.assert_fails_with(f"DEPS: {name} no longer includes {allowed[path][0][1:-1]}: "
                               "take it off its list")

    def test_a_cycle_among_core_files_is_a_warning_naming_its_includes(self):
        # (the files of the cycle, the warning's lines)
        cycles = [
            ({"src/core/planner.h": ['"core/reader.h"'], "src/core/reader.h": ['"core/planner.h"']},
             ["warning: include cycle among core/planner, core/reader:",
              "  src/core/planner.h:1: core/planner.h includes core/reader.h",
              "  src/core/reader.h:1: core/reader.h includes core/planner.h"]),
            ({"src/core/planner.h": ['"core/entry.h"'],
              "src/core/planner.cpp": ['"core/planner.h"', '"core/reader.h"'],
              "src/core/reader.h": [],
              "src/core/reader.cpp": ['"core/reader.h"', '"core/planner.h"']},
             ["warning: include cycle among core/planner, core/reader:",
              "  src/core/planner.cpp:2: core/planner.cpp includes core/reader.h",
              "  src/core/reader.cpp:2: core/reader.cpp includes core/planner.h"]),
        ]
        for files, expected_lines in cycles:
            with self.subTest(files=sorted(files)):
                write_tree(self.root, files)
                result = self.run_checker()
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr.splitlines(), expected_lines)
                for path in files:
                    (self.root / path).unlink()

if __name__ == "__main__":
    unittest.main()
