#!/usr/bin/python3
"""Recording 1080p60 beside ffmpeg.

On an Xvfb display of its own that is painted anew every frame (a page of text-like blocks
scrolling up, and a box that changes colour), this records SECONDS (60 by default) with
Vesperlark's capture engine and, at the same time and for the same length, with
`ffmpeg -f x11grab` and libx264 at the same preset, bitrate, key-frame interval and picture
format. For each it prints the frames written, the frames dropped (the frames the length
asks for that are not in the file) and the CPU seconds the recorder used.

Goal: no dropped frames, and no more CPU than ffmpeg.

Then it records SOUND_SECONDS (20) once more with the microphone, a PulseAudio server of its
own whose default input is a pipe source fed a 440 Hz tone a fifth of a second at once (as
many USB and Bluetooth microphones hand over their sound), and prints what a listener would
hear: the share of the sound track that is silent (ffmpeg's silencedetect, 20 ms or longer
under -40 dB) and how far the sound track's length is from the picture's.

    bench/capture/run.py [BUILD_DIR] [SECONDS]      BUILD_DIR defaults to build/release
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
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release")
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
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
    work = tempfile.mkdtemp(prefix="vesperlark-bench-")
    xvfb = painting = None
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
        # ffmpeg records exactly what it grabs: no frames made up to fill gaps.
        theirs_file = os.path.join(work, "ffmpeg.mp4")
        theirs = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-stats",
                                   "-f", "x11grab", "-framerate", str(FPS), "-video_size", f"{WIDTH}x{HEIGHT}",
                                   "-draw_mouse", "0", "-i", display, "-t", str(SECONDS),
                                   "-c:v", "libx264", "-preset", "veryfast", "-b:v", str(BITRATE),
                                   "-g", str(2 * FPS), "-threads", "8", "-pix_fmt", "yuv420p",
                                   "-fps_mode", "passthrough", theirs_file],
                                  env=env, stderr=subprocess.PIPE, text=True)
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
        print(f"(the engine's own length: {result['duration_secs']:.2f} s)")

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
    finally:
        for p in (painting, xvfb):
            if p and p.poll() is None:
                p.terminate()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
