"""A scriptable HTTP/HTTPS server on 127.0.0.1 for transfer tests.

Routes are a JSON object from request path to a response:

  {"/files.xml": {
      "status": 200,                      # default 200
      "headers": [["Content-Length", "5"]],  # sent as written, letter case kept; when no
                                          # header names a length the connection is closed
                                          # after the body instead
      "body": "hello",                    # text (UTF-8), or
      "body_hex": "00ff",                 # bytes, or
      "body_repeat": {"text": "a", "count": 3000000}, or
      "bodies_hex": ["00", "ff"],         # one body per request, in turn (the last repeats)
      "streams_hex": {"a.txt.bz2": "42"}, # a batch reply made from the request's own list, as
                                          # download.php makes it: the listed items' bytes in
                                          # turn, "Missing ITEM" for one it has not
      "chunk": 65536,                     # bytes per write (default: all at once)
      "delay_ms": 0,                      # pause before each write after the first
      "stop_after": 1000,                 # close the connection after this many body bytes
      "declare_length": true,             # send Content-Length of the whole body even so
      "statuses": [503, 200],             # the status of each request in turn (the last repeats)
      "stop_afters": [1000, null],        # stop_after of each request in turn (the last repeats)
      "etag": "\"v1\"",                  # sent as ETag; a "Range: bytes=N-" whose If-Range is
                                          # absent or equal to it gets a 206 from byte N
      "turns": [{"stop_after": 10}, {}]   # fields that replace the route's own, for each request
                                          # in turn (the last repeats)
  }}

A path without a route gets a 404 with a small HTML page. Every request is appended to the log
file (one JSON object per line: method, path, headers, body as hex) when --log is given.

Command line:
  http_test_server.py --routes FILE [--tls-dir DIR] [--log FILE]
prints "PORT <n>" on standard output once it listens, and serves until standard input closes
(so it never outlives the test that started it) or it gets SIGTERM. With --tls-dir it makes a
test CA and a server certificate for localhost and 127.0.0.1 in DIR (ca.pem is the CA) and
speaks HTTPS."""

import argparse
import bz2
import http.server
import json
import pathlib
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from testca import TestCa  # noqa: E402

# As web servers write it: HTML, not XML (the <hr> is never closed).
NOT_FOUND = (b"<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n"
             b"<title>404 Not Found</title>\n</head><body>\n<h1>Not Found</h1>\n"
             b"<p>The requested URL was not found on this server.</p>\n<hr>\n"
             b"<address>Test Server at 127.0.0.1</address>\n</body></html>\n")


def batch_reply(streams, request_body):
    listed = bz2.decompress(urllib.parse.unquote_to_bytes(request_body[len(b"files="):]))
    reply = b""
    for item in listed.decode("utf-8").split("*"):
        if item not in streams:
            return reply + b"Missing " + item.encode("utf-8")
        reply += bytes.fromhex(streams[item])
    return reply


def body_of(route, turn=0, request_body=b""):
    if "streams_hex" in route:
        return batch_reply(route["streams_hex"], request_body)
    if "bodies_hex" in route:
        bodies = route["bodies_hex"]
        return bytes.fromhex(bodies[min(turn, len(bodies) - 1)])
    if "body_hex" in route:
        return bytes.fromhex(route["body_hex"])
    if "body_repeat" in route:
        repeat = route["body_repeat"]
        return repeat["text"].encode() * repeat["count"]
    return route.get("body", "").encode()


def in_turn(route, key, turn, default):
    values = route.get(key)
    if not values:
        return default
    return values[min(turn, len(values) - 1)]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    routes = {}
    log_path = None
    log_lock = threading.Lock()

    def do_GET(self):
        self.respond(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.respond(self.rfile.read(length))

    def respond(self, request_body):
        self.log_request_line(request_body)
        route = self.routes.get(self.path)
        with self.log_lock:
            turn = self.turns.get(self.path, 0)
            self.turns[self.path] = turn + 1
        if route is not None and route.get("turns"):
            route = dict(route, **in_turn(route, "turns", turn, {}))
        if route is None:
            self.send_raw(404, [["Content-Type", "text/html"],
                                ["Content-Length", str(len(NOT_FOUND))]], NOT_FOUND, {})
            return
        status = in_turn(route, "statuses", turn, route.get("status", 200))
        headers = list(route.get("headers", []))
        body = body_of(route, turn, request_body)
        if "stop_afters" in route:
            route = dict(route, stop_after=in_turn(route, "stop_afters", turn, None))
        if route.get("etag") and status == 200:
            status, body = self.ranged(route["etag"], body, headers)
        self.send_raw(status, headers, body, route)

    def ranged(self, etag, body, headers):
        headers.append(["ETag", etag])
        asked = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        if not asked.startswith("bytes=") or not asked.endswith("-") or \
                (if_range is not None and if_range != etag):
            return 200, body
        first = int(asked[len("bytes="):-1])
        headers.append(["Content-Range", f"bytes {first}-{len(body) - 1}/{len(body)}"])
        return 206, body[first:]

    def send_raw(self, status, headers, body, route):
        self.send_response_only(status)
        if route.get("declare_length"):
            headers = headers + [["Content-Length", str(len(body))]]
        names = [name.lower() for name, _ in headers]
        for name, value in headers:
            self.send_header(name, value)  # written as given, letter case kept
        if "content-length" not in names:
            self.send_header("Connection", "close")
        self.end_headers()
        stop_after = route.get("stop_after")
        if stop_after is not None:
            body = body[:stop_after]
            self.close_connection = True
        chunk = route.get("chunk") or max(len(body), 1)
        delay = route.get("delay_ms", 0) / 1000.0
        for offset in range(0, len(body), chunk):
            if offset and delay:
                time.sleep(delay)
            self.wfile.write(body[offset:offset + chunk])
            self.wfile.flush()

    def log_request_line(self, request_body):
        if not self.log_path:
            return
        entry = {"method": self.command, "path": self.path,
                 "headers": dict(self.headers.items()), "body_hex": request_body.hex()}
        with self.log_lock, open(self.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client killed or gone in the middle of a reply is what some tests do on purpose.
        if isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def start(routes, tls_dir=None, log_path=None):
    """Starts serving in a background thread; returns (server, port)."""
    handler = type("RoutedHandler", (Handler,),
                   {"routes": routes, "log_path": log_path, "turns": {}})
    server = Server(("127.0.0.1", 0), handler)
    if tls_dir:
        ca = TestCa(tls_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ca.server_cert, ca.server_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--tls-dir")
    parser.add_argument("--log")
    args = parser.parse_args()
    routes = json.loads(pathlib.Path(args.routes).read_text())
    server, port = start(routes, args.tls_dir, args.log)
    print(f"PORT {port}", flush=True)
    sys.stdin.read()  # until the parent closes the pipe or ends
    server.shutdown()


if __name__ == "__main__":
    main()
