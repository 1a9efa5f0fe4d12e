#!/usr/bin/env python3
"""forgebox stamps the publisher's public key as a resource of its own: --print shows the
fingerprint openssl computes for the key, the settings and the game's name stay exactly as they
were (read back by the real Settings constructor and the launcher's name reader under Wine),
restamping the settings keeps the key, and --no-public-key removes it.

usage: forgebox_public_key_test.py WINE_RUN FORGEBOX_EXE PROBE_EXE
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_tool import WineTool, windows_path  # noqa: E402

wine_run, forgebox, probe = sys.argv[1:4]
tool = WineTool(wine_run)
check, run, probe_report, failures = tool.check, tool.run, tool.probe_report, tool.failures


def printed_key(exe):
    code, out, err = run(forgebox, "--print", windows_path(exe))
    check(code == 0, f"--print: {code} {err}")
    return next((line[len("public-key: "):] for line in out.splitlines()
                 if line.startswith("public-key: ")), None)


def make_key(folder, name, algorithm="ed25519"):
    private, public = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".pub")
    options = ["-algorithm", "RSA"] if algorithm == "rsa" else ["-algorithm", algorithm]
    subprocess.run(["openssl", "genpkey", *options, "-out", private], check=True,
                   capture_output=True)
    subprocess.run(["openssl", "pkey", "-in", private, "-pubout", "-out", public], check=True,
                   capture_output=True)
    der = subprocess.run(["openssl", "pkey", "-pubin", "-in", public, "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return private, public, "ed25519 SHA256:" + hashlib.sha256(der).hexdigest()


with tempfile.TemporaryDirectory(prefix="forgebox-key-test-") as folder:
    exe = os.path.join(folder, "launcher.exe")
    shutil.copyfile(probe, exe)
    code, _, err = run(forgebox, "--address", "https://updates.example.test/", "--game-path",
                       "system\\game.exe", "--name", "Ashen Reach", windows_path(exe))
    check(code == 0, f"settings stamp: {code} {err}")
    settings = probe_report(exe)
    check(settings.get("name") == "Ashen Reach", f"name stamped: {settings}")
    check(printed_key(exe) == "(none: update lists are not checked)", "unstamped key line")

    private, public, fingerprint = make_key(folder, "publisher")
    code, out, err = run(forgebox, "--public-key", windows_path(public), windows_path(exe))
    check(code == 0 and out == f"forgebox: {windows_path(exe)}: public key written\n",
          f"key stamp: {code} {out!r} {err}")
    check(printed_key(exe) == fingerprint, f"fingerprint {printed_key(exe)} != {fingerprint}")
    check(probe_report(exe) == settings, "stamping the key changed the settings")
    with open(public, "rb") as file:
        check(file.read() in open(exe, "rb").read(), "the PEM file is not stored as it is")

    # Restamping the settings leaves the key; a second key replaces the first.
    code, _, err = run(forgebox, "--address", "https://other.example.test/", "--game-path",
                       "game.exe", windows_path(exe))
    check(code == 0 and printed_key(exe) == fingerprint, f"restamp kept the key: {code} {err}")
    restamped = probe_report(exe)
    _, second, second_fingerprint = make_key(folder, "second")
    code, _, err = run(forgebox, "--public-key", windows_path(second), windows_path(exe))
    check(code == 0 and printed_key(exe) == second_fingerprint, f"replaced key: {code} {err}")

    # What is not an Ed25519 public key is refused and changes nothing.
    _, rsa_public, _ = make_key(folder, "rsa", "rsa")
    for bad in (private, rsa_public, os.path.join(folder, "missing.pub")):
        code, out, err = run(forgebox, "--public-key", windows_path(bad), windows_path(exe))
        check(code == 1 and "PRIVATE" not in out + err, f"{bad}: exit {code} {err}")
    check(printed_key(exe) == second_fingerprint, "a refused key changed the file")
    for wrong in (["--public-key"], ["--public-key", windows_path(public), "--no-public-key"],
                  ["--print", "--no-public-key"]):
        code, _, _ = run(forgebox, *wrong, windows_path(exe))
        check(code == 2, f"{wrong} exits with 2, not {code}")

    code, out, err = run(forgebox, "--no-public-key", windows_path(exe))
    check(code == 0 and out == f"forgebox: {windows_path(exe)}: public key removed\n",
          f"--no-public-key: {code} {out!r} {err}")
    check(printed_key(exe) == "(none: update lists are not checked)", "the key was not removed")
    # The removal rewrites every resource: the others must come back exactly.
    check(probe_report(exe) == restamped, "removing the key changed the other resources")
    code, out, _ = run(forgebox, "--no-public-key", windows_path(exe))
    check(code == 0 and probe_report(exe) == restamped, "a second removal changed the file")

print("forgebox public key test:", "FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
