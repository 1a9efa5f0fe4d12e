"""What the Wine tests of the operator tools share: running a Windows program under the
project's Wine runner, Windows paths for Linux files, and checks that are all reported before
the test ends."""
import os
import subprocess
import tempfile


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
        """(exit code, standard output with LF line ends, standard error) of the program.
        The output goes through files, not pipes: a wineserver that this run starts inherits
        them and outlives the program while other Wine programs run, and reading a pipe to its
        end would wait for it."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run([self.wine_run, windows_path(program), *arguments],
                                  stdout=out, stderr=err, timeout=60).returncode
            out.seek(0)
            err.seek(0)
            return (code, out.read().decode("utf-8").replace("\r\n", "\n"),
                    err.read().decode("utf-8"))

    def probe_report(self, exe):
        """The "name: value" lines a probe program printed, as a dict."""
        code, out, err = self.run(exe)
        self.check(code == 0, f"probe exit code {code}: {err}")
        return dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)
