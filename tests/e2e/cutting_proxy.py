"""A proxy in front of a server that cuts every download.php reply after a number of body bytes
and closes the connection there, as a server's limit on a request's time ends a reply (PHP's
built-in server drops a reply whose reader has not made room for 10 s, and logs it as a 200).
Every other request passes whole. It runs on a thread of the test's own process."""

import http.client
import http.server
import socketserver
import threading


class CuttingProxy:
    def __init__(self, upstream, cut_bytes):
        """upstream: a server with .port and .close(), closed with the proxy."""
        self.upstream = upstream
        self.batches = 0
        self.cut_replies = 0
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                self.forward(b"")

            def do_POST(self):
                self.forward(self.rfile.read(int(self.headers.get("Content-Length", "0"))))

            def forward(self, body):
                connection = http.client.HTTPConnection("127.0.0.1", upstream.port, timeout=120)
                headers = {name: value for name, value in self.headers.items()
                           if name.lower() not in ("connection", "host")}
                connection.request(self.command, self.path, body, headers)
                reply = connection.getresponse()
                limit = None
                if self.path == "/download.php":
                    proxy.batches += 1
                    limit = cut_bytes
                self.send_response_only(reply.status)
                for name, value in reply.getheaders():
                    if name.lower() not in ("connection", "transfer-encoding", "content-length"):
                        self.send_header(name, value)
                self.send_header("Connection", "close")  # the body ends where the proxy stops
                self.end_headers()
                sent = 0
                while True:
                    block = reply.read(65536)
                    if not block:
                        break
                    if limit is not None and sent + len(block) > limit:
                        self.wfile.write(block[:limit - sent])
                        proxy.cut_replies += 1
                        break
                    self.wfile.write(block)
                    sent += len(block)
                connection.close()
                self.close_connection = True

            def log_message(self, *args):
                pass

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a launcher stopped in the middle of a reply

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.upstream.close()
