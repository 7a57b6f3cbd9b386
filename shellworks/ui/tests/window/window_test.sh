#!/usr/bin/env bash
# The kit's test root in the WebKitGTK window on an X display of its own, worked with real
# X input; the screenshots go into the folder given (or a temporary one).
set -euo pipefail
root_binary="$1"
out="${2:-$(mktemp -d)}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT

# Xvfb picks a free display number itself and tells it on the descriptor.
exec 3> "$work/display"
Xvfb -displayfd 3 -noreset -screen 0 1280x860x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(head -n1 "$work/display")"

export DISPLAY="$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# The web process's sandbox needs user namespaces that a container run as root may lack.
if [ "$(id -u)" -eq 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

# Under the sanitizers: the system's font and script libraries keep memory to the end.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

log="$work/root.log"
if ! "$root_binary" --window "$out" >"$log" 2>"$work/errors.log"; then
  echo "the window run failed:"; cat "$log"; tail -n 30 "$work/errors.log"; exit 1
fi
cat "$log"
expected=$'ready\nsettings open\nsettings closed\nconnect open\ndone'
[ "$(cat "$log")" = "$expected" ] || { echo "unexpected steps"; exit 1; }
for f in kit-settings-window.png kit-connect-window.png; do
  [ -s "$out/$f" ] || { echo "no $f"; exit 1; }
done
echo "screenshots in $out"
