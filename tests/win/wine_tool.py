"""What the Wine tests of the operator tools share: running a Windows program under the
project's Wine runner, Windows paths for Linux files, and checks that are all reported before
the test ends."""
import os
import subprocess


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineTool:
    def __init__(self, wine_run):
        self.wine_run = wine_run
        self.failures = []

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAILED:", what)

    def run(self, program, *arguments):
        """(exit code, standard output with LF line ends, standard error) of the program."""
        result = subprocess.run([self.wine_run, windows_path(program), *arguments],
                                capture_output=True, text=True, encoding="utf-8", timeout=60)
        return result.returncode, result.stdout.replace("\r\n", "\n"), result.stderr

    def probe_report(self, exe):
        """The "name: value" lines a probe program printed, as a dict."""
        code, out, err = self.run(exe)
        self.check(code == 0, f"probe exit code {code}: {err}")
        return dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)
