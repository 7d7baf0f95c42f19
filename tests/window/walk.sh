#!/usr/bin/env bash
# The walk a person makes through the real window: Veldrun on the SDL backend
# in a private X server, against the sample sites, driven with xdotool. Each
# step waits (a bounded number of screenshots) until the pixels it expects
# are at their places; the screenshots of a failing step are kept in
# OUT_DIR/walk/.
#   walk.sh VELDRUN SAMPLE_SITES PNG_PIXEL SOURCE_DIR OUT_DIR
set -euo pipefail
program=$1 sites=$2 pixel=$3 src=$4 out=$5/walk

. "$(dirname "$0")/x_common.sh"
need_tools walk Xvfb xdotool import convert identify curl

# How long one step may take to show what it expects: generous, for a
# loaded machine and the sanitizer build.
step_seconds=60
clock="2026-01-01 12:00"
# The observation the sample sites publish for that clock.
stamp=202601011200

work=$(mktemp -d "${TMPDIR:-/tmp}/veldrun-walk.XXXXXX")
rm -rf "$out"
sites_pid= xvfb_pid= app_pid= second_pid=

cleanup() {
  stop "$second_pid"
  stop "$app_pid"
  stop "$sites_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- Steps and their screenshots ---------------------------------------------

step_no=0 step_name=start shot_no=0 shot= wid=
mkdir -p "$work/shots" "$work/ref"

step() {
  step_no=$((step_no + 1))
  step_name=$(printf '%02d-%s' "$step_no" "$1")
  shot_no=0
  mkdir -p "$work/shots/$step_name"
  echo "walk: $step_name (at ${SECONDS} s)"
}

# Keeps the failing step's first and last screenshots, the sample sites'
# request log and the program's output in OUT_DIR/walk/, and ends the walk.
fail() {
  echo "walk: FAILED at $step_name: $*" >&2
  local kept=$out/$step_name
  mkdir -p "$kept"
  if [ -n "$wid" ] && ! ls "$work/shots/$step_name"/*.png >/dev/null 2>&1; then
    screenshot || true
  fi
  cp "$work/shots/$step_name"/*.png "$kept"/ 2>/dev/null || true
  cp "$work/sites.log" "$kept/sample-sites.log" 2>/dev/null || true
  cp "$work/app.log" "$kept/veldrun.log" 2>/dev/null || true
  for f in "$kept"/*; do
    [ -e "$f" ] && echo "walk: kept $f" >&2
  done
  exit 1
}

# The window as it is now into the step's next screenshot ($shot); only the
# first and the last three of a step are kept.
screenshot() {
  shot_no=$((shot_no + 1))
  shot=$work/shots/$step_name/$(printf '%03d' "$shot_no").png
  if [ "$shot_no" -gt 4 ]; then
    rm -f "$work/shots/$step_name/$(printf '%03d' $((shot_no - 3))).png"
  fi
  timeout 20 import -window "$wid" "$shot" 2>/dev/null
}

app_alive() {
  running "$app_pid" || fail "Veldrun has ended"
}

# await CHECK...: screenshots until every check holds (png_pixel's checks).
checks=()
await() {
  local deadline=$((SECONDS + step_seconds)) result=
  local status
  while :; do
    app_alive
    if screenshot; then
      status=0
      result=$("$pixel" "$shot" "$@" 2>&1) || status=$?
      [ "$status" -eq 0 ] && return 0
      [ "$status" -eq 2 ] && fail "$result"
    else
      result="no screenshot"
    fi
    [ "$SECONDS" -lt "$deadline" ] ||
      fail "the screen did not show what was expected:"$'\n'"$result"
    sleep 0.2
  done
}

# ---- What the screens show ---------------------------------------------------
# The screen is 480 × 640: the navigation bar 0..52, the main window 52..588
# (the map band 52..498, the product buttons at y 498, 110 × 87 at x 5, 125,
# 245, 365), the soft keys 588..640. The builders add to `checks`.

navy=1C3464     # the bars and the list's selected row
key_down=2E4E8A # a soft key while its menu is open
ok_face=2E4E8A  # the navigation bar's ok button

bars() {
  checks+=("0,0,480,52~$navy>=70" "0,588,480,640~$navy>=70"
    "10,600,70,630~FFFFFF>=5" "375,600,470,630~FFFFFF>=5")
}

# list_rows COUNT SELECTED: the list box's rows, 46 px from y 69: the text of
# each item, the selected row in navy, the rows past the items blank.
list_rows() {
  local n=$1 sel=$2 i y
  for ((i = 0; i < 9; i++)); do
    y=$((69 + 46 * i))
    if ((i == sel)); then
      checks+=("400,$((y + 23))=$navy" "8,$((y + 6)),100,$((y + 40))~FFFFFF>=8")
    elif ((i < n)); then
      checks+=("400,$((y + 23))=FFFFFF" "8,$((y + 6)),100,$((y + 40))~000000>=8")
    else
      checks+=("4,$((y + 2)),470,$((y + 44))~FFFFFF>=100")
    fi
  done
}

# buttons STATES: a letter per button slot: - hidden, u up, d pressed (the
# latched one). The faces are blue gradients, the pressed one darker.
buttons() {
  local states=$1 i x
  for ((i = 0; i < 4; i++)); do
    x=$((13 + 120 * i))
    case ${states:i:1} in
    -) checks+=("$x,503=FFFFFF" "$x,578=FFFFFF") ;;
    u) checks+=("$x,503=2B6AC9" "$x,578=91C4F4") ;;
    d) checks+=("$x,503=143374" "$x,578=4C77B5") ;;
    esac
  done
}

# The map shown as served (REF) at its natural size from the band's top
# left, the caption line (area name, time) over it, and at the band's lower
# right the LEGEND image or, without one, the map itself. The program's
# decoders agree with ImageMagick's to the pixel; 0.2 % is left for small
# differences, less than the strike marks that tell region 3's two maps
# apart (1.3 %).
map_shown() {
  local ref=$1 legend=$2
  checks+=("2,470,60,494~000000>=8")
  if [ -n "$legend" ]; then
    # Left of and above the widest legend (115 × 231).
    checks+=("0,56,480,260^$ref:0,-52>=99.8" "0,260,360,440^$ref:0,-52>=99.8"
      "$(legend_at "$legend")>=99")
  else
    checks+=("0,56,480,440^$ref:0,-52>=99.8")
  fi
}

# The place of a legend image: its lower right corner at the band's.
legend_at() {
  local size
  size=$(identify -format '%w %h' "$work/ref/$1.png")
  echo "$((480 - ${size% *})),$((498 - ${size#* }))@$work/ref/$1.png"
}

# The popup menu open above the right soft key: a white box with its four
# items, the legend and zoom items marked as LEGEND and ZOOM (1 or 0); with
# GREYED 1 the legend item is grey (a region without legends was chosen).
popup_open() {
  local legend=$1 zoom=$2 greyed=${3:-0} i y
  checks+=("238,450=000000" "240,412,478,586~FFFFFF>=75" "300,600=$key_down")
  for ((i = 0; i < 4; i++)); do
    y=$((420 + 44 * i))
    if ((i == 1 && greyed)); then
      checks+=("280,$y,460,$((y + 24))~909090>=2" "280,$y,460,$((y + 24))~000000<=0")
    else
      checks+=("280,$y,460,$((y + 24))~000000>=2")
    fi
  done
  mark 0 0
  mark 1 "$legend"
  mark 2 "$zoom"
  mark 3 0
}
mark() {
  local y=$((418 + 44 * $1))
  if [ "$2" = 1 ]; then
    checks+=("250,$y,278,$((y + 28))~000000>=3")
  else
    checks+=("250,$y,278,$((y + 28))~FFFFFF>=100")
  fi
}

# ---- Input ------------------------------------------------------------------

tap() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
key() { xdotool key --window "$wid" "$1"; }
back() { tap 60 614; }
menu() { tap 400 614; }
# The popup's items: 0 About, 1 legend, 2 zoom, 3 exit.
choose() { tap 360 $((432 + 44 * $1)); }

# ---- The sample sites' request log ------------------------------------------

log_lines() { wc -l <"$work/sites.log"; }

# The requests since line MARK, without their byte counts, runs of slashes
# as one.
requests_since() {
  tail -n +$(($1 + 1)) "$work/sites.log" | sed -E 's# [0-9]+$##; s#/+#/#g'
}

# await_requests MARK REQUEST...: the requests after MARK are exactly these.
await_requests() {
  local mark=$1 deadline=$((SECONDS + step_seconds)) got want
  shift
  want=$(printf '%s\n' "$@")
  while :; do
    got=$(requests_since "$mark")
    if [ -n "$got" ] && [ "$(printf '%s\n' "$got" | wc -l)" -ge $# ]; then
      [ "$got" = "$want" ] && return 0
      screenshot || true
      fail "the sample sites were asked for"$'\n'"$got"$'\n'"instead of"$'\n'"$want"
    fi
    app_alive
    [ "$SECONDS" -lt "$deadline" ] ||
      fail "the sample sites were asked only for"$'\n'"$got"$'\n'"instead of"$'\n'"$want"
    sleep 0.2
  done
}

# The image at PATH on the sample sites, as PNG, into $ref.
ref=
reference() {
  local path=$1 name kind
  name=$(printf '%s' "${path%%\?*}" | tr -c 'A-Za-z0-9._-' '_')
  kind=${name##*.}
  [ "$kind" = jpg ] && kind=jpeg
  curl -s -g -f --max-time 30 -o "$work/ref/$name" "$base${path#/}" ||
    fail "cannot fetch $path from the sample sites"
  ref=$work/ref/$name.png
  convert "$kind:$work/ref/$name" "png:$ref" || fail "cannot convert $name"
}

# ---- The regions and their products -----------------------------------------

area_counts=(8 9 6 1 5)
# The product buttons per region: the slots of the products offered.
offered=("2" "0 1 2 3" "2" "1 2" "2")
product_names=(rain cloud strike both)
region0_images=(tohoku-zen aomori iwate akita miyagi yamagata fukushima niigata)
region1_dirs=(rain cloud strike both)
region4_images=(all_new f_o_new n_s_new k_m_new kago_new)

# What the sample sites are asked for when product SLOT is pressed for AREA
# of REGION: the built-in paths of each region's site.
requests_for() {
  local region=$1 slot=$2 area=$3
  case $region in
  0) echo "GET /${region0_images[area]}.jpg 200" ;;
  1)
    echo "GET /cgi-bin/image.cgi?area=$((area + 1))&type=$((slot + 1)) 200"
    printf 'GET /wdata/kanto/%s/%02d_%s.png 200\n' "${region1_dirs[slot]}" \
      $((area + 1)) "$stamp"
    ;;
  2)
    echo "GET /wdThunderOUT_N0.html 200"
    echo "GET /Thunder_${stamp}_1_$area.png 200"
    ;;
  3) [ "$slot" = 1 ] && echo "GET /C_JKYO00.gif 200" || echo "GET /JKYU00.gif 200" ;;
  4)
    echo "GET /all/main.cgi 200"
    echo "GET /rai_image/${region4_images[area]}.jpg?${stamp}00 200"
    ;;
  esac
}

# The legend shown with product SLOT in REGION; none for regions 0 and 3.
legend_for() {
  local region=$1 slot=$2
  case $region:$slot in
  1:0) echo han_ame ;;
  1:1) echo han_kumo ;;
  1:2) echo han_rai ;;
  1:3) echo han_rairai ;;
  2:2) echo han_chubu ;;
  4:2) echo han_kyusyu ;;
  esac
}

# The button letters for REGION with PRESSED latched (-1: none).
button_states() {
  local region=$1 pressed=$2 s=---- slot
  for slot in ${offered[region]}; do
    if [ "$slot" = "$pressed" ]; then
      s=${s:0:slot}d${s:slot+1}
    else
      s=${s:0:slot}u${s:slot+1}
    fi
  done
  echo "$s"
}

# ---- Setting up --------------------------------------------------------------

# The sample sites on a free port, with the program's fixed clock.
VELDRUN_CLOCK=$clock "$sites" 0 >"$work/sites.out" 2>"$work/sites.log" &
sites_pid=$!
line=
for _ in $(seq 1 300); do
  line=$(head -n 1 "$work/sites.out" 2>/dev/null || true)
  [[ $line == "sample sites on http://127.0.0.1:"*/ ]] && break
  running "$sites_pid" || break
  sleep 0.1
done
[[ $line == "sample sites on http://127.0.0.1:"*/ ]] ||
  fail "the sample sites did not start: $(cat "$work/sites.log")"
base=${line#sample sites on }

# The legends as PNG, to find them on the screen.
for f in "$src"/view/legends/*.gif; do
  name=$(basename "$f" .gif)
  convert "gif:$f" "png:$work/ref/$name.png"
done

# The program directory: the program, the legends and the shipped settings
# with the sample sites as the url.
prog=$work/program
lay_out "$prog" "$program" "$src" "$base"

start_x main
xvfb_pid=$x_pid
export DISPLAY=":$display"
unset VELDRUN_BACKEND
export SDL_VIDEODRIVER=x11
export VELDRUN_CLOCK=$clock
export VELDRUN_SESSION_DIR=$work/session
mkdir -m 700 "$VELDRUN_SESSION_DIR"

# ---- The walk ----------------------------------------------------------------

step start
"$prog/veldrun" >"$work/app.log" 2>&1 &
app_pid=$!
wid=$(timeout 60 xdotool search --sync --name '^Veldrun$' 2>/dev/null | head -n 1) || true
[ -n "$wid" ] || fail "no window named Veldrun"
checks=()
bars
list_rows 5 0
buttons ----
await "${checks[@]}"

# The first tap most people make: on the row that starts selected, here
# right after an arrow that cannot move the selection (Up on the first row).
# It chooses.
step "first-tap"
key Up
tap 60 92
checks=()
bars
list_rows "${area_counts[0]}" 0
buttons "$(button_states 0 -1)"
await "${checks[@]}"
step "first-tap-back"
back
checks=()
bars
list_rows 5 0
buttons ----
await "${checks[@]}"

# Each region by a tap on its row: 1 to 4, then 0.
for region in 1 2 3 4 0; do
  step "region-$region"
  tap 60 $((92 + 46 * region))
  checks=()
  bars
  list_rows "${area_counts[region]}" 0
  buttons "$(button_states "$region" -1)"
  await "${checks[@]}"

  area=0
  if [ "${area_counts[region]}" -gt 1 ]; then
    # The second area. Away from the region's tap: not a double tap.
    step "region-$region-area"
    tap 200 138
    area=1
    checks=()
    list_rows "${area_counts[region]}" 1
    buttons "$(button_states "$region" -1)"
    await "${checks[@]}"
  fi

  for slot in ${offered[region]}; do
    step "region-$region-${product_names[slot]}"
    mark=$(log_lines)
    tap $((60 + 120 * slot)) 540
    mapfile -t want < <(requests_for "$region" "$slot" "$area")
    await_requests "$mark" "${want[@]}"
    image=${want[-1]#GET }
    reference "${image% 200}"
    legend=$(legend_for "$region" "$slot")
    checks=()
    bars
    map_shown "$ref" "$legend"
    buttons "$(button_states "$region" "$slot")"
    await "${checks[@]}"

    # Region 1 goes from map to map; the others go back to the areas,
    # where no button stays pressed.
    if [ "$region" != 1 ]; then
      step "region-$region-${product_names[slot]}-back"
      if [ "$region" = 3 ]; then key F1; else back; fi
      checks=()
      bars
      list_rows "${area_counts[region]}" "$area"
      buttons "$(button_states "$region" -1)"
      await "${checks[@]}"
    fi
  done

  if [ "$region" = 1 ]; then
    legend=$(legend_for 1 3)
    step "pan"
    # The map is 600 × 450: dragged 100 px left and 30 px down.
    xdotool mousemove --window "$wid" 300 200 mousedown 1 \
      mousemove --window "$wid" 270 210 mousemove --window "$wid" 230 220 \
      mousemove --window "$wid" 200 230 mouseup 1
    checks=("0,90,370,260^$ref:100,-82>=99" "$(legend_at "$legend")>=99")
    await "${checks[@]}"

    step "zoom-menu"
    menu
    checks=()
    popup_open 1 0
    await "${checks[@]}"
    step "zoom-fit"
    choose 2
    # Fitted to the width: 480 × 360 from the band's top, white below it,
    # the legend where it was.
    convert "$ref" -filter Triangle -resize '480x360!' "png:$work/ref/fit.png"
    checks=("0,56,480,400^$work/ref/fit.png:0,-52>=85" "0,416,370,464~FFFFFF>=99"
      "$(legend_at "$legend")>=99")
    bars
    await "${checks[@]}"

    step "zoom-natural-menu"
    menu
    checks=()
    popup_open 1 1
    await "${checks[@]}"
    step "zoom-natural"
    choose 2
    checks=()
    bars
    map_shown "$ref" "$legend"
    await "${checks[@]}"

    step "legend-off-menu"
    menu
    checks=()
    popup_open 1 0
    await "${checks[@]}"
    step "legend-off"
    choose 1
    # The legend slides out to the right: the map shows where it was.
    checks=("376,267,480,460^$ref:0,-52>=99" "$(legend_at "$legend")<=50")
    bars
    await "${checks[@]}"

    # Hidden, the legend stays hidden for the next maps, also for a wider
    # legend: rain (91 px wide), then strike (115 px) show only the map at
    # the right edge.
    for slot in 0 2; do
      step "legend-hidden-${product_names[slot]}"
      mark=$(log_lines)
      tap $((60 + 120 * slot)) 540
      mapfile -t want < <(requests_for 1 "$slot" "$area")
      await_requests "$mark" "${want[@]}"
      image=${want[-1]#GET }
      reference "${image% 200}"
      # The band above the caption line, and where a legend would be, down
      # to the caption's top.
      checks=("0,56,480,440^$ref:0,-52>=99.8" "360,260,480,466^$ref:0,-52>=99.8"
        "2,470,60,494~000000>=8")
      bars
      buttons "$(button_states 1 "$slot")"
      await "${checks[@]}"
    done
    legend=$(legend_for 1 2)

    step "legend-on-menu"
    menu
    checks=()
    popup_open 0 0
    await "${checks[@]}"
    step "legend-on"
    choose 1
    checks=()
    bars
    map_shown "$ref" "$legend"
    await "${checks[@]}"

    step "region-1-back"
    back
    checks=()
    bars
    list_rows "${area_counts[1]}" 1
    buttons "$(button_states 1 -1)"
    await "${checks[@]}"
  fi

  step "region-$region-regions"
  back
  checks=()
  bars
  list_rows 5 "$region"
  buttons ----
  await "${checks[@]}"
done

# After going back the region chosen last stays selected: one tap chooses
# it. Its map, a 404 page here (the url now names a place where the sample
# sites have nothing), cannot be shown: the map screen says so in the
# middle of the band, with the caption below.
step "tap-last-region"
ini=$(cat "$prog/veldrun.ini")
{
  cat "$src/settings/veldrun.ini"
  printf '[URL]\r\nurl=%smissing/\r\n' "$base"
} >"$prog/veldrun.ini"
tap 60 92
checks=()
bars
list_rows "${area_counts[0]}" 0
buttons "$(button_states 0 -1)"
await "${checks[@]}"
step "no-map"
mark=$(log_lines)
tap 300 540
await_requests "$mark" "GET /missing/${region0_images[0]}.jpg 404"
checks=("0,56,480,250~FFFFFF>=100" "120,262,360,288~000000>=8"
  "0,300,480,460~FFFFFF>=100" "2,470,60,494~000000>=8")
bars
buttons "$(button_states 0 2)"
await "${checks[@]}"
step "no-map-back"
printf '%s\n' "$ini" >"$prog/veldrun.ini"
back
checks=()
bars
list_rows "${area_counts[0]}" 0
buttons "$(button_states 0 -1)"
await "${checks[@]}"
step "no-map-regions"
back
checks=()
bars
list_rows 5 0
buttons ----
await "${checks[@]}"

step "about-menu"
key F2
checks=()
popup_open 1 0 1
await "${checks[@]}"
step "about"
choose 0
# Full screen, the icon at the top left, ok in the navigation bar, no soft
# keys. The caption is wider than the room left of the clock (12:00 at
# x 326): it ends in an ellipsis (its dots on the text's middle line) before
# the clock's margin, no glyph cut in half.
checks=("42,91@$src/res/veldrun-64.png>=99" "420,12=$ok_face"
  "120,200,470,580~FFFFFF>=100" "0,588,480,640~$navy>=95"
  "10,600,70,630~$navy>=100" "375,600,470,630~$navy>=100"
  "280,4,313,21~$navy>=100" "280,27,313,48~$navy>=100"
  "280,21,313,27~FFFFFF>=5" "314,0,325,52~$navy>=100" "326,12,400,40~FFFFFF>=5")
await "${checks[@]}"
step "about-closed"
tap 444 26
checks=()
bars
list_rows 5 0
buttons ----
await "${checks[@]}"

# A second start while the first runs: it brings the first forward (here:
# maps it again after it was put away) and ends with 0; no window of its own
# shows meanwhile, and afterwards the first is the only one named Veldrun.
step "second-start"
# True while the first window is shown.
shown() { xdotool search --onlyvisible --name '^Veldrun$' 2>/dev/null | grep -x "$wid" >/dev/null; }
xdotool windowunmap "$wid"
for _ in $(seq 1 100); do
  shown || break
  sleep 0.1
done
shown && fail "the window stays shown"
"$prog/veldrun" >"$work/second.log" 2>&1 &
second_pid=$!
others=0
deadline=$((SECONDS + step_seconds))
while running "$second_pid" && [ "$SECONDS" -lt "$deadline" ]; do
  n=$(xdotool search --onlyvisible --name '^Veldrun$' 2>/dev/null |
    grep -cvx "$wid" || true)
  [ "$n" -gt "$others" ] && others=$n
done
running "$second_pid" && fail "the second start did not end"
rc=0
wait "$second_pid" || rc=$?
second_pid=
[ "$rc" = 0 ] || fail "the second start ended with $rc: $(cat "$work/second.log")"
[ "$others" = 0 ] || fail "the second start showed a window of its own"
app_alive
[ "$(xdotool search --name '^Veldrun$' 2>/dev/null | wc -l)" = 1 ] ||
  fail "not one window named Veldrun after the second start"
for _ in $(seq 1 100); do
  shown && break
  sleep 0.1
done
shown || fail "the first window was not brought forward"
checks=()
bars
list_rows 5 0
await "${checks[@]}"

step "exit-menu"
menu
checks=()
popup_open 1 0 1
await "${checks[@]}"
step "exit"
choose 3
deadline=$((SECONDS + step_seconds))
while running "$app_pid" && [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.1
done
running "$app_pid" && fail "Veldrun did not end after 終了"
rc=0
wait "$app_pid" || rc=$?
app_pid=
[ "$rc" = 0 ] || fail "Veldrun ended with $rc: $(tail -n 40 "$work/app.log")"
wid=
[ "$(xdotool search --name '^Veldrun$' 2>/dev/null | wc -l)" = 0 ] ||
  fail "a window named Veldrun is left after the exit"
echo "walk: passed ($step_no steps)"
