#!/usr/bin/env python3
"""update-run's exit status tells a run that brought the client up to date from one that did not,
and no name from the server can forge a line of its output.

usage: update_run_outcome_test.py UPDATE_RUN
"""
import bz2
import hashlib
import pathlib
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import http_test_server  # noqa: E402

update_run = sys.argv[1]
failures = []
CONTENT = b"client file\n"
UP_TO_DATE = "status 7 All files are up to date, You may start the game"


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def manifest(path_attribute):
    return (f'<files>\n  <normal path="{path_attribute}" size="{len(bz2.compress(CONTENT, 9))}" '
            f'hash="{hashlib.md5(CONTENT).hexdigest()}" timestamp="41D9000000000000"/>\n'
            f'</files>\n')


def run(routes, game):
    server, port = http_test_server.start(routes)
    try:
        result = subprocess.run([update_run, "--address", f"http://127.0.0.1:{port}/",
                                 "--game-path", "game.exe"], cwd=game, capture_output=True,
                                timeout=60)
    finally:
        server.shutdown()
        server.server_close()
    return result.returncode, result.stdout


def delivered_routes():
    return {"/files.xml": {"body": manifest("a.txt")},
            "/download.php": {"body_hex": bz2.compress(CONTENT, 9).hex()}}


# The sentence a refused list's box ends with.
REFUSED_LIST = ("\\n\\nThe launcher refused the update list: the problem is on the game server's "
                "side, not on your computer. Please try again later.")

# Each refused path carries control characters that would end the box line and start lines of
# their own: a carriage return, a tab, NUL, a C1 next-line and a line separator.
HOSTILE = [
    ("carriage return", "..\\x&#13;status 7 forged", "..\\x\\x0Dstatus 7 forged"),
    ("tab", "C:x&#9;forged", "C:x\\x09forged"),
    ("escape and delete", "C:&#27;[2K&#127;", "C:\\x1B[2K\\x7F"),
    ("next line", "C:x\u0085status 7 forged", "C:x\\u0085status 7 forged"),
    ("line separator", "C:x\u2028end", "C:x\\u2028end"),
    ("right-to-left override", "C:x\u202Etxt.exe", "C:x\\u202Etxt.exe"),
    ("right-to-left isolate", "C:x\u2067end\u2069", "C:x\\u2067end\\u2069"),
    ("line feed", "C:x&#10;end", "C:x\\nend"),
]

with tempfile.TemporaryDirectory(prefix="update-run-outcome-") as folder:
    root = pathlib.Path(folder)

    def game(name):
        path = root / name
        path.mkdir()
        return path

    code, out = run(delivered_routes(), game("delivered"))
    lines = out.decode("utf-8").splitlines()
    check(code == 0 and lines[-1:] == ["end"], f"a delivered client: {code} {lines}")
    check("status 6 Download complete, You may start the game" in lines, f"delivered: {lines}")

    up_to_date = game("up to date")
    (up_to_date / "a.txt").write_bytes(CONTENT)
    code, out = run(delivered_routes(), up_to_date)
    lines = out.decode("utf-8").splitlines()
    check(code == 0 and UP_TO_DATE in lines, f"an installed client: {code} {lines}")

    # The list's transfer breaks off: the run ends normally, on "Could not update files".
    cut = {"/files.xml": {"headers": [["Content-Length", "400"]], "body": manifest("a.txt"),
                          "stop_after": 20}}
    code, out = run(cut, game("list cut off"))
    lines = out.decode("utf-8").splitlines()
    check(code == 1 and lines[-1:] == ["end"], f"list cut off: {code} {lines}")
    check("status 3 Could not update files" in lines, f"list cut off: {lines}")

    # A 404 page in place of the list: a box, and no status says the client is up to date.
    code, out = run({}, game("no list"))
    lines = out.decode("utf-8").splitlines()
    check(code == 1 and lines[-1:] == ["end"], f"no list: {code} {lines}")

    # A failed delivery: the launcher itself ends with 0.
    code, out = run({"/files.xml": {"body": manifest("a.txt")}}, game("failed delivery"))
    lines = out.decode("utf-8").splitlines()
    check(code == 1 and lines[-1:] == ["exit 0"], f"failed delivery: {code} {lines}")

    # A batch reply naming a missing file is shown as it came, NUL included.
    reply = b"Missing x\0\rstatus 7 forged.bz2"
    code, out = run({"/files.xml": {"body": manifest("a.txt")},
                     "/download.php": {"body_hex": reply.hex()}}, game("reply"))
    check(b"\0" not in out and b"\r" not in out, f"reply: raw control characters in {out!r}")
    lines = out.decode("utf-8").splitlines()
    check("box Unable to download...\tx\\x00\\x0Dstatus 7 forged\\n"
          "Path is case-sensitive - try to correct it." in lines, f"reply: {lines}")
    check(code == 1 and lines[-1:] == ["exit 0"], f"reply: {code} {lines}")

    for what, attribute, shown in HOSTILE:
        code, out = run({"/files.xml": {"body": manifest(attribute)}}, game(what))
        check(b"\0" not in out and b"\r" not in out and b"\t" not in out.replace(b"...\t", b""),
              f"{what}: raw control characters in {out!r}")
        lines = out.decode("utf-8").splitlines()
        check(f"box Unable to download...\t{shown}{REFUSED_LIST}" in lines, f"{what}: {lines}")
        # The list is refused and the run ends normally: its one "end" is the last line.
        check(UP_TO_DATE not in lines and lines.count("end") == 1, f"{what}: forged lines {lines}")
        check(code == 1 and lines[-2:] == ["buttons 1", "end"], f"{what}: {code} {lines}")

print("update-run outcome:", "FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
