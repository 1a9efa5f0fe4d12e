"""Runs a command while tests/support/http_test_server.py serves the given routes on 127.0.0.1,
and passes what the command needs in its environment:

  TEST_SERVER_URL      the base address, ending with "/" (https://localhost:PORT/ with --tls)
  TEST_SERVER_URL_IP   the same with 127.0.0.1 as the host
  TEST_CA_FILE         with --tls: the CA certificate of the run (a Windows path with
                       --windows-paths, for programs under Wine)
  TEST_SERVER_LOG      the request log (one JSON object per line)

Usage: with_test_server.py --routes FILE [--tls] [--windows-paths] -- COMMAND [ARGS...]
Exits with the command's exit code."""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import http_test_server  # noqa: E402
from testca import windows_path  # noqa: E402
import json  # noqa: E402


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--windows-paths", action="store_true")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")

    with tempfile.TemporaryDirectory(prefix="launcher-server-") as folder:
        folder = pathlib.Path(folder)
        routes = json.loads(pathlib.Path(args.routes).read_text())
        tls_dir = folder / "tls" if args.tls else None
        log = folder / "requests.log"
        server, port = http_test_server.start(routes, tls_dir, str(log))
        scheme, host = ("https", "localhost") if args.tls else ("http", "127.0.0.1")
        env = dict(os.environ)
        env["TEST_SERVER_URL"] = f"{scheme}://{host}:{port}/"
        env["TEST_SERVER_URL_IP"] = f"{scheme}://127.0.0.1:{port}/"
        env["TEST_SERVER_LOG"] = str(log)
        if tls_dir:
            ca = tls_dir / "ca.pem"
            env["TEST_CA_FILE"] = windows_path(ca) if args.windows_paths else str(ca)
        try:
            return subprocess.run(command, env=env).returncode
        finally:
            server.shutdown()
            server.server_close()


if __name__ == "__main__":
    sys.exit(main())
