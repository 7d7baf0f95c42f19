#!/usr/bin/env bash
# Veldrun as a Linux desktop shows it, in a private X server of 192 dpi:
# the window at twice the device screen by itself (960 × 1280), taps at
# scaled coordinates landing on the device pixel under them, the scaled
# picture sampled back down equal to the headless 1:1 frame, the program's
# icon on the window, the wheel scrolling the 8-row area list (in landscape,
# where 6 rows show) while the selection stays, the scale given by the user
# (VELDRUN_SCALE or the program's own --scale, a refused one said) and held
# to the display at the largest whole scale that fits it in portrait or in
# landscape (a 1080-line laptop at 168 dpi gets landscape at 2, a scale it
# cannot have is said with the one used; 2048 × 1536 at 192 dpi portrait at
# 2), a 1024 × 600 screen starting in landscape, and the
# installed launcher's --demo showing a map over which the wheel does
# nothing (as root: run as nobody, with its data directory on a noexec
# mount), after a second --demo that changed nothing of it. A step gives up once the program has
# settled without showing what it expects (x_common.sh, "Failing fast"),
# says so in words and keeps its screenshots in OUT_DIR/desktop/.
#   desktop.sh VELDRUN PNG_PIXEL PNG_COMPARE SOURCE_DIR OUT_DIR BUILD_DIR CMAKE
set -euo pipefail
program=$1 pixel=$2 compare=$3 src=$4 out=$5/desktop build=$6 cmake=$7

me=desktop app_log=app.log
. "$(dirname "$0")/x_common.sh"
need_tools desktop Xvfb xdotool xprop import convert

clock="2026-01-01 12:00"
work=$(mktemp -d "${TMPDIR:-/tmp}/veldrun-desktop.XXXXXX")
rm -rf "$out"
xvfb_pid= small_pid= app_pid= wid= mounted=

cleanup() {
  stop "$app_pid"
  stop "$small_pid"
  stop "$xvfb_pid"
  [ -z "$mounted" ] || umount "$mounted" || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step_no=0 step_name=start step_title=start step_t0=$(now_ms) shot_no=0 shot= small=
mkdir -p "$work/shots" "$work/ref"


# A failing step keeps the logs beside its screenshots; the screenshots are
# sampled down by the scale.
keep_logs() { cp "$work"/*.log "$1"/ 2>/dev/null || true; }
scale=2


# The window's size as W×H.
geometry() {
  xdotool getwindowgeometry "$wid" 2>/dev/null | sed -n 's/^ *Geometry: //p'
}
await_geometry() {
  local got= last= changed
  wait_begin "$app_pid"
  while :; do
    got=$(geometry)
    [ "$got" = "$1" ] && return 0
    changed=0
    [ "$got" != "$last" ] && changed=1
    last=$got
    wait_over "$changed" && fail "the window should be $1; it is ${got:-gone} ($wait_why)"
    sleep 0.1
  done
}

# Input at device coordinates, sent at the window's scale; tap_at at window
# coordinates as they are.
tap_at() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
tap() { tap_at $(($1 * scale + scale / 2)) $(($2 * scale + scale / 2)); }
wheel() {
  local button=$1 n=$2 x=$3 y=$4
  xdotool mousemove --window "$wid" $((x * scale)) $((y * scale))
  for _ in $(seq 1 "$n"); do
    xdotool click "$button"
  done
}
back() { tap 60 614; }

# The first screen turned to landscape: both bars across its width.
landscape_bars() {
  checks=() says=()
  expect "the navigation bar should be navy across the landscape width" "0,0,640,52~$navy>=70"
  expect "the soft-key bar should be navy at the landscape bottom" "0,428,640,480~$navy>=70"
}
# The scale asked for was had: nothing said about it.
no_scale_line() {
  ! grep -q "scale" "$work/app.log" || fail "a line on the scale: $(cat "$work/app.log")"
}



# ---- Setting up --------------------------------------------------------------

regions=$(entries REGION)

prog=$work/program
mkdir -p "$prog" "$work/session"
chmod 700 "$work/session"
cp "$program" "$prog/veldrun"
cp "$src"/view/legends/*.gif "$prog"/
cp "$src/settings/veldrun.ini" "$prog/"
export VELDRUN_CLOCK=$clock
export VELDRUN_SESSION_DIR=$work/session
unset VELDRUN_SCALE GDK_SCALE QT_SCALE_FACTOR VELDRUN_PROGRAM_PATH

# The 1:1 frame: the same program's first screen on the headless backend.
VELDRUN_BACKEND=headless VELDRUN_HEADLESS_SNAPSHOT="$work/ref/first.png" \
  timeout 60 "$prog/veldrun" </dev/null >"$work/headless.log" 2>&1 ||
  fail "the headless run ended with $?"

# start_app COMMAND...: Veldrun started on $DISPLAY; its window into $wid.
start_app() {
  "$@" >"$work/app.log" 2>&1 &
  app_pid=$!
  await_window --onlyvisible
}

# end_app: the program's own exit (menu, 終了), which must end it with 0.
end_app() {
  tap 400 614
  sleep 0.5
  tap 360 $((432 + 44 * 3))
  await_gone 終了
  [ "$rc" = 0 ] || fail "Veldrun ended with $rc: $(tail -n 20 "$work/app.log")"
}

# ended_by_term: SIGTERM ends the program with 0.
ended_by_term() {
  kill -TERM "$app_pid"
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=
  [ "$rc" = 0 ] || fail "Veldrun ended with $rc on SIGTERM: $(tail -n 20 "$work/app.log")"
}

export SDL_VIDEODRIVER=x11
unset VELDRUN_BACKEND

# ---- A HiDPI display ----------------------------------------------------------

start_x hidpi 2000x1600 192
xvfb_pid=$x_pid
export DISPLAY=":$display"

step "doubled-by-dpi"
start_app "$prog/veldrun"
await_geometry 960x1280
await_same "$work/ref/first.png" "the headless first screen"

step "icon"
# head ends the pipe early: xprop may then die of SIGPIPE, which is no failure.
icon=$(xprop -id "$wid" _NET_WM_ICON 2>&1 | head -n 2) || true
[[ $icon == *"Icon (64 x 64)"* ]] || fail "no 64 × 64 _NET_WM_ICON: $icon"
name=$(xprop -id "$wid" WM_NAME 2>&1)
[[ $name == *'"Veldrun"'* ]] || fail "the title changed: $name"

# Row 2 (中部, six areas) ends at device y 206, row 3 (関西, one area)
# starts at 207: the last scaled pixel of one and the first of the other.
step "tap-last-pixel-of-row-2"
tap_at 121 413
checks=() says=()
rows 69 6 0
await "${checks[@]}"
step "back-to-regions"
back
checks=() says=()
rows 69 "$regions" 2
await "${checks[@]}"
step "tap-first-pixel-of-row-3"
tap_at 121 414
checks=() says=()
rows 69 1 0
await "${checks[@]}"
step "back-again"
back
checks=() says=()
rows 69 "$regions" 3
await "${checks[@]}"

# The eight areas of 東北 in landscape, where six rows show: three notches
# towards the user scroll to the end (the selected first row leaves the
# view), three away scroll back; the selection stays on the first area.
step "region-0"
tap 60 92
checks=() says=()
rows 69 8 0
await "${checks[@]}"
step "landscape"
xdotool windowsize "$wid" 1500 1000
await_geometry 1280x960
checks=() says=()
expect "the navigation bar should be navy across the landscape width" "0,0,640,52~$navy>=70"
expect "the soft-key bar should be navy at the landscape bottom" "0,428,640,480~$navy>=70"
await "${checks[@]}"
# The list in landscape: 6 rows (278 px with its border) centred in the
# 286 px above the buttons, so its rows start at y 52 + 5 + 1.
ltop=58
checks=() says=()
rows "$ltop" 6 0 6
await "${checks[@]}"
cp "$small" "$work/ref/landscape.png"
step "wheel-down"
wheel 5 3 300 $((ltop + 100))
checks=() says=()
rows "$ltop" 6 -1 6
await "${checks[@]}"
"$compare" "$small" "$work/ref/landscape.png" >/dev/null 2>&1 &&
  fail "the list did not scroll"
step "wheel-up"
wheel 4 3 300 $((ltop + 100))
await_same "$work/ref/landscape.png" "the landscape list as before the wheel"
step "selection-kept"
# Back in portrait: still 東北's areas, the first one selected.
xdotool windowsize "$wid" 1000 1500
await_geometry 960x1280
checks=() says=()
rows 69 8 0
await "${checks[@]}"
step "exit-doubled"
end_app

# ---- The user's scale, held to the display ---------------------------------

step "user-scale-3"
scale=3
VELDRUN_SCALE=3 start_app "$prog/veldrun"
# 1440 × 1920 does not fit 2000 × 1600, 1920 × 1440 does: landscape at 3.
await_geometry 1920x1440
landscape_bars
await "${checks[@]}"
no_scale_line
ended_by_term

step "user-scale-1"
scale=1
VELDRUN_SCALE=1 start_app "$prog/veldrun"
await_geometry 480x640
await_same "$work/ref/first.png" "the headless first screen"
end_app

# A 1080-line HiDPI laptop: portrait at 2 (1280 high) does not fit, landscape
# at 2 (1280 × 960) does, whether the desktop, the DPI or the user asks for 2.
step "laptop-desktop-scale"
start_x laptop 1920x1080 168
small_pid=$x_pid
scale=2
hidpi_display=$DISPLAY
export DISPLAY=":$display"
GDK_SCALE=2 start_app "$prog/veldrun"
await_geometry 1280x960
landscape_bars
await "${checks[@]}"
no_scale_line
ended_by_term

step "laptop-dpi"
start_app "$prog/veldrun"
await_geometry 1280x960
no_scale_line
ended_by_term

step "laptop-user-scale-3"
# 3 fits neither way: the largest that does (2, landscape), said once.
VELDRUN_SCALE=3 start_app "$prog/veldrun"
await_geometry 1280x960
landscape_bars
await "${checks[@]}"
n=$(grep -c -x "veldrun: scale 3 (--scale or VELDRUN_SCALE) fits the display's usable area (1920 x 1080) neither in portrait nor in landscape: scale 2 is used" "$work/app.log" || true)
[ "$n" = 1 ] || fail "the scale used instead of 3 should be said once: $(cat "$work/app.log")"
ended_by_term
export DISPLAY=$hidpi_display
stop "$small_pid"
small_pid=

step "qxga-dpi"
# 2048 × 1536 at 192 dpi: both fit at 2, portrait as ever.
start_x qxga 2048x1536 192
small_pid=$x_pid
export DISPLAY=":$display"
start_app "$prog/veldrun"
await_geometry 960x1280
await_same "$work/ref/first.png" "the headless first screen"
no_scale_line
end_app
export DISPLAY=$hidpi_display
stop "$small_pid"
small_pid=

# ---- Options on the program itself, and a small screen --------------------------

step "option-scale-2"
start_x plain 2000x1600 96
small_pid=$x_pid
export DISPLAY=":$display"
# An ordinary 96 dpi screen: 1:1 unless asked.
scale=2
start_app "$prog/veldrun" --scale 2
await_geometry 960x1280
await_same "$work/ref/first.png" "the headless first screen"
end_app

step "scale-not-a-number"
scale=1
VELDRUN_SCALE=abc start_app "$prog/veldrun"
await_geometry 480x640
grep -q "^veldrun: VELDRUN_SCALE 'abc' is not a scale from 1 to 8" "$work/app.log" ||
  fail "no line on the refused VELDRUN_SCALE: $(cat "$work/app.log")"
end_app
stop "$small_pid"
small_pid=

step "small-screen-landscape"
# 1024 × 600: the portrait screen's 640 lines do not fit, the landscape
# screen does, soft keys and all.
start_x netbook 1024x600 96
small_pid=$x_pid
export DISPLAY=":$display"
start_app "$prog/veldrun"
await_geometry 640x480
pos=$(xdotool getwindowgeometry "$wid" | sed -n 's/^ *Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
[ -n "$pos" ] && [ $((${pos#* } + 480)) -le 600 ] && [ $((${pos% *} + 640)) -le 1024 ] ||
  fail "the landscape window should lie on the 1024 × 600 screen; it is at ${pos:-?}"
checks=() says=()
expect "the navigation bar should be navy across the landscape width" "0,0,640,52~$navy>=70"
expect "the soft-key bar should be navy at the landscape bottom" "0,428,640,480~$navy>=70"
expect "the left soft key should have its white text" "4,432,120,476~FFFFFF>=3"
await "${checks[@]}"
[ ! -s "$work/app.log" ] || fail "Veldrun wrote to stderr: $(cat "$work/app.log")"
ended_by_term

step "too-small-screen"
stop "$small_pid"
start_x tiny 600x400 96
small_pid=$x_pid
export DISPLAY=":$display"
start_app "$prog/veldrun"
await_geometry 480x640
n=$(grep -c "usable area (600 x 400) is smaller than the screen" "$work/app.log" || true)
[ "$n" = 1 ] || fail "the too-small display should be said once: $(cat "$work/app.log")"
ended_by_term
export DISPLAY=$hidpi_display
stop "$small_pid"
small_pid=

# ---- The installed demo --------------------------------------------------------

step "demo"
scale=2
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$work/install.log")"
for f in "$src"/view/legends/*.gif; do
  convert "gif:$f" "png:$work/ref/$(basename "$f" .gif).png"
done
# As root the demo runs as nobody, with the data directory on a noexec
# mount: the program runs from the install, nothing of it is run from home.
data=$work/data as_user=()
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1 && command -v runuser >/dev/null &&
  mkdir "$work/home" &&
  mount -t tmpfs -o noexec,nosuid,nodev,size=16m,mode=755 tmpfs "$work/home"; then
  mounted=$work/home data=$work/home
  chown nobody "$data"
  chmod 755 "$work"
  mkdir -m 700 "$work/nobody-session"
  chown nobody "$work/nobody-session"
  as_user=(runuser -u nobody -- env HOME="$data" VELDRUN_SESSION_DIR="$work/nobody-session")
else
  echo "desktop: the demo runs as this user in an ordinary data directory (a noexec home as nobody needs root)"
fi
XDG_DATA_HOME=$data start_app "${as_user[@]}" "$prefix/bin/veldrun" --demo --scale 2
await_geometry 960x1280
checks=() says=()
rows 69 "$regions" 0
await "${checks[@]}"
step "demo-second-start"
# A second --demo changes nothing of the running one: its settings, its
# request log and its sites stay; the running window is brought forward.
place=$data/veldrun-demo
ini_sum=$(md5sum <"$place/veldrun.ini")
log_size=$(stat -c %s "$place/sample-sites.log")
second=0
XDG_DATA_HOME=$data timeout 30 "${as_user[@]}" "$prefix/bin/veldrun" --demo \
  >"$work/second.log" 2>&1 </dev/null || second=$?
[ "$second" = 0 ] || fail "the second --demo ended with $second: $(cat "$work/second.log")"
grep -qx 'veldrun: already running; brought its window to the front' "$work/second.log" ||
  fail "the second --demo did not say what it did: $(cat "$work/second.log")"
[ "$(md5sum <"$place/veldrun.ini")" = "$ini_sum" ] ||
  fail "the second --demo changed the running demo's veldrun.ini"
[ "$(stat -c %s "$place/sample-sites.log")" -ge "$log_size" ] ||
  fail "the second --demo cut the running demo's request log"
sites_now=$(ps -eo args= | grep -c -x -F "$prefix/lib/veldrun/sample_sites 0" || true)
[ "$sites_now" = 1 ] || fail "$sites_now sample sites run after the second --demo, not 1"
step "demo-region-1"
tap 60 138
checks=() says=()
rows 69 9 0
await "${checks[@]}"
step "demo-map"
tap 60 540
# The rain map of 関東 with its legend at the band's lower right.
size=$(identify -format '%w %h' "$work/ref/han_ame.png")
checks=() says=()
expect "the legend han_ame should be at the band's lower right" \
  "$((480 - ${size% *})),$((498 - ${size#* }))@$work/ref/han_ame.png>=99"
expect "the map should show (not white)" "0,56,360,440~FFFFFF<=85"
expect "the caption should have its black text" "2,470,60,494~000000>=8"
await "${checks[@]}"
cp "$small" "$work/ref/map.png"
step "demo-wheel-over-the-map"
wheel 5 3 200 250
wheel 4 1 200 250
sleep 1
await_same "$work/ref/map.png" "the map as before the wheel"
step "demo-exit"
end_app
sites_left=$(ps -eo args= | grep -c -x -F "$prefix/lib/veldrun/sample_sites 0" || true)
[ "$sites_left" = 0 ] || fail "the demo left its sample sites running"
grep -q "demo with the sample sites on http://127.0.0.1:" "$work/app.log" ||
  fail "the demo did not say where its sites were: $(cat "$work/app.log")"
executable=$(find "$data" -type f -perm /111)
[ -z "$executable" ] || fail "the demo left executable files in the data directory: $executable"

echo "desktop: passed ($step_no steps)"
