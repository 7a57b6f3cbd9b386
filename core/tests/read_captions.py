"""Reads a caption file with Debian's python3-srt or python3-webvtt and prints its cues as
JSON: [[start_ms, end_ms, text], ...]. Both libraries refuse a malformed file."""
import json
import sys

kind, path = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8") as f:
    text = f.read()
if kind == "srt":
    import srt

    cues = [
        [round(s.start.total_seconds() * 1000), round(s.end.total_seconds() * 1000), s.content]
        for s in srt.parse(text, ignore_errors=False)
    ]
else:
    import webvtt

    cues = [[round(c.start_in_seconds * 1000), round(c.end_in_seconds * 1000), c.text] for c in webvtt.read(path)]
print(json.dumps(cues))
