#!/usr/bin/env bash
# A slow site never holds the real window hostage: Veldrun on the SDL backend
# in a private X server, its map image coming one byte a second. During that
# download, a second start ends with 0 and leaves one window; the desktop's
# close (WM_DELETE_WINDOW, as a window manager sends it) ends the program
# with 0; and so does SIGTERM. Each within a second, and no weather.gif left.
#   hostage.sh VELDRUN DRIP_SITE X_CLOSE SOURCE_DIR
set -euo pipefail
program=$1 drip=$2 xclose=$3 src=$4

me=hostage app_log=app.log
. "$(dirname "$0")/x_common.sh"
need_tools hostage Xvfb xdotool

# A start and its download wait until the program has settled without
# getting there (x_common.sh, "Failing fast"); the reactions themselves get
# a second.
react_ms=1000

work=$(mktemp -d "${TMPDIR:-/tmp}/veldrun-hostage.XXXXXX")
drip_pid= xvfb_pid= app_pid= second_pid=

cleanup() {
  stop "$second_pid"
  stop "$app_pid"
  stop "$drip_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Says which step failed and why, with the program's last output.
step_title=start
fail() {
  echo "hostage: step $step_title: $*" >&2
  [ -f "$work/app.log" ] && tail -n 20 "$work/app.log" >&2
  exit 1
}

# Waits up to MS milliseconds for PID to end; its exit code in $rc, the time
# it took in $took (ms). Fails when it does not end.
await_exit() {
  local pid=$1 ms=$2 what=$3 t0
  t0=$(now_ms)
  while running "$pid"; do
    [ $(($(now_ms) - t0)) -lt $((ms * 10)) ] ||
      fail "$what should end within $ms ms; still running after $((ms * 10)) ms"
    sleep 0.01
  done
  took=$(($(now_ms) - t0))
  rc=0
  wait "$pid" || rc=$?
}

# ---- Setting up --------------------------------------------------------------

"$drip" >"$work/drip.out" 2>"$work/drip.log" &
drip_pid=$!
await_url "$drip_pid" "$work/drip.out" "drip site on" "the drip site"

prog=$work/program
lay_out "$prog" "$program" "$src" "$base"

start_x main
xvfb_pid=$x_pid
export DISPLAY=":$display"
unset VELDRUN_BACKEND
export SDL_VIDEODRIVER=x11
export VELDRUN_CLOCK="2026-01-01 12:00"
export VELDRUN_SESSION_DIR=$work/session
mkdir -m 700 "$VELDRUN_SESSION_DIR"

windows() { xdotool search --name '^Veldrun$' 2>/dev/null | wc -l; }

# Starts Veldrun and begins the download of region 3's thunderclouds (the
# fourth region row, then the second product slot), up to the image request.
start_download() {
  local asked
  asked=$(wc -l <"$work/drip.out")
  "$prog/veldrun" >"$work/app.log" 2>&1 &
  app_pid=$!
  await_window --onlyvisible
  sleep 0.5 # the list drawn and taking taps
  xdotool mousemove --window "$wid" 60 230 click 1
  sleep 0.5
  xdotool mousemove --window "$wid" 180 540 click 1
  wait_begin "$app_pid" "$drip_pid"
  until tail -n +$((asked + 1)) "$work/drip.out" | grep -qx '/C_JKYO00.gif'; do
    running "$app_pid" || fail "Veldrun ended before the download"
    wait_over 0 &&
      fail "the drip site should have been asked for /C_JKYO00.gif after the taps" \
        "at (60, 230) and (180, 540); it was not ($wait_why)"
    sleep 0.1
  done
  sleep 1.5 # a byte or two in: the program waits on the trickle
  rm -f "$prog/weather.gif"
}

# ---- A second start during the download ---------------------------------------

step_title=second-start
start_download
t0=$(now_ms)
"$prog/veldrun" >"$work/second.log" 2>&1 &
second_pid=$!
await_exit "$second_pid" "$react_ms" "the second start"
second_pid=
second_ms=$(($(now_ms) - t0))
[ "$rc" = 0 ] || fail "the second start ended with $rc: $(cat "$work/second.log")"
grep -qx 'veldrun: already running; brought its window to the front' \
  "$work/second.log" || fail "the second start said: $(cat "$work/second.log")"
[ "$(windows)" = 1 ] || fail "not one window named Veldrun after the second start"
running "$app_pid" || fail "the first ended"
echo "hostage: second start during the download ended with 0 after ${second_ms} ms"

# ---- The desktop's close during the download -----------------------------------

step_title=desktop-close
"$xclose" "$wid"
await_exit "$app_pid" "$react_ms" "after the desktop's close, Veldrun"
app_pid=
[ "$rc" = 0 ] || fail "after the desktop's close Veldrun ended with $rc"
[ "$took" -le "$react_ms" ] || fail "the desktop's close took $took ms"
[ ! -e "$prog/weather.gif" ] || fail "a weather.gif was left"
[ "$(windows)" = 0 ] || fail "a window named Veldrun is left"
echo "hostage: desktop close during the download ended with 0 after ${took} ms"

# ---- SIGTERM during the download ------------------------------------------------

step_title=sigterm
start_download
kill -TERM "$app_pid"
await_exit "$app_pid" "$react_ms" "after SIGTERM, Veldrun"
app_pid=
[ "$rc" = 0 ] || fail "after SIGTERM Veldrun ended with $rc"
[ "$took" -le "$react_ms" ] || fail "SIGTERM took $took ms"
[ ! -e "$prog/weather.gif" ] || fail "a weather.gif was left"
echo "hostage: SIGTERM during the download ended with 0 after ${took} ms"
echo "hostage: passed"
