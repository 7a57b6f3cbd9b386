#!/usr/bin/env bash
# wrk on loopback against the kit's media server and against nginx serving the same file,
# in one run; prints each one's throughput and the ratio (goal: at least 0.8 of nginx).
# Usage: bench/media_server/run.sh [build folder] [file size in MiB] [seconds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/release}"
size_mib="${2:-16}"
seconds="${3:-10}"
threads="${WRK_THREADS:-4}"
connections="${WRK_CONNECTIONS:-16}"
serve="$build/bench/media_server/media_server_serve"
[ -x "$serve" ] || { echo "build $serve first (ninja -C $build media_server_serve)"; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c "$((size_mib * 1048576))" /dev/urandom >"$work/screen.mov"
# nginx's workers drop root: they must be able to read the file.
chmod 755 "$work"
chmod 644 "$work/screen.mov"

# nginx as Debian configures it for static files (sendfile on), with a worker per core.
port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { video/mp4 mov; }
  server {
    listen 127.0.0.1:$port;
    root $work;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)

# The media server, fed a standard input that stays open while it serves.
mkfifo "$work/hold"
"$serve" "$work/screen.mov" <"$work/hold" >"$work/url" &
pids+=($!)
exec 3>"$work/hold"
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.05; done
ours="$(cat "$work/url")"
theirs="http://127.0.0.1:$port/screen.mov"
for _ in $(seq 100); do curl -sf -o /dev/null "$theirs" && break; sleep 0.05; done

measure() {
  # Requests per second of wrk's summary.
  local out
  out="$(wrk -t"$threads" -c"$connections" -d"${seconds}s" "$1")"
  if grep -q -e 'Non-2xx' -e 'Socket errors' <<<"$out"; then
    echo "$1 did not answer every request whole:" >&2
    echo "$out" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}
echo "file: ${size_mib} MiB; wrk -t$threads -c$connections -d${seconds}s"
nginx_rps="$(measure "$theirs")"
ours_rps="$(measure "$ours")"
/usr/bin/python3 - "$size_mib" "$nginx_rps" "$ours_rps" <<'PY'
import sys
mib, nginx, ours = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print(f"nginx:        {nginx:10.1f} requests/s  {nginx * mib / 1024:7.2f} GiB/s")
print(f"media server: {ours:10.1f} requests/s  {ours * mib / 1024:7.2f} GiB/s")
print(f"ratio: {ours / nginx:.2f} of nginx (goal: at least 0.80)")
PY
exec 3>&-
