#!/usr/bin/python3
"""Recording 1080p60 beside ffmpeg.

On an Xvfb display of its own that is painted anew every frame (a page of text-like blocks
scrolling up, and a box that changes colour), this records SECONDS (60 by default) with
Vesperlark's capture engine and, at the same time and for the same length, with
`ffmpeg -f x11grab` and libx264 at the same preset, bitrate, key-frame interval and picture
format. For each it prints the frames written, the frames dropped (the frames the length
asks for that are not in the file) and the CPU seconds the recorder used.

Goal: no dropped frames, and no more CPU than ffmpeg.

    bench/capture/run.py [BUILD_DIR] [SECONDS]      BUILD_DIR defaults to build/release
"""

import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release")
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
FPS = 60
WIDTH, HEIGHT = 1920, 1080
BITRATE = WIDTH * HEIGHT * FPS // 25  # what the engine asks of its encoder


def probe_frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v",
                          "-show_entries", "stream=nb_read_packets:format=duration", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    info = json.loads(out)
    return int(info["streams"][0]["nb_read_packets"]), float(info["format"]["duration"])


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
    finally:
        for p in (painting, xvfb):
            if p and p.poll() is None:
                p.terminate()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
