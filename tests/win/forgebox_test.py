#!/usr/bin/env python3
"""forgebox stamps settings into a copy of a Windows program, which reads them back through the
real Settings constructor under Wine, and the game's name and the number of connections, which
it reads back through the launcher's own readers. Values the launcher could not use are refused
and leave the file as it was; every success says in one line what it wrote.

usage: forgebox_test.py WINE_RUN FORGEBOX_EXE PROBE_EXE
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_tool import WineTool, windows_path  # noqa: E402

wine_run, forgebox, probe = sys.argv[1:4]
tool = WineTool(wine_run)
check, run, probe_report, failures = tool.check, tool.run, tool.probe_report, tool.failures


def stamp(exe, *options):
    return run(forgebox, *options, windows_path(exe))


def printed(exe):
    """The "label: value" lines of forgebox --print, as a dict."""
    code, out, err = run(forgebox, "--print", windows_path(exe))
    check(code == 0, f"--print: {code} {err}")
    return dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)


def check_written(exe, result, what):
    code, out, err = result
    check(code == 0 and out == f"forgebox: {windows_path(exe)}: {what} written\n",
          f"success line for {what}: {code} {out!r} {err!r}")


# Names the launcher takes as they are: non-ASCII letters, a surrogate pair (one character of
# the 64 allowed), punctuation that a caption shows and a path would not take.
NAMES = ["Ashen Reach", "\u00c9toiles d'Or: Chapitre 2 / \u0627\u0644\u0639\u0627\u0644\u0645",
         "\U0001d11e" + "x" * 63]

# Command lines forgebox refuses without touching the file: (options, exit code, the message's
# first line in part). Exit code 1 for a value the launcher could not use, 2 for a malformed
# command line (which is followed by the usage).
SETTINGS = ["--game-path", "game.exe"]
REFUSED = [
    (["--address", "http://no-slash", *SETTINGS], 1,
     'the address "http://no-slash" does not end with "/"; the launcher would refuse it'),
    (["--address", "updates.example.test/", *SETTINGS], 1, "is not an http:// or https://"),
    (["--address", "ftp://updates.example.test/", *SETTINGS], 1, "is not an http:// or https://"),
    (["--address", "https:///", *SETTINGS], 1, "names no server"),
    (["--address", "http://", *SETTINGS], 1, "names no server"),
    (["--name", ""], 1, "--name refused: the name is empty or only spaces"),
    (["--name", "   "], 1, "--name refused: the name is empty or only spaces"),
    (["--name", "Valdren\tWorld"], 1, "--name refused: the name holds a control character"),
    (["--name", "Valdren\nWorld"], 1, "--name refused: the name holds a control character"),
    (["--name", "Valdren\u0085"], 1, "--name refused: the name holds a control character"),
    (["--name", "x" * 65], 1, "--name refused: the name is longer than 64 characters"),
    (["--name", "Ok", "--address", "http://a", *SETTINGS], 1, 'does not end with "/"'),
    (["--connections", "0"], 1, '--connections refused: "0" is not between 1 and 16'),
    (["--connections", "17"], 1, '--connections refused: "17" is not between 1 and 16'),
    (["--connections", "4294967297"], 1, "is not between 1 and 16"),  # 2^32 + 1
    (["--connections", "-3"], 1, '--connections refused: "-3" is not a decimal number'),
    (["--connections", "four"], 1, '--connections refused: "four" is not a decimal number'),
    (["--connections", ""], 1, '--connections refused: "" is not a decimal number'),
    (["--connections", " 4"], 1, "is not a decimal number"),
    (["--connections", "0x10"], 1, "is not a decimal number"),
    (["--connections", "\uff14"], 1, "is not a decimal number"),  # a fullwidth digit four
    (["--connections", "4", "--address", "http://a", *SETTINGS], 1, 'does not end with "/"'),
    (["--connections", "4", "--name", ""], 1, "--name refused"),
    (["--print", "--name", "x"], 2, "--print takes no settings"),
    (["--print", "--connections", "4"], 2, "--print takes no settings"),
    (["--site", "C:\\Windows\\notepad.exe"], 2, "--site must be an http:// or https://"),
    (["--address", "http://a/"], 2, "--game-path is required"),
    (["--game-path", "g.exe"], 2, "--address is required"),
    (["--address", "http://a/", "--game-path", "g", "--colour", "x"], 2, "unknown option --colour"),
]


with tempfile.TemporaryDirectory(prefix="forgebox-test-") as folder:
    exe = os.path.join(folder, "launcher copy.exe")
    shutil.copyfile(probe, exe)

    report = probe_report(exe)
    check(report.get("resources") == "0", f"unstamped: {report}")
    check(report.get("box") == "No settings. Please use Forgebox.exe | Error", f"box: {report}")
    check(report.get("error") == "No resource!", f"error: {report}")
    check(report.get("name") == "Valdren World", f"built-in name: {report}")
    check(report.get("connections") == "4", f"built-in connections: {report}")

    address = "https://updates.example.test/game/"
    result = stamp(exe, "--reserved-text", "kept", "--address", address, "--shortcut",
                   "My Game \u00e9", "--game-path", "system\\game.exe")
    check_written(exe, result, "settings")
    check("warning" not in result[2], f"first stamp warns: {result[2]}")
    report = probe_report(exe)
    expected = {"resources": "1", "reservedText": "kept", "address": address,
                "shortcutName": "My Game \u00e9", "gamePath": "system\\game.exe",
                "skipShortcut": "0", "reservedFlag": "0"}
    check(all(report.get(k) == v for k, v in expected.items()), f"stamped: {report}")
    with open(exe, "rb") as file:
        content = file.read()
    check(address.encode("utf-16-le") not in content, "the address stands in clear UTF-16")
    check(address.encode("utf-8") not in content, "the address stands in clear bytes")

    shown = printed(exe)
    check(shown.get("address") == address and shown.get("skip-shortcut") == "0"
          and shown.get("name") == "Valdren World (built in)"
          and shown.get("connections") == "4 (built in)"
          and shown.get("skin") == "(none)" and shown.get("window-pictures") == "(none)",
          f"--print: {shown}")

    # The name is a resource of its own, read back by the launcher's own reader.
    for name in NAMES:
        check_written(exe, stamp(exe, "--name", name), "name")
        report = probe_report(exe)
        check(report.get("name") == name and report.get("address") == address,
              f"name {name!r} stamped: {report}")
        check(printed(exe).get("name") == name, f"--print name {name!r}")

    # The number of connections is a resource of its own too; "08" is the decimal number 8.
    for given, count in (("16", "16"), ("08", "8"), ("1", "1")):
        check_written(exe, stamp(exe, "--connections", given), "connections")
        report = probe_report(exe)
        check(report.get("connections") == count and report.get("name") == NAMES[-1]
              and report.get("address") == address, f"connections {given} stamped: {report}")
        check(printed(exe).get("connections") == count, f"--print connections {given}")
    check_written(exe, stamp(exe, "--connections", "6", "--name", NAMES[-1]),
                  "name, connections")
    check(probe_report(exe).get("connections") == "6", "connections stamped with the name")

    second_address = "http://updates.example.test:8080/"
    result = stamp(exe, "--address", second_address, "--skip-shortcut", "1",
                   "--reserved-flag", "", "--game-path", "game.exe")
    check_written(exe, result, "settings")
    report = probe_report(exe)
    check(report.get("name") == NAMES[-1], f"restamping the settings kept the name: {report}")
    check(report.get("connections") == "6", f"restamping the settings kept connections: {report}")
    expected = {"resources": "1", "reservedText": "", "address": second_address,
                "shortcutName": "", "gamePath": "game.exe", "skipShortcut": "1",
                "reservedFlag": "1"}
    check(all(report.get(k) == v for k, v in expected.items()), f"restamped: {report}")

    # The web site is a resource of its own: stamping it leaves the settings exactly as they are.
    check(report.get("site") == "https://valdren-world.example/", f"built-in site: {report}")
    check_written(exe, stamp(exe, "--site", "https://www.example.test/valdren/", "--name",
                             "Ashen Reach"), "name, site")
    report = probe_report(exe)
    check(report.get("site") == "https://www.example.test/valdren/"
          and report.get("address") == second_address and report.get("resources") == "1"
          and report.get("name") == "Ashen Reach" and report.get("connections") == "6",
          f"site and name stamped: {report}")
    check(printed(exe).get("site") == "https://www.example.test/valdren/", "--print site")

    with open(exe, "rb") as file:
        before = file.read()
    for options, expected_code, message in REFUSED:
        code, out, err = stamp(exe, *options)
        err = err.replace("\r\n", "\n")
        first_line = err.split("\n", 1)[0]
        check(code == expected_code and first_line.startswith("forgebox: ")
              and message in first_line and out == "",
              f"{options}: exit {code} (not {expected_code}), {err!r}")
        if expected_code == 1:
            check(err.count("\n") == 1, f"{options}: more than one line: {err!r}")
    code, out, err = run(forgebox, "--address", "http://a/", "--game-path", "g")
    check(code == 2 and "name exactly one launcher executable" in err, f"no executable: {err}")
    code, out, err = run(forgebox, windows_path(exe), "--name")
    check(code == 2 and "--name needs a value" in err, f"--name without a value: {err}")
    code, out, err = run(forgebox, windows_path(exe), "--connections")
    check(code == 2 and "--connections needs a value" in err,
          f"--connections without a value: {err}")
    for options in (["--help"], ["-h"], ["--address", "http://a", "--help"], ["--print", "-h"]):
        code, out, err = stamp(exe, *options)
        check(code == 0 and out.startswith("usage: forgebox ") and "--name NAME" in out
              and "--connections N" in out
              and err == "", f"{options}: exit {code} {out!r} {err!r}")
    # The build's two packs given the other way round: one line names what each is.
    packs = os.path.join(os.path.dirname(os.path.abspath(forgebox)), os.pardir, "resources")
    skin, form = (windows_path(os.path.join(packs, name)) for name in ("skin.pack", "form.pack"))
    code, out, err = stamp(exe, "--skin", form, "--window-pictures", skin)
    check(code == 1 and out == "" and err.replace("\r\n", "\n") ==
          f"forgebox: {form} is a window pictures pack, not a skin image pack; {skin} is a skin "
          "image pack, not a window pictures pack (--skin takes the skin image pack, "
          "--window-pictures the window pictures pack; nothing was written)\n",
          f"swapped packs: {code} {out!r} {err!r}")
    with open(exe, "rb") as file:
        check(file.read() == before, "a refused call changed the file")

    # A file that is no Windows executable is named as such, stamped or printed.
    text = os.path.join(folder, "notes.txt")
    with open(text, "w") as file:
        file.write("not a program\n")
    for options in (["--name", "Ashen Reach"], ["--print"]):
        code, out, err = run(forgebox, *options, windows_path(text))
        check(code == 1 and out == "" and err.replace("\r\n", "\n") ==
              f"forgebox: {windows_path(text)} is not a Windows executable\n",
              f"{options} on a text file: {code} {out!r} {err!r}")

print("forgebox test:", "FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
