"""A stand-in for the site that publishes ffmpeg builds: HTTPS on a loopback port of its own.

Usage: https_stand_in.py FOLDER CERT KEY LOG

Serves the files of FOLDER. It prints its port on the first line of standard output, then
logs each requested path on a line of LOG. Paths beginning with
  /no-length/    serve the rest of the path without a Content-Length header,
  /to-http/      redirect to the rest of the path over plain HTTP,
  /to-https/     redirect to the rest of the path over HTTPS.
"""

import http.server
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "base", "tests", "support"))
from loopback_server import serve  # noqa: E402

folder, cert, key, log_path = sys.argv[1:5]
log = open(log_path, "a", buffering=1)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        log.write(self.path + "\n")
        port = self.server.server_address[1]
        for prefix, scheme in (("/to-http/", "http"), ("/to-https/", "https")):
            if self.path.startswith(prefix):
                self.send_response(302)
                self.send_header("Location", f"{scheme}://127.0.0.1:{port}/{self.path[len(prefix):]}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        with_length = True
        path = self.path
        if path.startswith("/no-length/"):
            with_length = False
            path = path[len("/no-length"):]
        file = os.path.join(folder, path.lstrip("/"))
        if not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if with_length:
            self.send_header("Content-Length", str(len(body)))
        else:
            # Without a length the end of the body is the end of the connection.
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)


serve(Handler, cert, key)
