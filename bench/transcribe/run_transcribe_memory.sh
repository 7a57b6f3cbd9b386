#!/usr/bin/env bash
# Makes a recording's sound of 2 h 23 min (a tone, FLAC in an MKV) and prints what reading it for
# transcription keeps and its peak: bash bench/transcribe/run_transcribe_memory.sh BUILD_DIR
set -euo pipefail
build="${1:-build/release}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=8580" -c:a flac \
  "$work/long.mkv"
"$build/bench/transcribe/bench_transcribe_memory" "$work/long.mkv"
