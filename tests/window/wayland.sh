#!/usr/bin/env bash
# Veldrun on a Wayland-only desktop: weston's x11 backend nested in a private
# X server, the program on SDL's Wayland driver with no X display of its own.
# Its first frame, without any input, is the headless first frame pixel for
# pixel; a tap chooses a region and a key moves the selection; the desktop's
# close (the title bar's close button) and SIGTERM each end it with 0 and
# nothing on stderr. At scale 2 the frame sampled back down is the headless
# one again and a tap lands on the device pixel under it. Where weston
# cannot start the test is skipped (exit 77) with a line saying why.
#
# With RENDERER (gl, weston's default, or pixman) it starts the program ten
# times under that renderer at weston's default output (1024 x 600: the
# screen starts in landscape) and ten times at 1024 x 768 (portrait fits),
# each start showing the headless first frame of its orientation pixel for
# pixel, with its title bar drawn; ORIENTATION (landscape or portrait) keeps
# to one of the two outputs. With "starts" for RENDERER it runs the four
# (each renderer at each output) side by side, each in a private X server
# and compositor of its own, and fails naming each that failed. In each start the compositor runs in short
# slices between stalls, from a different point of the start each time, as a
# busy one does: a configure it sends after the program's last frame must
# still reach the screen.
#   wayland.sh VELDRUN PNG_PIXEL PNG_COMPARE SOURCE_DIR [RENDERER [ORIENTATION] | starts]
set -euo pipefail
program=$1 pixel=$2 compare=$3 src=$4 renderer=${5:-} orientation=${6:-}
if [ "$renderer" = starts ]; then
  runs=(gl-landscape gl-portrait pixman-landscape pixman-portrait)
  logs=$(mktemp -d "${TMPDIR:-/tmp}/veldrun-wayland-starts.XXXXXX")
  pids=()
  trap 'for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done; rm -rf "$logs"' EXIT
  for run in "${runs[@]}"; do
    bash "$0" "$program" "$pixel" "$compare" "$src" "${run%-*}" "${run#*-}" \
      >"$logs/$run" 2>&1 &
    pids+=($!)
  done
  failed=() skipped=0
  for i in "${!runs[@]}"; do
    status=0
    wait "${pids[i]}" || status=$?
    sed "s/^wayland:/wayland (${runs[i]}):/" "$logs/${runs[i]}"
    case $status in
      0) ;;
      77) skipped=$((skipped + 1)) ;;
      *) failed+=("${runs[i]}") ;;
    esac
  done
  pids=()
  [ "${#failed[@]}" = 0 ] || { echo "wayland: the starts failed under ${failed[*]}" >&2; exit 1; }
  [ "$skipped" -lt "${#runs[@]}" ] || exit 77
  exit 0
fi
case $renderer in
  '' | gl | pixman) ;;
  *) echo "wayland: the renderer is gl or pixman, not $renderer" >&2; exit 2 ;;
esac
case $orientation in
  '') outputs=(1024x600 1024x768) ;;
  landscape) outputs=(1024x600) ;;
  portrait) outputs=(1024x768) ;;
  *) echo "wayland: the orientation is landscape or portrait, not $orientation" >&2; exit 2 ;;
esac

me=wayland app_log=app.err
. "$(dirname "$0")/x_common.sh"
need_tools wayland Xvfb xdotool xwininfo import convert

work=$(mktemp -d "${TMPDIR:-/tmp}/veldrun-wayland.XXXXXX")
xvfb_pid= weston_pid= app_pid=

cleanup() {
  stop "$app_pid"
  # A compositor stalled on purpose goes on, so that it can end.
  [ -n "$weston_pid" ] && kill -CONT "$weston_pid" 2>/dev/null
  stop "$weston_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step_no=0 step_name=start step_title=start step_t0=$(now_ms) shot_no=0
fail() {
  echo "wayland: step $step_title: $*" >&2
  [ -s "$work/app.err" ] && tail -n 20 "$work/app.err" >&2
  exit 1
}

if ! command -v weston >/dev/null; then
  echo "wayland: skipped: weston is not installed (tools/install-deps.sh installs it)"
  exit 77
fi

prog=$work/program
mkdir -p "$prog" "$work/session" "$work/ref" "$work/shots"
chmod 700 "$work/session"
cp "$program" "$prog/veldrun"
cp "$src"/view/legends/*.gif "$prog"/
cp "$src/settings/veldrun.ini" "$prog/"
export VELDRUN_CLOCK="2026-01-01 12:00"
export VELDRUN_SESSION_DIR=$work/session
unset VELDRUN_SCALE GDK_SCALE QT_SCALE_FACTOR VELDRUN_PROGRAM_PATH VELDRUN_BACKEND

VELDRUN_BACKEND=headless VELDRUN_HEADLESS_SNAPSHOT="$work/ref/first.png" \
  timeout 60 "$prog/veldrun" </dev/null >"$work/headless.log" 2>&1 ||
  fail "the headless run ended with $?"
if [ -n "$renderer" ]; then
  VELDRUN_BACKEND=headless VELDRUN_HEADLESS_LANDSCAPE=1 \
    VELDRUN_HEADLESS_SNAPSHOT="$work/ref/landscape.png" \
    timeout 60 "$prog/veldrun" </dev/null >"$work/headless.log" 2>&1 ||
    fail "the headless landscape run ended with $?"
fi

# ---- The nested Wayland desktop ---------------------------------------------

start_x wayland 1280x1400 96
xvfb_pid=$x_pid
xdisplay=":$display"

export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
socket=veldrun-test
printf '[core]\nidle-time=0\n[shell]\nbackground-color=0xff000000\npanel-position=none\nlocking=false\n' \
  >"$work/weston.ini"

# start_weston SCALE: weston with an output just taller than the window at
# SCALE with its title bar: the shell then places it at the output's top
# left, and a strip stays free below it. Its X window into $wid.
start_weston() {
  scale=$1
  launch_weston pixman "$work/weston.ini" $((480 * scale)) $((640 * scale + 24))
}

# launch_weston RENDERER CONFIG [WIDTH HEIGHT]: weston with that renderer
# and an output of that size (weston's default, 1024 x 600, without one);
# the output's size into $out_w and $out_h, its X window into $wid.
launch_weston() {
  local -a args=(--config="$2")
  [ "$1" = pixman ] && args+=(--use-pixman)
  out_w=${3:-1024} out_h=${4:-600}
  [ $# -ge 4 ] && args+=(--width="$out_w" --height="$out_h")
  # The X pointer away from where weston's window will be.
  DISPLAY=$xdisplay xdotool mousemove 1279 1399
  rm -f "$XDG_RUNTIME_DIR/$socket" "$XDG_RUNTIME_DIR/$socket.lock"
  DISPLAY=$xdisplay weston --backend=x11-backend.so --socket="$socket" \
    "${args[@]}" >"$work/weston.log" 2>&1 &
  weston_pid=$!
  for _ in $(seq 1 100); do
    [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
    running "$weston_pid" || break
    sleep 0.1
  done
  if ! [ -S "$XDG_RUNTIME_DIR/$socket" ] || ! running "$weston_pid"; then
    echo "wayland: skipped: weston could not start: $(tail -n 3 "$work/weston.log" | tr '\n' ' ')"
    exit 77
  fi
  if [ "$1" = gl ] && ! grep -q '^\[[0-9:.]*\] GL renderer: ' "$work/weston.log"; then
    echo "wayland: skipped: weston started without its GL renderer (tools/install-deps.sh installs Mesa's EGL and llvmpipe)"
    exit 77
  fi
  wid=
  for _ in $(seq 1 100); do
    wid=$(DISPLAY=$xdisplay xwininfo -root -children 2>/dev/null | awk '/"Weston Compositor/ { print $1; exit }')
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "weston's output window did not show"
  # Moved in twice: a first motion may come before weston reads its window's
  # input, which would leave its cursor at the output's top left.
  sleep 0.3
  DISPLAY=$xdisplay xdotool mousemove --window "$wid" $((out_w - 2)) $((out_h - 2))
  sleep 0.3
  park
}
# The pointer rests in the free strip below the window, on no surface.
park() { DISPLAY=$xdisplay xdotool mousemove --window "$wid" $((out_w - 1)) $((out_h - 1)); }

# The device screen's top left in weston's output: the navy of the
# navigation bar and of the soft-key bar bound it. The screen ($screen_w x
# $screen_h, landscape or portrait) sampled down by the scale into $checked.
x0= y0= screen_w=480 screen_h=640
screenshot() {
  shot_no=$((shot_no + 1))
  shot=$work/shots/$(printf '%03d' "$shot_no").png
  checked=${shot%.png}-screen.png
  DISPLAY=$xdisplay timeout 20 import -window "$wid" "$shot" 2>/dev/null || return 1
  local box w=$((screen_w * scale)) h=$((screen_h * scale))
  box=$(convert "$shot" -fill black +opaque "#1C3464" -format '%@' info: 2>/dev/null) || return 1
  [[ $box =~ ^${w}x${h}\+([0-9]+)\+([0-9]+)$ ]] || return 1
  x0=${BASH_REMATCH[1]} y0=${BASH_REMATCH[2]}
  # Point sampling at each square's centre: exact for a whole scale.
  convert "$shot" -crop "${w}x${h}+$x0+$y0" +repage \
    -define sample:offset=50 -sample "$((100 / scale))%" "$checked"
}


# Under the sanitizers: the libraries SDL and the GL loader open for Wayland
# (EGL and its driver, the cursor theme, the keymap, the decorations and
# their plugin) are loaded from the start, so that their unloading at exit
# does not turn what they still hold into leaks of no known library.
leaks=()
if [ -n "${ASAN_OPTIONS:-}" ]; then
  lib=$(dirname "$(readlink -f "$(ldconfig -p | sed -n 's/.*libwayland-client.so.0 .*=> //p' | head -n 1)")")
  preload=
  for f in libEGL.so.1 libEGL_mesa.so.0 libGLESv2.so.2 dri/swrast_dri.so libwayland-egl.so.1 \
    libwayland-cursor.so.0 libxkbcommon.so.0 libdecor-0.so.0 libdecor/plugins-1/libdecor-cairo.so; do
    [ -e "$lib/$f" ] && preload=${preload:+$preload:}$lib/$f
  done
  leaks=(ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" LD_PRELOAD="$preload")
fi
start_app() {
  env -u DISPLAY "${leaks[@]}" SDL_VIDEODRIVER=wayland WAYLAND_DISPLAY="$socket" \
    "$prog/veldrun" >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
}

# await_end WHAT: the program ends with 0 and said nothing on stderr.
await_end() {
  await_gone "$1"
  [ "$rc" = 0 ] || fail "Veldrun ended with $rc after $1"
  [ ! -s "$work/app.err" ] || fail "Veldrun wrote to stderr after $1"
}

# A tap at device coordinates, sent at the scale.
tap() {
  DISPLAY=$xdisplay xdotool mousemove --window "$wid" $((x0 + $1 * scale + scale / 2)) \
    $((y0 + $2 * scale + scale / 2)) click 1
}

navy=1C3464

# ---- Starts under one renderer ------------------------------------------------
# show_start REF: true once the window shows REF's pixels with its title bar
# drawn above them; else false once the wait is over, with why in $why.
show_start() {
  local digest= last= changed result top
  why="no screenshot showed the screen"
  wait_begin "$app_pid"
  while running "$app_pid"; do
    changed=0
    if screenshot; then
      if result=$("$compare" "$checked" "$1" 2>&1); then
        # The title bar: the 24 rows above the screen (those in the output)
        # hold little of the grey desktop.
        top=$((y0 > 24 ? y0 - 24 : 0))
        [ "$top" -lt "$y0" ] &&
          "$pixel" "$shot" "$x0,$top,$((x0 + screen_w)),$y0~808080<=10" >/dev/null && return 0
        why="the screen shows without its title bar"
      else
        why="the window should show the pixels of ${1##*/}; $result"
      fi
      digest=$("$pixel" --digest "$shot" 0,0 2>/dev/null | head -n 1) || true
      [ "$digest" != "$last" ] && changed=1
      last=$digest
    fi
    if wait_over "$changed"; then
      why="$why ($wait_why)"
      return 1
    fi
    sleep 0.2
  done
  why="Veldrun has ended"
  return 1
}

if [ -n "$renderer" ]; then
  # A grey desktop: a black window and a missing title bar both show on it.
  printf '[core]\nidle-time=0\n[shell]\nbackground-color=0xff808080\npanel-position=none\nlocking=false\n' \
    >"$work/starts.ini"
  # When in each start the compositor begins to stall (s after the start):
  # then for about 0.9 s it runs in slices of 30 ms between stalls of
  # 150 ms, as a busy one does, through the window's first configure, its
  # first frames and the configures that follow them (all sent within
  # about 0.6 s of the start, the stalls included).
  stalls=(0 0.03 0.06 0.09 0.12 0.15 0.18 0.21 0.24 0.27)
  failures=() counts=()
  for output in "${outputs[@]}"; do
    if [ "$output" = 1024x600 ]; then
      launch_weston "$renderer" "$work/starts.ini"
      screen_w=640 screen_h=480 ref=$work/ref/landscape.png turned=landscape
    else
      launch_weston "$renderer" "$work/starts.ini" 1024 768
      screen_w=480 screen_h=640 ref=$work/ref/first.png turned=portrait
    fi
    scale=1
    # The pointer rests in the output's top right corner, which the shell's
    # first ten placements leave free (in either output): a pointer over the
    # window's edge has its decorations redrawn and the window committed,
    # which would hide a commit missing otherwise.
    DISPLAY=$xdisplay xdotool mousemove --window "$wid" $((out_w - 1)) 0
    shown=0
    for k in "${!stalls[@]}"; do
      step "$renderer-$output-start-$((k + 1))"
      start_app
      sleep "${stalls[k]}"
      for _ in 1 2 3 4 5; do
        kill -STOP "$weston_pid" || fail "weston has ended"
        sleep 0.15
        kill -CONT "$weston_pid"
        sleep 0.03
      done
      if show_start "$ref"; then
        shown=$((shown + 1))
      else
        failures+=("start $((k + 1)) at $output (stalled at ${stalls[k]} s): $why")
      fi
      kill -TERM "$app_pid"
      await_end "SIGTERM"
    done
    counts+=("$shown of ${#stalls[@]} at $output ($turned)")
    stop "$weston_pid"
    weston_pid=
  done
  printf -v shown_in '%s, ' "${counts[@]}"
  echo "wayland: under $renderer the screen showed in ${shown_in%, }"
  if [ "${#failures[@]}" -gt 0 ]; then
    printf 'wayland: %s\n' "${failures[@]}" >&2
    exit 1
  fi
  echo "wayland: passed ($step_no starts under $renderer)"
  exit 0
fi

start_weston 1
step "first-frame"
start_app
await_same "$work/ref/first.png" "the headless first screen"

step "tap-region"
# 関東地方, the second row: its nine areas, the first selected.
tap 60 138
park
checks=() says=()
expect "the first area should be selected (navy)" "400,92=$navy"
expect "the second area should be white" "400,138=FFFFFF"
expect "the ninth area should have black text" "8,$((69 + 46 * 8 + 6)),100,$((69 + 46 * 8 + 40))~000000>=8"
await "${checks[@]}"

step "key-down"
DISPLAY=$xdisplay xdotool key Down
checks=() says=()
expect "the second area should be selected (navy)" "400,138=$navy"
expect "the first area should be white" "400,92=FFFFFF"
await "${checks[@]}"

step "close"
# The close button at the right of the title bar above the screen.
DISPLAY=$xdisplay xdotool mousemove --window "$wid" $((x0 + 480 * scale - 16)) $((y0 > 4 ? y0 - 4 : 0)) click 1
await_end "the title bar's close"
park

step "sigterm"
start_app
# Shown again where the pointer rests on the window's edge: the compositor
# draws its cursor over the corner, so the screen is checked away from it.
checks=() says=()
expect "the first region should be selected (navy)" "400,92=$navy"
expect "the second region should be white" "400,138=FFFFFF"
await "${checks[@]}"
kill -TERM "$app_pid"
await_end "SIGTERM"

# ---- Twice as large ------------------------------------------------------------
# Whole pixels at scale 2 too: sampled back down, the headless frame; a tap
# lands on the device pixel under it.
stop "$weston_pid"
weston_pid=
start_weston 2
step "doubled-first-frame"
VELDRUN_SCALE=2 start_app
await_same "$work/ref/first.png" "the headless first screen"
step "doubled-tap"
tap 60 138
park
checks=() says=()
expect "the first area should be selected (navy)" "400,92=$navy"
expect "the ninth area should have black text" "8,$((69 + 46 * 8 + 6)),100,$((69 + 46 * 8 + 40))~000000>=8"
await "${checks[@]}"
kill -TERM "$app_pid"
await_end "SIGTERM"

echo "wayland: passed ($step_no steps)"
