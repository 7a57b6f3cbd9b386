#!/usr/bin/env bash
# The export's speed and memory goals, measured in one run on this machine:
#  1. a 60 s 1080p60 take exported with every effect on (zooms, a solid and a blurred hidden
#     area, cuts, pointer and click rings, music ducked under the voice, noise reduction,
#     burned captions) beside a plain ffmpeg decode + libx264 encode of the same recording, same
#     preset, size, bit rate and length; the ratios of the wall and processor times are printed
#     (goals: 1.05 and 1.15 or less), on the whole machine and with both on eight cores;
#  2. the peak memory of a 10-minute GIF export (palette run, then the frames run).
# Usage: bench/export/run_export_bench.sh [build folder] [mp4]   (default build/release; "mp4"
# measures only the first, which takes a few minutes less; EXPORT_BENCH_PAIRS=N runs N pairs
# of each and prints the medians)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/release}"
[ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" export_once >/dev/null
once="$build/bench/export/export_once"
work="$(mktemp -d "${TMPDIR:-/tmp}/vesperlark-export-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

now() { /usr/bin/python3 -c "import time; print(time.time())"; }

# A take: the recording, its pointer events, a song, a transcript and a project with every effect.
make_take() {  # folder seconds size fps
  local take="$1" seconds="$2" size="$3" fps="$4"
  mkdir -p "$take"
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=$size:rate=$fps:duration=$seconds" \
    -f lavfi -i "sine=frequency=220:sample_rate=48000:duration=$seconds" \
    -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -c:a aac "$take/screen.mov"
  ffmpeg -v error -nostdin -y -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=$seconds" -c:a aac \
    "$take/song.m4a"
  /usr/bin/python3 - "$take" "$seconds" "${size%x*}" "${size#*x}" <<'PY'
import json, math, sys
take, seconds, width, height = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
cursor = [{"t": i / 60, "x": 0.5 + 0.3 * math.sin(i / 90), "y": 0.5 + 0.2 * math.cos(i / 70)}
          for i in range(int(seconds * 60) + 1)]
clicks = [{"t": t, "x": 0.5 + 0.3 * math.sin(t * 60 / 90), "y": 0.5 + 0.2 * math.cos(t * 60 / 70), "button": "Left"}
          for t in [1.0 + 4.0 * k for k in range(int(seconds / 4))]]
json.dump({"cursor": cursor, "clicks": clicks}, open(f"{take}/events.json", "w"), separators=(",", ":"))
zooms = [{"start": 2.0 + 10 * k, "end": 6.0 + 10 * k, "scale": 2.0, "x": 0.4, "y": 0.45}
         for k in range(int(seconds / 10))]
removed = [[7.0 + 15 * k, 7.5 + 15 * k] for k in range(int(seconds / 15))]
project = {
  "duration": seconds, "width": width, "height": height, "zooms": zooms,
  "masks": [{"start": 0, "end": seconds, "x": 0.05, "y": 0.05, "w": 0.2, "h": 0.15, "cover": "Solid"},
            {"start": 0, "end": seconds, "x": 0.6, "y": 0.6, "w": 0.25, "h": 0.25, "cover": "Blur"}],
  "style": {"background": {"Gradient": ["#4f46e5", "#db2777"]}, "padding": 0.06, "radius": 0.015,
            "shadow": True, "aspect": "Source", "cursor_scale": 1.5, "cursor_smoothing": 0.08},
  "removed": removed,
  "music": [{"file": "song.m4a", "name": "Song", "start": 0, "end": seconds, "volume": 0.5, "fade": 1.0}],
  "duck": 0.3, "denoise": 0.5,
}
json.dump(project, open(f"{take}/project.json", "w"), indent=2)
segments = [{"start": t, "end": t + 2.5, "text": f"Caption number {int(t)}"} for t in range(0, int(seconds) - 3, 4)]
json.dump({"language": "en", "model": "bench", "segments": segments}, open(f"{take}/transcript.json", "w"))
kept = seconds - sum(b - a for a, b in removed)
open(f"{take}/kept.txt", "w").write(f"{kept}")
PY
}

echo "== load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "== making a 60 s 1080p60 take"
make_take "$work/Long" 60 1920x1080 60
kept="$(cat "$work/Long/kept.txt")"
rate=$((1920 * 1080 * 60 / 10))

# The plain transcode, then the export, both on the cores given (none: the whole machine);
# prints their times and ratios with the suffix given ("" or "_8"). On a machine whose speed
# moves between runs, EXPORT_BENCH_PAIRS=N runs N such pairs in turn and gives the medians.
pairs="${EXPORT_BENCH_PAIRS:-1}"
median() { /usr/bin/python3 -c "import statistics, sys; print(round(statistics.median(map(float, sys.argv[1:])), 3))" "$@"; }
measure() {  # suffix [taskset cores]
  local suffix="$1" on=() ratios=() cpu_ratios=() k
  [ -n "${2:-}" ] && on=(taskset -c "$2")
  for ((k = 1; k <= pairs; k++)); do
    echo "== plain transcode: ffmpeg decode + libx264 -preset medium, 1920x1080, ${kept} s${2:+, cores $2}"
    local start plain plain_cpu line export_seconds export_cpu
    start="$(now)"
    /usr/bin/time -f "%M %U %S" -o "$work/plain.mem" "${on[@]}" ffmpeg -v error -nostdin -y -i "$work/Long/screen.mov" \
      -t "$kept" -pix_fmt yuv420p -c:v libx264 -preset medium -b:v "$rate" -c:a aac -b:a 192k -movflags +faststart \
      "$work/plain.mp4"
    plain="$(/usr/bin/python3 -c "print(round($(now) - $start, 2))")"
    plain_cpu="$(awk 'END {print $2 + $3}' "$work/plain.mem")"
    echo "plain_seconds=$plain cpu_seconds=$plain_cpu $(awk 'END {printf "plain_ffmpeg_peak_mb=%.1f", $1 / 1024}' "$work/plain.mem")"

    echo "== export with every effect on (MP4, 1920, 60 fps, burned captions)${2:+, cores $2}"
    line="$("${on[@]}" "$once" "$work/Long" "$work/Long export.mp4" 1920 60 mp4 burned)"
    echo "$line"
    export_seconds="$(echo "$line" | sed -n 's/^seconds=\([0-9.]*\).*/\1/p')"
    export_cpu="$(echo "$line" | sed -n 's/.*cpu_seconds=\([0-9.]*\).*/\1/p')"
    ratios+=("$(/usr/bin/python3 -c "print(round($export_seconds / $plain, 3))")")
    cpu_ratios+=("$(/usr/bin/python3 -c "print(round($export_cpu / $plain_cpu, 3))")")
    [ "$pairs" -gt 1 ] && echo "pair $k of $pairs: ratio=${ratios[-1]} cpu_ratio=${cpu_ratios[-1]}"
  done
  echo "ratio$suffix=$(median "${ratios[@]}") (goal: 1.05 or less)" \
    "cpu_ratio$suffix=$(median "${cpu_ratios[@]}") (goal: 1.15 or less)$([ "$pairs" -gt 1 ] && echo " (medians of $pairs pairs)")"
}
measure ""
# Most people's computers have fewer cores than this one: both again on eight.
measure _8 0-7
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

[ "${2:-}" = mp4 ] && exit 0

echo "== making a 10-minute 720p30 take"
make_take "$work/Ten" 600 1280x720 30
echo "== 10-minute GIF (640 wide, 15 fps)"
"$once" "$work/Ten" "$work/Ten.gif" 640 15 gif off
ls -l "$work/Ten.gif" | awk '{print "gif_bytes=" $5}'
