#!/usr/bin/python3
"""Recording 1080p on Wayland beside GStreamer.

On a headless GNOME session of its own (mutter, PipeWire, the desktop portal: the tests'
platform/tests/wayland/session.py) a window shows a block that moves for MOVE seconds and then
holds still for HOLD seconds, over and over. The screen-cast portal's dialog is answered once,
over the accessibility bus, by a short first recording; its token then spares the dialog. Then,
at the same time and for the same length, Vesperlark's capture engine records SECONDS (30 by
default) of the screen and GStreamer's `pipewiresrc ! videoconvert ! x264enc` records the same
monitor from a portal session of its own, at the same frame rate, preset, bitrate and key-frame
interval. Both hold a still picture at the frame rate (the engine always does; pipewiresrc is
told to with keepalive-time), so both files have the frames the length asks for.

For each it prints the frames written, the frames dropped (those the length asks for that are
not in the file), the CPU seconds and the CPU milliseconds per frame written, and ends with

    wayland_cpu_per_frame_ratio=R

the engine's CPU per frame over the pipeline's (the pipeline's CPU is that of gst-launch alone,
not of the small portal client that holds its session). Goal: R <= 1.0, with no more dropped frames.

    bench/capture/wayland.py [BUILD_DIR] [SECONDS]      BUILD_DIR defaults to build/release
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release")
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
FPS = 60
WIDTH, HEIGHT = 1920, 1080
BITRATE = WIDTH * HEIGHT * FPS // 25  # what the engine asks of its encoder
MOVE, HOLD = 2.0, 2.0
SESSION = os.path.join(ROOT, "platform", "tests", "wayland", "session.py")
DESKTOP = os.path.join(ROOT, "platform", "tests", "wayland", "desktop.py")

# A portal session of the pipeline's own, opened with the token of an earlier choice; prints
# the PipeWire node and passes the remote's descriptor on as descriptor 3 of the pipeline.
PORTAL_CLIENT = r'''
import os, sys
from gi.repository import Gio, GLib
token = sys.argv[1]
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
sender = bus.get_unique_name()[1:].replace(".", "_")
loop = GLib.MainLoop()
answers = {}
def on(_c, _s, path, _i, _m, params, *_):
    answers[path] = params.unpack()
    loop.quit()
bus.signal_subscribe("org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", None, None, 0, on)
n = [0]
def request(method, head, sig, extra):
    n[0] += 1
    t = "gst%d" % n[0]
    options = {"handle_token": GLib.Variant("s", t)}
    options.update(extra)
    bus.call_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                  "org.freedesktop.portal.ScreenCast", method, GLib.Variant(sig, head + (options,)), None, 0, -1, None)
    path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender, t)
    while path not in answers:
        loop.run()
    code, results = answers.pop(path)
    if code != 0:
        sys.exit("the portal refused %s (%d)" % (method, code))
    return results
session = request("CreateSession", (), "(a{sv})", {"session_handle_token": GLib.Variant("s", "gsts")})["session_handle"]
request("SelectSources", (session,), "(oa{sv})", {"types": GLib.Variant("u", 1), "cursor_mode": GLib.Variant("u", 4),
        "persist_mode": GLib.Variant("u", 2), "restore_token": GLib.Variant("s", token)})
started = request("Start", (session, ""), "(osa{sv})", {})
node = started["streams"][0][0]
reply, fds = bus.call_with_unix_fd_list_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
    "org.freedesktop.portal.ScreenCast", "OpenPipeWireRemote", GLib.Variant("(oa{sv})", (session, {})),
    GLib.VariantType("(h)"), 0, -1, None, None)
fd = fds.get(reply.unpack()[0])
print("node %d %s" % (node, started.get("restore_token", "")), flush=True)
pipeline = sys.argv[2:]
at = pipeline.index("pipewiresrc") + 1
pipeline[at:at] = ["fd=%d" % fd, "path=%d" % node]
# The portal session lives as long as this process holds its bus connection, so the pipeline runs
# as a child; the stop is passed on and the child's own CPU time reported.
import signal, subprocess
child = subprocess.Popen(pipeline, pass_fds=(fd,), stdout=subprocess.DEVNULL)
signal.signal(signal.SIGINT, lambda *_: child.send_signal(signal.SIGINT))
while True:
    try:
        _, status, usage = os.wait4(child.pid, 0)
        break
    except InterruptedError:
        continue
print("cpu %.3f %d" % (usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)), flush=True)
'''


def probe_frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v",
                          "-show_entries", "stream=nb_read_packets:format=duration", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    info = json.loads(out)
    return int(info["streams"][0]["nb_read_packets"]), float(info["format"]["duration"])


def wait_cpu(process):
    """Waits for the process and returns its CPU seconds (user and system, its children's too)."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime


class Person:
    def __init__(self, env):
        self.p = subprocess.Popen(["/usr/bin/python3", DESKTOP], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, env=env)

    def do(self, command):
        self.p.stdin.write(command + "\n")
        self.p.stdin.flush()
        reply = self.p.stdout.readline().strip()
        if not reply.startswith("ok"):
            sys.exit(f"{command}: {reply}")

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def main():
    bench = os.path.join(BUILD, "bench", "capture", "capture_bench")
    if not os.path.exists(bench):
        sys.exit(f"{bench} is missing: build {BUILD} first")
    work = tempfile.mkdtemp(prefix="vesperlark-wayland-bench-")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env["XDG_RUNTIME_DIR"] = runtime
    session = subprocess.Popen(["dbus-run-session", "--", "/usr/bin/python3", SESSION], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    person = None
    try:
        for line in session.stdout:
            line = line.strip()
            if line == "ready":
                break
            name, _, value = line.partition("=")
            env[name] = value
        else:
            sys.exit("the headless GNOME session didn't come up")
        person = Person(env)
        person.do(f"scene {MOVE} {HOLD}")

        # The dialog, once: a short first recording whose token spares it from then on.
        first = os.path.join(work, "first")
        os.mkdir(first)
        warm = subprocess.Popen([bench, first, "1", str(FPS)], env=env, stdout=subprocess.PIPE, text=True)
        person.do("answer share")
        warm_out, _ = warm.communicate()
        if warm.returncode != 0:
            sys.exit("the capture engine's first recording failed")
        token = json.loads(warm_out)["token"]

        theirs_file = os.path.join(work, "gstreamer.mp4")
        pipeline = ["gst-launch-1.0", "-e", "pipewiresrc", f"keepalive-time={1000 // FPS}", "do-timestamp=true",
                    "!", "videoconvert", "!", "video/x-raw,format=I420",
                    "!", "x264enc", "speed-preset=veryfast", f"bitrate={BITRATE // 1000}", f"key-int-max={2 * FPS}",
                    "threads=8", "!", "mp4mux", "!", "filesink", f"location={theirs_file}"]
        theirs_log = open(os.path.join(work, "gstreamer.log"), "w+")
        theirs = subprocess.Popen(["/usr/bin/python3", "-c", PORTAL_CLIENT, token] + pipeline, env=env,
                                  stdout=subprocess.PIPE, stderr=theirs_log, text=True)
        node_line = theirs.stdout.readline().split()
        if not node_line or node_line[0] != "node":
            sys.exit("the pipeline got no stream from the portal")
        token = node_line[2] if len(node_line) > 2 else token

        take = os.path.join(work, "take")
        os.mkdir(take)
        ours = subprocess.Popen([bench, take, str(SECONDS), str(FPS), "--token", token], env=env,
                                stdout=subprocess.PIPE, text=True)
        started = time.monotonic()
        ours_cpu = wait_cpu(ours)
        ours_out = ours.stdout.read()
        if ours.returncode != 0:
            sys.exit("the capture engine failed")
        pipeline_secs = time.monotonic() - started
        theirs.send_signal(signal.SIGINT)  # -e: the end of stream finishes the file
        cpu_line = theirs.stdout.readline().split()
        theirs.wait()
        theirs_cpu = float(cpu_line[1]) if len(cpu_line) == 3 and cpu_line[0] == "cpu" else 0.0
        if len(cpu_line) != 3 or cpu_line[2] != "0" or not os.path.exists(theirs_file):
            theirs_log.seek(0)
            sys.exit("the pipeline failed: " + theirs_log.read()[-2000:])
        result = json.loads(ours_out)

        rows = []
        for name, path, cpu, secs in (("vesperlark", os.path.join(take, "screen.mov"), ours_cpu,
                                       result["duration_secs"]),
                                      ("gstreamer", theirs_file, theirs_cpu, None)):
            frames, duration = probe_frames(path)
            length = secs if secs is not None else duration
            expected = round(length * FPS)
            rows.append((name, frames, max(expected - frames, 0), cpu, duration, 1000 * cpu / max(frames, 1)))
        print(f"{SECONDS:g} s of {WIDTH}x{HEIGHT} at {FPS} fps on a headless GNOME session (moving {MOVE:g} s, "
              f"still {HOLD:g} s), libx264 veryfast at {BITRATE} bit/s, one run:")
        print(f"{'recorder':<12}{'frames written':>16}{'dropped':>10}{'CPU s':>10}{'file s':>10}{'CPU ms/frame':>14}")
        for name, frames, dropped, cpu, duration, per_frame in rows:
            print(f"{name:<12}{frames:>16}{dropped:>10}{cpu:>10.2f}{duration:>10.2f}{per_frame:>14.2f}")
        print(f"(the engine's own length: {result['duration_secs']:.2f} s; the pipeline ran {pipeline_secs:.2f} s)")
        print(f"wayland_cpu_per_frame_ratio={rows[0][5] / rows[1][5]:.3f}")
    finally:
        if person:
            person.close()
        session.stdin.close()
        session.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
