"""A stand-in for the maker's online services: the download site (latest.json, notice.json,
installers and their signatures) and the AI gateway (/v1/regions), on a loopback port.

Usage: kit_stand_in.py FOLDER LOG [CERT KEY]

With CERT and KEY it speaks HTTPS. It prints its port on the first line of standard output.
A request for /some/path answers with the file FOLDER/some/path (404 with an empty body
when there is none). Beside a file, these companions change the answer:
  PATH.status   the status code to answer with (the file's content is still the body)
  PATH.delay    seconds to wait before answering
  PATH.location an address to redirect to (302), in place of the file
Each request is logged as one JSON line in LOG as it arrives:
  {"method": ..., "path": ..., "user_agent": ..., "headers": [[name, value], ...], "body": ...}
and its path as one line in LOG.answered once its answer has been sent.
"""

import http.server
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "base", "tests", "support"))
from loopback_server import serve  # noqa: E402

folder, log_path = sys.argv[1:3]
log = open(log_path, "a", buffering=1)
answered = open(log_path + ".answered", "a", buffering=1)
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else None
        # Logged before answering: a client holding an answer finds its request in the log.
        record = {
            "method": self.command,
            "path": self.path,
            "user_agent": self.headers.get("User-Agent"),
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body,
        }
        with log_lock:
            log.write(json.dumps(record) + "\n")
        path = self.path.split("?", 1)[0]
        file = os.path.join(folder, path.lstrip("/"))
        status, content = 404, b""
        if os.path.isfile(file):
            status = 200
            with open(file, "rb") as f:
                content = f.read()
        if os.path.isfile(file + ".status"):
            with open(file + ".status") as f:
                status = int(f.read().strip())
        if os.path.isfile(file + ".delay"):
            with open(file + ".delay") as f:
                time.sleep(float(f.read().strip()))
        location = None
        if os.path.isfile(file + ".location"):
            with open(file + ".location") as f:
                status, content, location = 302, b"", f.read().strip()
        try:
            self.send_response(status)
            if location:
                self.send_header("Location", location)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(content)))
            self.end_headers()
            self.wfile.write(content)
            self.wfile.flush()
            with log_lock:
                answered.write(path + "\n")
        except OSError:
            pass  # the client gave up waiting

    do_GET = answer
    do_POST = answer


serve(Handler, *sys.argv[3:5])
