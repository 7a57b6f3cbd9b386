"""A stand-in for the AI gateway zephra: HTTPS on a loopback port of its own.

Usage: gateway_stand_in.py FOLDER CERT KEY

Prints its port on the first line of standard output. Answers
  POST /v1/audio/transcriptions  (a multipart form with the sound piece)
  POST /v1/chat/completions      (a JSON chat request)
from FOLDER/plan.json, read anew for every request:
  {"transcriptions": [ANSWER, ...], "chat": [ANSWER, ...]}
where request i of an endpoint gets ANSWER i (the last one once they run out), and an ANSWER
is {"status": N, "json": VALUE} or {"status": N, "body": TEXT}, optionally with
"wait_for": NAME, which holds the answer until FOLDER/NAME exists.

Every request is recorded as FOLDER/requests/<endpoint>-<i>.json (written whole, by rename):
its path, its headers in order, and for a form its fields in order and the file part's
name, file name and type, whose bytes are kept beside it as <endpoint>-<i>.mp3; for a chat
request its body text.
"""

import http.server
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "base", "tests", "support"))
from loopback_server import serve  # noqa: E402

folder, cert, key = sys.argv[1:4]
requests_dir = os.path.join(folder, "requests")
os.makedirs(requests_dir, exist_ok=True)
counts = {"transcriptions": 0, "chat": 0}


def parse_form(content_type, body):
    marker = "boundary="
    boundary = content_type[content_type.index(marker) + len(marker):].encode()
    delim = b"--" + boundary
    if not body.startswith(delim + b"\r\n"):
        raise ValueError("the body doesn't open with the boundary")
    segments = body[len(delim) + 2:].split(b"\r\n" + delim)
    if segments[-1] != b"--\r\n":
        raise ValueError("the body doesn't close with the boundary")
    fields, file_part = [], None
    for segment in segments[:-1]:
        if segment.startswith(b"\r\n"):
            segment = segment[2:]
        head, content = segment.split(b"\r\n\r\n", 1)
        lines = head.decode().split("\r\n")
        disposition = lines[0]
        name = disposition.split('name="', 1)[1].split('"', 1)[0]
        if "filename=" in disposition:
            file_part = {
                "name": name,
                "filename": disposition.split('filename="', 1)[1].split('"', 1)[0],
                "content_type": lines[1].split(": ", 1)[1] if len(lines) > 1 else None,
                "header_lines": len(lines),
                "bytes": content,
            }
        else:
            fields.append([name, content.decode()])
    return fields, file_part


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_POST(self):
        endpoint = {"/v1/audio/transcriptions": "transcriptions", "/v1/chat/completions": "chat"}.get(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if endpoint is None:
            return self.answer({"status": 404, "body": ""})
        index = counts[endpoint]
        counts[endpoint] += 1
        record = {"path": self.path, "headers": [[k, v] for k, v in self.headers.items()]}
        if endpoint == "transcriptions":
            try:
                fields, file_part = parse_form(self.headers.get("Content-Type", ""), body)
            except Exception as error:  # recorded for the test to see
                fields, file_part = [], None
                record["form_error"] = str(error)
            record["fields"] = fields
            if file_part is not None:
                audio = os.path.join(requests_dir, f"{endpoint}-{index}.mp3")
                with open(audio, "wb") as f:
                    f.write(file_part.pop("bytes"))
                record["file"] = file_part
        else:
            record["body"] = body.decode()
        temp = os.path.join(requests_dir, f".{endpoint}-{index}.tmp")
        with open(temp, "w") as f:
            json.dump(record, f)
        os.rename(temp, os.path.join(requests_dir, f"{endpoint}-{index}.json"))

        with open(os.path.join(folder, "plan.json")) as f:
            answers = json.load(f)[endpoint]
        answer = answers[min(index, len(answers) - 1)]
        if "wait_for" in answer:
            while not os.path.exists(os.path.join(folder, answer["wait_for"])):
                time.sleep(0.02)
        self.answer(answer)

    def answer(self, answer):
        text = json.dumps(answer["json"]) if "json" in answer else answer.get("body", "")
        data = text.encode()
        self.send_response(answer["status"])
        self.send_header("Content-Type", "application/json" if "json" in answer else "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


serve(Handler, cert, key, server_class=http.server.ThreadingHTTPServer)
