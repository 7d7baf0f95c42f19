#!/usr/bin/env bash
# Wake-ups and CPU at rest: the program on a real window (a private Xvfb) on
# each screen it rests on, headless, and a bare SDL2 window for comparison.
# A wake-up is a context switch of any of the process's threads (voluntary
# and involuntary, from /proc/PID/task/*/status); CPU is their run time
# (/proc/PID/task/*/schedstat). Each figure is over SECONDS (default 30) once
# the screen has settled for 3 s.
#   idle_probe.sh VELDRUN BARE_WINDOW SAMPLE_SITES SOURCE_DIR [SECONDS]
set -euo pipefail
program=$1 bare=$2 sites=$3 src=$4 seconds=${5:-30}

me=idle_probe
work=$(mktemp -d "${TMPDIR:-/tmp}/veldrun-idle.XXXXXX")
fail() {
  echo "$me: $*" >&2
  exit 1
}
. "$src/tests/window/x_common.sh"
need_tools idle_probe Xvfb xdotool

sites_pid= xvfb_pid= app_pid=
cleanup() {
  stop "$app_pid"
  stop "$sites_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# Switches and run time (ns) summed over the process's threads.
counters() {
  local t sw=0 ns=0 v
  for t in /proc/"$1"/task/*; do
    while read -r k v; do
      case $k in voluntary_ctxt_switches: | nonvoluntary_ctxt_switches:) sw=$((sw + v)) ;; esac
    done <"$t/status"
    read -r v _ <"$t/schedstat"
    ns=$((ns + v))
  done
  echo "$sw $ns"
}

# measure WHAT PID [SETTLE [SECONDS]]: settles (3 s), then prints the
# wake-ups and CPU over $seconds.
measure() {
  local what=$1 pid=$2 settle=${3:-3} seconds=${4:-$seconds} sw0 ns0 sw1 ns1
  sleep "$settle"
  read -r sw0 ns0 <<<"$(counters "$pid")"
  sleep "$seconds"
  read -r sw1 ns1 <<<"$(counters "$pid")"
  running "$pid" || fail "$what: the program has ended"
  printf '%-40s %5d wake-ups in %d s (%6.1f a minute), CPU %7.2f ms (%5.3f ms/s)\n' \
    "$what" $((sw1 - sw0)) "$seconds" "$(echo "($sw1 - $sw0) * 60 / $seconds" | bc -l)" \
    "$(echo "($ns1 - $ns0) / 1000000" | bc -l)" "$(echo "($ns1 - $ns0) / 1000000 / $seconds" | bc -l)"
}

clock="2026-01-01 12:00"
VELDRUN_CLOCK=$clock start_sample_sites "$sites" "$work/sites.out" "$work/sites.log" ||
  fail "the sample sites did not start: $(cat "$work/sites.log")"
base=$sites_url
lay_out "$work/program" "$program" "$src" "$base"
export VELDRUN_CLOCK=$clock VELDRUN_SESSION_DIR=$work/session
mkdir -m 700 "$VELDRUN_SESSION_DIR"

# Headless, on the region list (nothing to drive it further without a script).
VELDRUN_BACKEND=headless "$work/program/veldrun" >"$work/headless.log" 2>&1 &
app_pid=$!
measure "headless, region list" "$app_pid"
stop "$app_pid"
app_pid=

start_x idle
xvfb_pid=$x_pid
export DISPLAY=":$display" SDL_VIDEODRIVER=x11
unset VELDRUN_BACKEND

"$bare" --stay >"$work/bare.log" 2>&1 &
app_pid=$!
measure "bare SDL2 window" "$app_pid"
stop "$app_pid"

"$work/program/veldrun" >"$work/app.log" 2>&1 &
app_pid=$!
app_log=$work/app.log
await_window
tap() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
measure "real window, region list" "$app_pid"
tap 60 92
measure "real window, area list" "$app_pid"
tap 300 540
measure "real window, map" "$app_pid"
xdotool key --window "$wid" F2
measure "real window, popup menu open" "$app_pid"
tap 360 432
measure "real window, About box open" "$app_pid"
# A map with a legend (region 1's first product): the legend slides away
# on its 50 ms timer, which then stops.
tap 444 26   # the About box's ok
tap 60 614   # back to the areas
tap 60 614   # back to the regions
tap 60 138   # region 1
tap 60 540   # its first product, with a legend
measure "real window, map with a legend" "$app_pid"
xdotool key --window "$wid" F2
sleep 1
tap 360 476  # the legend item: it slides away
measure "real window, legend sliding (first 1 s)" "$app_pid" 0 1
measure "real window, after the slide" "$app_pid" 2
