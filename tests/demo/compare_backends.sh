#!/usr/bin/env bash
# Runs the demo window on the headless backend (to a PNG) and on the SDL
# backend in a real X server (to a screenshot) and requires the same pixels.
set -euo pipefail
demo=$1 compare=$2 out=$3
mkdir -p "$out"
export VELDRUN_CLOCK="2026-01-01 12:00"
export VELDRUN_SESSION_DIR
VELDRUN_SESSION_DIR=$(mktemp -d)

VELDRUN_BACKEND=headless VELDRUN_HEADLESS_SNAPSHOT="$out/demo-headless.png" \
    timeout 60 "$demo"

xvfb_pid= demo_pid=
cleanup() {
    [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$VELDRUN_SESSION_DIR"
}
trap cleanup EXIT
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 20 display <&3
export DISPLAY=":$display"

"$demo" &
demo_pid=$!
wid=$(timeout 20 xdotool search --sync --name '^Veldrun$' | head -n1)
# Let the first frames reach the window.
sleep 1
import -window "$wid" "$out/demo-sdl.png"
kill -TERM "$demo_pid"
wait "$demo_pid" || { echo "demo ended with $?"; exit 1; }
demo_pid=
"$compare" "$out/demo-sdl.png" "$out/demo-headless.png"
