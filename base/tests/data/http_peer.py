"""A plain HTTP peer on a loopback port of its own, for the HTTP client's tests.

Usage: http_peer.py. Prints its port on the first line of standard output, then answers
  /echo          200, a JSON body: the method, the header lines in order, the body text
  /status/N      status N, the body "status N"
  /hops/K        302 to /hops/K-1; /hops/0 is 200 "arrived"
  /bytes/N       200 with N bytes of "x", Content-Length given
  /silent        200 with a Content-Length of 10 and then nothing for a minute
"""

import http.server
import json
import time


class Peer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path == "/echo":
            lines = [f"{name}: {value}" for name, value in self.headers.items()]
            text = json.dumps({"method": self.command, "headers": lines, "body": body.decode()})
            self.answer(200, text.encode())
        elif path.startswith("/status/"):
            status = int(path.split("/")[2])
            self.answer(status, f"status {status}".encode())
        elif path.startswith("/hops/"):
            hops = int(path.split("/")[2])
            if hops == 0:
                self.answer(200, b"arrived")
            else:
                self.answer(302, b"", [("Location", f"/hops/{hops - 1}")])
        elif path.startswith("/bytes/"):
            self.answer(200, b"x" * int(path.split("/")[2]))
        elif path == "/silent":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.flush()
            time.sleep(60)
        else:
            self.answer(404, b"")

    do_GET = handle_any
    do_POST = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that stopped reading is what some tests do


server = Server(("127.0.0.1", 0), Peer)
print(server.server_address[1], flush=True)
server.serve_forever()
