#!/usr/bin/python3
"""Recording 1080p60 beside ffmpeg.

On an Xvfb display of its own that is painted anew every frame (a page of text-like blocks
scrolling up, and a box that changes colour), this records SECONDS (60 by default) with
Vesperlark's capture engine and, at the same time and for the same length, with
`ffmpeg -f x11grab` and libx264 at the same preset, bitrate, key-frame interval and picture
format. For each it prints the frames written, the frames dropped (the frames the length
asks for that are not in the file) and the CPU seconds the recorder used.

Goal: no dropped frames, and no more CPU than ffmpeg.

Then the program itself, its window open on the same display, records the painted display for
SECONDS, started by an assistant over MCP, beside ffmpeg again: the CPU per frame of the window
process with its web process (everything it runs) against ffmpeg's, and the frames each dropped.
Then it records WINDOW_STILL_SECONDS (20) of a still display the same way and gives the web
process's share of a core while it records.

Goals: our recorder with its window at or below ffmpeg's CPU per frame, no more dropped frames
than ffmpeg, the web process under 5 % of a core on a still screen; on a quiet machine and with
--stress (stress-ng --cpu on every core, when it is installed).

Then it records SOUND_SECONDS (20) once more with the microphone, a PulseAudio server of its
own whose default input is a pipe source fed a 440 Hz tone a fifth of a second at once (as
many USB and Bluetooth microphones hand over their sound), and prints what a listener would
hear: the share of the sound track that is silent (ffmpeg's silencedetect, 20 ms or longer
under -40 dB) and how far the sound track's length is from the picture's.

    bench/capture/run.py [BUILD_DIR] [SECONDS] [--stress]     BUILD_DIR defaults to build/release

Its last lines are cpu_per_frame_ratio=R (ours, window included, over ffmpeg's),
dropped_ours=N dropped_ffmpeg=M and web_process_core_share=F (cores).
"""

import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
STRESS = "--stress" in sys.argv[1:]
BUILD = os.path.abspath(ARGS[0]) if ARGS else os.path.join(ROOT, "build", "release")
SECONDS = float(ARGS[1]) if len(ARGS) > 1 else 60.0
WINDOW_STILL_SECONDS = 20.0
FPS = 60
WIDTH, HEIGHT = 1920, 1080
BITRATE = WIDTH * HEIGHT * FPS // 25  # what the engine asks of its encoder
SOUND_SECONDS = 20.0
RATE = 48000


def probe_frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v",
                          "-show_entries", "stream=nb_read_packets:format=duration", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    info = json.loads(out)
    return int(info["streams"][0]["nb_read_packets"]), float(info["format"]["duration"])


def stream_seconds(path, stream):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=duration",
                          "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout
    return float(out.strip())


def silent_seconds(path, length):
    log = subprocess.run(["ffmpeg", "-v", "info", "-nostats", "-i", path, "-map", "0:a", "-af",
                          "silencedetect=noise=-40dB:duration=0.02", "-f", "null", "-"],
                         check=True, capture_output=True, text=True).stderr
    silent, open_at = 0.0, None
    for kind, value in re.findall(r"silence_(start|duration): ([0-9.e+-]+)", log):
        if kind == "start":
            open_at = float(value)
        else:
            silent += float(value)
            open_at = None
    if open_at is not None:
        silent += max(0.0, length - open_at)
    return silent


class BurstySound:
    """A PulseAudio server of its own whose default input is a pipe source fed in bursts."""

    def __init__(self, work):
        self.dir = os.path.join(work, "pulse")
        os.mkdir(self.dir)
        fifo = os.path.join(self.dir, "tone.fifo")
        with open(os.path.join(self.dir, "default.pa"), "w") as f:
            f.write(f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.dir}/native\n"
                    "load-module module-null-sink sink_name=silent\n"
                    f"load-module module-pipe-source source_name=tone format=s16le channels=2 rate={RATE} "
                    f"file={fifo}\nset-default-source tone\n")
        env = dict(os.environ, HOME=self.dir, XDG_RUNTIME_DIR=self.dir, XDG_CONFIG_HOME=self.dir + "/config",
                   PULSE_RUNTIME_PATH=self.dir + "/runtime", PULSE_STATE_PATH=self.dir + "/state")
        env.pop("DISPLAY", None)
        env.pop("PULSE_SERVER", None)
        self.server = f"unix:{self.dir}/native"
        self.process = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--use-pid-file=no", "--system=no", "-F", self.dir + "/default.pa"],
                                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(600):
            if subprocess.run(["pactl", "info"], env=dict(os.environ, PULSE_SERVER=self.server),
                              capture_output=True).returncode == 0:
                break
            time.sleep(0.05)
        self.stop = threading.Event()
        self.feeder = threading.Thread(target=self.feed, args=(fifo,))
        self.feeder.start()

    def feed(self, fifo):
        # As much tone as the time since the start asks for, every 200 ms: a late turn makes a
        # longer burst, never a hole.
        fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        start = next_at = time.monotonic()
        made, owed = 0, b""
        while True:
            next_at += 0.2
            if self.stop.wait(max(0.0, next_at - time.monotonic())):
                break
            due = int((time.monotonic() - start) * RATE)
            owed += b"".join(struct.pack("<hh", v, v) for v in
                             (int(16000 * math.sin(2 * math.pi * 440 * i / RATE)) for i in range(made, due)))
            made = due
            try:
                n = os.write(fd, owed)
                owed = owed[n - n % 4:]
            except BlockingIOError:
                pass
        os.close(fd)

    def close(self):
        self.stop.set()
        self.feeder.join()
        self.process.terminate()
        self.process.wait()


def process_cpu(pid):
    """CPU seconds (user and system) a running process has used so far; 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def descendants(pid):
    """The process's children, theirs, and so on, with their names."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        parent = int(text.rsplit(")", 1)[1].split()[1])
        children.setdefault(parent, []).append((int(entry), name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


class Window:
    """The program with its window open on DISPLAY, homes and library of its own, and an MCP
    client (`vesperlark mcp`) to start and stop its recordings as an assistant does."""

    def __init__(self, work, display):
        self.root = os.path.join(work, "window")
        for d in ("home", "data", "config", "runtime", "library", "shared"):
            os.makedirs(os.path.join(self.root, d))
        os.chmod(os.path.join(self.root, "runtime"), 0o700)
        self.env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", LIBGL_ALWAYS_SOFTWARE="1",
                        HOME=self.root + "/home", XDG_DATA_HOME=self.root + "/data",
                        XDG_CONFIG_HOME=self.root + "/config", XDG_RUNTIME_DIR=self.root + "/runtime",
                        VESPERLARK_LIBRARY=self.root + "/library", QUORVANE_LIBRARY=self.root + "/shared",
                        DISABLE_UPDATE_CHECK="1")
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER"):
            self.env.pop(name, None)
        if os.getuid() == 0:
            self.env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        program = os.path.join(BUILD, "app", "vesperlark")
        self.process = subprocess.Popen([program], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.mcp = subprocess.Popen([program, "mcp"], env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
        self.next_id = 0
        self.call("initialize", {"protocolVersion": "2025-03-26", "capabilities": {},
                                 "clientInfo": {"name": "capture-bench", "version": "1"}})
        self.mcp.stdin.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n")
        self.mcp.stdin.flush()

    def call(self, method, params):
        self.next_id += 1
        self.mcp.stdin.write(json.dumps({"jsonrpc": "2.0", "id": self.next_id, "method": method,
                                         "params": params}) + "\n")
        self.mcp.stdin.flush()
        while True:
            line = self.mcp.stdout.readline()
            if not line:
                sys.exit(f"vesperlark mcp ended during {method}")
            answer = json.loads(line)
            if answer.get("id") == self.next_id:
                return answer

    def tool(self, name, arguments):
        """The tool's answer as JSON, once the window answers (the window may still be opening)."""
        for _ in range(120):
            answer = self.call("tools/call", {"name": name, "arguments": arguments})
            result = answer.get("result", {})
            text = "".join(c.get("text", "") for c in result.get("content", []))
            if not result.get("isError"):
                return json.loads(text)
            if "didn't answer" not in text and "isn't running" not in text and "can't open" not in text:
                sys.exit(f"{name}: {text}")
            time.sleep(0.5)
        sys.exit(f"{name}: the window never answered")

    def cpu(self):
        """CPU seconds of the window process and of everything it runs; and of its web process."""
        web = sum(process_cpu(pid) for pid, name in descendants(self.process.pid) if name.startswith("WebKitWebProc"))
        every = process_cpu(self.process.pid) + sum(process_cpu(pid) for pid, _ in descendants(self.process.pid))
        return every, web

    def record(self, seconds):
        """Records for `seconds`: the take's file, its answer, and the CPU used meanwhile."""
        self.tool("start_recording", {"countdown_secs": 0, "max_duration_secs": int(seconds) + 60,
                                      "microphone": False})
        every, web = self.cpu()
        started = time.monotonic()
        time.sleep(seconds)
        every_after, web_after = self.cpu()
        wall = time.monotonic() - started
        answer = self.tool("stop_recording", {})
        return os.path.join(answer["folder"], "screen.mov"), answer, every_after - every, web_after - web, wall

    def settle(self, limit=90):
        """Waits until the web process has been nearly idle for two seconds (the opened take loaded)."""
        until = time.monotonic() + limit
        while time.monotonic() < until:
            _, before = self.cpu()
            time.sleep(2)
            _, after = self.cpu()
            if after - before < 0.2:
                return

    def close(self):
        self.mcp.stdin.close()
        self.mcp.wait()
        self.process.terminate()
        self.process.wait()


def ffmpeg_x11grab(display, env, seconds, out):
    # ffmpeg records exactly what it grabs: no frames made up to fill gaps.
    return subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-stats",
                             "-f", "x11grab", "-framerate", str(FPS), "-video_size", f"{WIDTH}x{HEIGHT}",
                             "-draw_mouse", "0", "-i", display, "-t", str(seconds),
                             "-c:v", "libx264", "-preset", "veryfast", "-b:v", str(BITRATE),
                             "-g", str(2 * FPS), "-threads", "8", "-pix_fmt", "yuv420p",
                             "-fps_mode", "passthrough", out],
                            env=env, stderr=subprocess.PIPE, text=True)


def wait_cpu(process):
    """Waits for the process and returns its CPU seconds (user and system)."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime


def main():
    bench = os.path.join(BUILD, "bench", "capture", "capture_bench")
    painter = os.path.join(BUILD, "capture", "capture_painter")
    for program in (bench, painter):
        if not os.path.exists(program):
            sys.exit(f"{program} is missing: build {BUILD} first")
    window_program = os.path.join(BUILD, "app", "vesperlark")
    if not os.path.exists(window_program):
        sys.exit(f"{window_program} is missing: build {BUILD} first")
    work = tempfile.mkdtemp(prefix="vesperlark-bench-")
    xvfb = painting = stress = None
    if STRESS:
        if not shutil.which("stress-ng"):
            sys.exit("--stress needs stress-ng (apt install stress-ng)")
        stress = subprocess.Popen(["stress-ng", "--cpu", str(os.cpu_count()), "--quiet"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-noreset", "-nolisten", "tcp", "-displayfd", str(write_end),
                                 "-screen", "0", f"{WIDTH}x{HEIGHT}x24"],
                                pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        display = ":" + os.read(read_end, 32).decode().strip()
        for _ in range(100):
            if subprocess.run(["xdpyinfo", "-display", display], capture_output=True).returncode == 0:
                break
            time.sleep(0.05)
        os.close(read_end)
        env = dict(os.environ, DISPLAY=display)
        painting = subprocess.Popen([painter, "--fps", str(FPS), "--mode", "scroll"], env=env)
        time.sleep(1)

        take = os.path.join(work, "take")
        os.mkdir(take)
        ours = subprocess.Popen([bench, take, str(SECONDS), str(FPS)], env=env, stdout=subprocess.PIPE, text=True)
        theirs_file = os.path.join(work, "ffmpeg.mp4")
        theirs = ffmpeg_x11grab(display, env, SECONDS, theirs_file)
        ours_cpu = wait_cpu(ours)
        ours_out = ours.stdout.read()
        theirs_cpu = wait_cpu(theirs)
        theirs_err = theirs.stderr.read()
        if ours.returncode != 0:
            sys.exit("the capture engine failed")
        if theirs.returncode != 0:
            sys.exit("ffmpeg failed: " + theirs_err[-500:])

        result = json.loads(ours_out)
        rows = []
        for name, path, cpu in (("vesperlark", os.path.join(take, "screen.mov"), ours_cpu),
                                ("ffmpeg x11grab", theirs_file, theirs_cpu)):
            frames, duration = probe_frames(path)
            expected = round(SECONDS * FPS)
            rows.append((name, frames, max(expected - frames, 0), cpu, duration))
        print(f"{SECONDS:g} s of {WIDTH}x{HEIGHT} at {FPS} fps, libx264 veryfast at {BITRATE} bit/s, one run:")
        print(f"{'recorder':<16}{'frames written':>16}{'dropped':>10}{'CPU s':>10}{'file s':>10}")
        for name, frames, dropped, cpu, duration in rows:
            print(f"{name:<16}{frames:>16}{dropped:>10}{cpu:>10.2f}{duration:>10.2f}")
        print(f"(the engine's own length: {result['duration_secs']:.2f} s, of {result['frames']} frames "
              f"{result['frames_dropped']} dropped by its own count)")

        # The program itself, its window on the display it records, started as an assistant starts it.
        window = Window(work, display)
        try:
            theirs_file = os.path.join(work, "ffmpeg-beside-the-window.mp4")
            theirs = None
            # ffmpeg starts with the recording, as close as two programs can.
            window.tool("recording_status", {})
            theirs = ffmpeg_x11grab(display, env, SECONDS, theirs_file)
            movie, answer, ours_cpu, _, wall = window.record(SECONDS)
            theirs_cpu = wait_cpu(theirs)
            if theirs.returncode != 0:
                sys.exit("ffmpeg failed: " + theirs.stderr.read()[-500:])
            ours_frames, _ = probe_frames(movie)
            theirs_frames, _ = probe_frames(theirs_file)
            dropped_ours = int(answer.get("dropped_frames", 0))
            dropped_ffmpeg = max(round(SECONDS * FPS) - theirs_frames, 0)
            ours_per_frame = ours_cpu / max(ours_frames, 1)
            theirs_per_frame = theirs_cpu / max(theirs_frames, 1)
            print(f"The window recording {SECONDS:g} s of the same display beside ffmpeg "
                  f"({wall:.1f} s measured{', under stress-ng' if STRESS else ''}):")
            print(f"{'recorder':<24}{'frames written':>16}{'dropped':>10}{'CPU s':>10}{'CPU ms/frame':>14}")
            print(f"{'vesperlark + window':<24}{ours_frames:>16}{dropped_ours:>10}{ours_cpu:>10.2f}"
                  f"{ours_per_frame * 1000:>14.2f}")
            print(f"{'ffmpeg x11grab':<24}{theirs_frames:>16}{dropped_ffmpeg:>10}{theirs_cpu:>10.2f}"
                  f"{theirs_per_frame * 1000:>14.2f}")
            if answer.get("note"):
                print(f"(the window said: {answer['note']})")

            # A still display: only the window's own page could make its web process work. The
            # take just saved opens in the editor first, which takes a few seconds of its own.
            painting.terminate()
            painting.wait()
            painting = None
            window.settle()
            _, _, _, web_cpu, web_wall = window.record(WINDOW_STILL_SECONDS)
            web_share = web_cpu / web_wall
            print(f"The window recording {WINDOW_STILL_SECONDS:g} s of a still display: its web process used "
                  f"{web_cpu:.2f} CPU s in {web_wall:.1f} s")
        finally:
            if theirs and theirs.poll() is None:
                theirs.kill()
            window.close()

        sound = BurstySound(work)
        try:
            take = os.path.join(work, "sound-take")
            os.mkdir(take)
            run = subprocess.run([bench, take, str(SOUND_SECONDS), str(FPS), "--microphone"],
                                 env=dict(env, PULSE_SERVER=sound.server), capture_output=True, text=True)
            if run.returncode != 0:
                sys.exit("the capture engine failed with the microphone: " + run.stderr[-500:])
        finally:
            sound.close()
        movie = os.path.join(take, "screen.mov")
        audio, video = stream_seconds(movie, "a"), stream_seconds(movie, "v")
        silent = silent_seconds(movie, audio)
        print(f"{SOUND_SECONDS:g} s with a microphone handing over its sound a fifth of a second at once:")
        print(f"silent share {silent / audio * 100:.2f} % ({silent:.3f} s of {audio:.2f} s), "
              f"sound minus picture {audio - video:+.3f} s (picture {video:.2f} s)")

        print(f"cpu_per_frame_ratio={ours_per_frame / theirs_per_frame:.3f}")
        print(f"dropped_ours={dropped_ours} dropped_ffmpeg={dropped_ffmpeg}")
        print(f"web_process_core_share={web_share:.3f}")
    finally:
        for p in (painting, xvfb, stress):
            if p and p.poll() is None:
                p.terminate()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
