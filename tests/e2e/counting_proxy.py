"""An HTTP/1.1 proxy on 127.0.0.1 in front of an update server, for tests of interrupted
downloads. It runs on threads of the test's own process and

  - records every request (method, path, Range and If-Range as forwarded, the reply's status,
    Content-Range and ETag) and counts the body bytes it sent to the client for it;
  - sends bodies no faster than a set rate, shared by all connections;
  - on command: refuses connections for a while (the listening socket is closed, so a connect
    is refused, and every open connection is reset), resets every open connection now, stalls
    (sends nothing while keeping connections open), or ignores ranges (drops Range and If-Range
    before forwarding, as a server without range support would answer).

Range, If-Range and a 206 reply's Content-Range pass through unchanged otherwise. The upstream
is plain HTTP, or HTTPS when it has a ca_file (the deployed nginx with its private authority)."""

import dataclasses
import http.client
import http.server
import socket
import socketserver
import ssl
import struct
import threading
import time

BLOCK_BYTES = 16384
# Headers of one hop, which the proxy sets itself on each side.
HOP_HEADERS = {"connection", "keep-alive", "transfer-encoding", "host", "proxy-connection"}
RANGE_HEADERS = {"range", "if-range"}


@dataclasses.dataclass
class Exchange:
    """One request as the proxy forwarded it and what it sent back."""

    method: str
    path: str  # without the query
    range: str | None  # as forwarded: None when absent or dropped
    if_range: str | None
    started: float  # time.monotonic() at its arrival
    status: int | None = None
    content_range: str | None = None
    etag: str | None = None
    ended: float | None = None  # time.monotonic() when its last body byte left
    sent: int = 0  # body bytes sent to the client
    complete: bool = False  # the whole body was sent


class CountingProxy:
    def __init__(self, upstream, bytes_per_second=None):
        """upstream: a server with .port and .close() (closed with the proxy), and .ca_file
        when it speaks HTTPS. bytes_per_second: the bodies' rate, None for no limit."""
        self.upstream = upstream
        self.bytes_per_second = bytes_per_second
        self.ignore_ranges = False
        self.exchanges = []
        self._lock = threading.Lock()
        self._open = set()
        self._next_send = 0.0
        self._stalled_until = 0.0
        self._tls = None
        ca_file = getattr(upstream, "ca_file", None)
        if ca_file:
            self._tls = ssl.create_default_context(cafile=str(ca_file))
        self._server = None
        self._reopen = None
        self.port = 0
        self._listen()

    # Counts.

    def mark(self):
        """A position in the record: what comes after it is the requests made since."""
        with self._lock:
            return len(self.exchanges)

    def since(self, mark=0, path=None):
        with self._lock:
            found = self.exchanges[mark:]
        return [e for e in found if path is None or e.path == path]

    def sent(self, path=None, mark=0):
        """Body bytes sent since mark, of every request or of those of one path."""
        return sum(e.sent for e in self.since(mark, path))

    # Commands.

    def refuse(self, seconds):
        """From now on for seconds, connections are refused; open ones are reset now. Returns
        at once; wait_listening() waits for the end."""
        self._stop_listening()
        self.reset_open()
        self._reopen = threading.Timer(seconds, self._listen)
        self._reopen.daemon = True
        self._reopen.start()

    def wait_listening(self, timeout=60):
        """Waits for the end of a refusal; whether the proxy listens again."""
        if self._reopen:
            self._reopen.join(timeout)
        return self._server is not None

    def reset_open(self):
        """Resets every open client connection: replies in progress end there."""
        with self._lock:
            handlers = list(self._open)
        for handler in handlers:
            handler.reset()

    def stall(self, seconds):
        """No byte leaves for seconds from now; connections stay open."""
        with self._lock:
            self._stalled_until = time.monotonic() + seconds

    def close(self):
        if self._reopen:
            self._reopen.cancel()
            self._reopen.join()
        self._stop_listening()
        self.reset_open()
        self.upstream.close()

    # The listening socket.

    def _listen(self):
        server = _Server(("127.0.0.1", self.port), self._handler_class())
        self.port = server.server_address[1]
        threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()
        self._server = server

    def _stop_listening(self):
        server, self._server = self._server, None
        if server:
            server.shutdown()
            server.server_close()

    # Pacing.

    def _wait_turn(self, size, cut):
        """Sleeps until size more body bytes may leave under the rate and no stall holds, or
        until cut() says the connection is being reset."""
        with self._lock:
            start = max(time.monotonic(), self._next_send)
            if self.bytes_per_second:
                self._next_send = start + size / self.bytes_per_second
        _sleep_until(start)
        while not cut():
            with self._lock:
                stalled_until = self._stalled_until
            if time.monotonic() >= stalled_until:
                return
            _sleep_until(min(stalled_until, time.monotonic() + 0.1))

    def _upstream_connection(self):
        if self._tls:
            return http.client.HTTPSConnection("127.0.0.1", self.upstream.port, timeout=120,
                                               context=self._tls)
        return http.client.HTTPConnection("127.0.0.1", self.upstream.port, timeout=120)

    def _handler_class(self):
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def setup(self):
                super().setup()
                self.cut = False
                with proxy._lock:
                    proxy._open.add(self)

            def finish(self):
                with proxy._lock:
                    proxy._open.discard(self)
                try:
                    super().finish()
                except OSError:
                    pass  # reset already

            def reset(self):
                """Called from another thread: wakes a read waiting for the next request; a
                reply in progress resets the connection at its next block."""
                self.cut = True
                try:
                    self.connection.shutdown(socket.SHUT_RD)
                except OSError:
                    pass

            def do_GET(self):
                self.forward(b"")

            def do_POST(self):
                self.forward(self.rfile.read(int(self.headers.get("Content-Length", "0"))))

            def forward(self, body):
                exchange = self.record()
                upstream = proxy._upstream_connection()
                try:
                    upstream.request(self.command, self.path, body, self.forwarded_headers())
                    reply = upstream.getresponse()
                    exchange.status = reply.status
                    exchange.content_range = reply.getheader("Content-Range")
                    exchange.etag = reply.getheader("ETag")
                    self.send_head(reply)
                    self.send_body(reply, exchange)
                except OSError:
                    self.close_connection = True
                finally:
                    upstream.close()
                if self.cut:
                    self.close_with_reset()

            def record(self):
                headers = {name.lower(): value for name, value in self.headers.items()}
                keep_range = not proxy.ignore_ranges
                exchange = Exchange(self.command, self.path.split("?", 1)[0],
                                    headers.get("range") if keep_range else None,
                                    headers.get("if-range") if keep_range else None,
                                    time.monotonic())
                with proxy._lock:
                    proxy.exchanges.append(exchange)
                return exchange

            def forwarded_headers(self):
                dropped = HOP_HEADERS | (RANGE_HEADERS if proxy.ignore_ranges else set())
                return {name: value for name, value in self.headers.items()
                        if name.lower() not in dropped}

            def send_head(self, reply):
                proxy._wait_turn(0, lambda: self.cut)
                self.send_response_only(reply.status)
                for name, value in reply.getheaders():
                    if name.lower() not in HOP_HEADERS:
                        self.send_header(name, value)
                # Without a length the body ends where the connection does.
                if reply.getheader("Content-Length") is None:
                    self.send_header("Connection", "close")
                    self.close_connection = True
                self.end_headers()

            def send_body(self, reply, exchange):
                while not self.cut:
                    block = reply.read(BLOCK_BYTES)
                    if not block:
                        exchange.complete = True
                        return
                    proxy._wait_turn(len(block), lambda: self.cut)
                    if self.cut:
                        return
                    # Counted before the write returns: a reader that has the whole body finds
                    # it counted; a write that fails takes its block back out.
                    exchange.sent += len(block)
                    try:
                        self.wfile.write(block)
                    except OSError:
                        exchange.sent -= len(block)
                        raise
                    exchange.ended = time.monotonic()

            def close_with_reset(self):
                """Closes the connection with a reset (no orderly end), as a server that went
                away leaves it."""
                self.close_connection = True
                try:
                    self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                               struct.pack("ii", 1, 0))
                    self.connection.close()
                except OSError:
                    pass

            def handle_one_request(self):
                super().handle_one_request()
                if self.cut:
                    self.close_with_reset()

            def log_message(self, *args):
                pass

        return Handler


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that went away in the middle of a reply

    def shutdown_request(self, request):
        try:
            if request.fileno() >= 0:
                request.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self.close_request(request)


def _sleep_until(moment):
    left = moment - time.monotonic()
    if left > 0:
        time.sleep(left)
