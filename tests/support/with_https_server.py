"""Runs a command while a loopback HTTPS server with a freshly made test CA serves one small
file, and passes what the command needs in its environment:

  TEST_HTTPS_URL     https://localhost:PORT/probe.txt
  TEST_HTTPS_URL_IP  https://127.0.0.1:PORT/probe.txt
  TEST_CA_FILE       the CA certificate (a Windows path with --windows-paths)
  TEST_HTTPS_BODY    the file's content

Usage: with_https_server.py [--windows-paths] -- COMMAND [ARGS...]
Exits with the command's exit code."""

import http.server
import os
import pathlib
import ssl
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from testca import TestCa, windows_path  # noqa: E402

BODY = b"served over TLS by the test server\n"


class ProbeHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/probe.txt":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


def main(argv):
    windows = False
    if argv and argv[0] == "--windows-paths":
        windows = True
        argv = argv[1:]
    if not argv or argv[0] != "--" or len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command = argv[1:]

    with tempfile.TemporaryDirectory(prefix="launcher-tls-") as folder:
        ca = TestCa(folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ca.server_cert, ca.server_key)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ProbeHandler)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        port = server.server_address[1]
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        env = dict(os.environ)
        env["TEST_HTTPS_URL"] = f"https://localhost:{port}/probe.txt"
        env["TEST_HTTPS_URL_IP"] = f"https://127.0.0.1:{port}/probe.txt"
        env["TEST_CA_FILE"] = windows_path(ca.ca_cert) if windows else str(ca.ca_cert)
        env["TEST_HTTPS_BODY"] = BODY.decode()
        try:
            return subprocess.run(command, env=env).returncode
        finally:
            server.shutdown()
            server.server_close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
