#!/usr/bin/env python3
"""forgebox stamps settings into a copy of a Windows program, which reads them back through the
real Settings constructor under Wine.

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


with tempfile.TemporaryDirectory(prefix="forgebox-test-") as folder:
    exe = os.path.join(folder, "launcher copy.exe")
    shutil.copyfile(probe, exe)

    report = probe_report(exe)
    check(report.get("resources") == "0", f"unstamped: {report}")
    check(report.get("box") == "No settings. Please use Forgebox.exe | Error", f"box: {report}")
    check(report.get("error") == "No resource!", f"error: {report}")

    address = "https://updates.example.test/game/"
    code, out, err = stamp(exe, "--reserved-text", "kept", "--address", address, "--shortcut",
                           "My Game \u00e9", "--game-path", "system\\game.exe")
    check(code == 0 and "warning" not in err, f"first stamp: {code} {err}")
    report = probe_report(exe)
    expected = {"resources": "1", "reservedText": "kept", "address": address,
                "shortcutName": "My Game \u00e9", "gamePath": "system\\game.exe",
                "skipShortcut": "0", "reservedFlag": "0"}
    check(all(report.get(k) == v for k, v in expected.items()), f"stamped: {report}")
    with open(exe, "rb") as file:
        content = file.read()
    check(address.encode("utf-16-le") not in content, "the address stands in clear UTF-16")
    check(address.encode("utf-8") not in content, "the address stands in clear bytes")

    code, out, err = run(forgebox, "--print", windows_path(exe))
    check(code == 0 and f"address: {address}\n" in out and "skip-shortcut: 0\n" in out,
          f"--print: {code} {out} {err}")

    code, out, err = stamp(exe, "--address", "http://no-slash", "--skip-shortcut", "1",
                           "--reserved-flag", "", "--game-path", "game.exe")
    check(code == 0 and "warning" in err, f"second stamp warns: {code} {err}")
    report = probe_report(exe)
    expected = {"resources": "1", "reservedText": "", "address": "http://no-slash",
                "shortcutName": "", "gamePath": "game.exe", "skipShortcut": "1",
                "reservedFlag": "1"}
    check(all(report.get(k) == v for k, v in expected.items()), f"restamped: {report}")

    # The web site is a resource of its own: stamping it leaves the settings exactly as they are.
    check(report.get("site") == "https://valdren-world.example/", f"built-in site: {report}")
    code, out, err = stamp(exe, "--site", "https://www.example.test/valdren/")
    check(code == 0, f"site stamp: {code} {err}")
    report = probe_report(exe)
    check(report.get("site") == "https://www.example.test/valdren/"
          and report.get("address") == "http://no-slash" and report.get("resources") == "1",
          f"site stamped: {report}")
    code, out, err = run(forgebox, "--print", windows_path(exe))
    check("site: https://www.example.test/valdren/\n" in out, f"--print site: {out}")

    for bad in (["--site", "C:\\Windows\\notepad.exe", windows_path(exe)],  # not a web site
                ["--address", "http://a/", windows_path(exe)],  # no --game-path
                ["--game-path", "g.exe", windows_path(exe)],  # no --address
                ["--address", "http://a/", "--game-path", "g", "--colour", "x", windows_path(exe)],
                ["--address", "http://a/", "--game-path", "g"]):  # no executable
        code, out, err = run(forgebox, *bad)
        check(code == 2, f"{bad} exits with 2, not {code}")
    check(probe_report(exe).get("address") == "http://no-slash", "a refused call changed the file")

print("forgebox test:", "FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
