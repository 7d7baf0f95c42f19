#!/usr/bin/env bash
# The installed launcher's demo, started four times at the same moment with
# one home, five rounds, on a real window in a private X server: each round
# leaves exactly one program and one sample_sites running, the three other
# starts bring its window forward, say so and end with 0, and a press gives
# a map from the sample sites, although the administrator's settings name
# another site in their [URL] section. SIGTERM to the demo's launcher then
# ends it with 0 and leaves nothing running.
#   demo_starts.sh BUILD_DIR CMAKE PNG_PIXEL SOURCE_DIR OUT_DIR
set -euo pipefail
build=$1 cmake=$2 pixel=$3 src=$4 out=$5/demo-starts

me=demo-starts app_log=demo.log
. "$src/tests/window/x_common.sh"
need_tools "$me" Xvfb xdotool import

work=$(mktemp -d "${TMPDIR:-/tmp}/veldrun-demo-starts.XXXXXX")
rm -rf "$out"
xvfb_pid= app_pid= wid= starts=()
cleanup() {
  local pid
  for pid in "${starts[@]}" "$app_pid"; do stop "$pid"; done
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
step_no=0 step_name=start step_title=start step_t0=$(now_ms) shot_no=0 shot= small=
mkdir -p "$work/shots"
tap_at() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
keep_logs() { cp "$work"/*.log "$1"/ 2>/dev/null || true; }

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$work/install.log")"
# An administrator's site for every region: nothing answers there.
printf '[URL]\r\nurl=http://127.0.0.1:9/\r\n' >>"$prefix/etc/veldrun/veldrun.ini"
regions=$(entries REGION)

data=$work/data
mkdir -m 700 "$work/session"
export XDG_DATA_HOME=$data VELDRUN_SESSION_DIR=$work/session SDL_VIDEODRIVER=x11
start_x demo 1024x768 96
xvfb_pid=$x_pid
export DISPLAY=":$display"

# The programs and sample sites of this install that run now.
count() { ps -eo args= | grep -c -x -F "$prefix/lib/veldrun/$1" || true; }

for round in 1 2 3 4 5; do
  step "round-$round-four-starts"
  starts=()
  for i in 1 2 3 4; do
    "$prefix/bin/veldrun" --demo </dev/null >"$work/start-$i.log" 2>&1 &
    starts+=($!)
  done
  # Three of them end, having brought the running window forward.
  wait_begin "${starts[@]}"
  while :; do
    left=()
    for pid in "${starts[@]}"; do
      if running "$pid"; then left+=("$pid"); fi
    done
    [ "${#left[@]}" -le 1 ] && break
    wait_over 0 && fail "${#left[@]} of the four starts still run ($wait_why)"
    sleep 0.1
  done
  [ "${#left[@]}" = 1 ] || fail "none of the four starts is running"
  app_pid=${left[0]}
  for i in 1 2 3 4; do
    if [ "${starts[i - 1]}" = "$app_pid" ]; then app_log=start-$i.log; fi
  done
  brought=0
  for i in 1 2 3 4; do
    pid=${starts[i - 1]}
    [ "$pid" = "$app_pid" ] && continue
    status=0
    wait "$pid" || status=$?
    [ "$status" = 0 ] || fail "start $i ended with $status: $(cat "$work/start-$i.log")"
    if grep -q -x 'veldrun: already running; brought its window to the front' "$work/start-$i.log"; then
      brought=$((brought + 1))
    fi
  done
  [ "$brought" = 3 ] || fail "$brought of the three other starts said they brought the demo forward: $(cat "$work"/start-*.log)"
  starts=()
  await_window --onlyvisible
  [ "$(count veldrun)" = 1 ] && [ "$(count 'sample_sites 0')" = 1 ] ||
    fail "$(count veldrun) programs and $(count 'sample_sites 0') sample sites run, not one of each"
  checks=() says=()
  rows 69 "$regions" 0
  await "${checks[@]}"

  step "round-$round-map"
  tap_at 60 138
  checks=() says=()
  rows 69 9 0
  await "${checks[@]}"
  tap_at 60 540
  checks=() says=()
  expect "the map should show (not white)" "0,56,360,440~FFFFFF<=85"
  await "${checks[@]}"

  step "round-$round-sigterm"
  kill -TERM "$app_pid"
  await_gone "SIGTERM to the launcher"
  [ "$rc" = 0 ] || fail "the demo's launcher ended with $rc on SIGTERM"
  [ "$(count veldrun)" = 0 ] && [ "$(count 'sample_sites 0')" = 0 ] ||
    fail "after SIGTERM $(count veldrun) programs and $(count 'sample_sites 0') sample sites run"
done
echo "$me: passed (5 rounds of four starts)"
