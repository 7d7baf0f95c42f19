#!/usr/bin/env bash
# The walk a person makes through the real window: Veldrun on the SDL backend
# in a private X server, against the sample sites, driven with xdotool. Each
# step takes screenshots until the pixels it expects are at their places,
# and gives up once the program has settled without showing them (see
# x_common.sh, "Failing fast"). A failing step says what it expected where
# and what it found, in words, and keeps its screenshots in OUT_DIR/walk/.
# A passed walk keeps the sample sites' request log as
# OUT_DIR/walk/sample-sites.log. The regions' products, legends and
# requests are the region catalogue's (SITE_REQUESTS).
#   walk.sh VELDRUN SAMPLE_SITES PNG_PIXEL SOURCE_DIR OUT_DIR X_CLOSE SITE_REQUESTS
set -euo pipefail
program=$1 sites=$2 pixel=$3 src=$4 out=$5/walk xclose=$6 site_requests=$7

me=walk app_log=veldrun.log
. "$(dirname "$0")/x_common.sh"
need_tools walk Xvfb xdotool import convert identify curl

clock="2026-01-01 12:00"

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

step_no=0 step_name=start step_title=start step_t0=$(now_ms) shot_no=0 shot= wid=
mkdir -p "$work/shots" "$work/ref"


# A failing step keeps the sample sites' request log and the program's
# output beside its screenshots.
keep_logs() {
  cp "$work/sites.log" "$1/sample-sites.log" 2>/dev/null || true
  cp "$work/app.log" "$1/veldrun.log" 2>/dev/null || true
}

app_alive() {
  running "$app_pid" || fail "Veldrun has ended (its output: veldrun.log)"
}


# ---- The screen's layout -----------------------------------------------------
# Every place the walk taps or reads in the lists, the popup menu and the
# button row is computed from these numbers (the program's layout on the
# 480 × 640 screen) and from the counts of rows and items: the regions and
# areas of the shipped settings file, the popup menu's items.
nav_bottom=52       # the navigation bar 0..52
keys_top=588        # the soft-key bar 588..640
list_top=69         # the list's first row
# a list row is row_h px (x_common.sh)
list_visible=9      # the rows the list shows
# The product buttons' faces, each centred in its share of the screen's
# width (one share per product of product_names); the band above them ends
# 3 px above the faces' row: 52..498.
face_w=$(sed -n 's/^#define BUTTON_FACE_WIDTH \([0-9]*\)$/\1/p' "$src/res/resource.h")
face_h=$(sed -n 's/^#define BUTTON_FACE_HEIGHT \([0-9]*\)$/\1/p' "$src/res/resource.h")
[ -n "$face_w" ] && [ -n "$face_h" ] || fail "no button face size in res/resource.h"
band_bottom=$((keys_top - face_h - 3))
menu_item_h=44      # a popup menu item; the menu stands on the soft-key bar
menu_items=(About legend zoom exit)

keys_mid=$((keys_top + 26))
popup_top=$((keys_top - menu_item_h * ${#menu_items[@]}))
row_mid() { echo $((list_top + row_h * $1 + row_h / 2)); }
button_x() {
  local share=$((480 / ${#product_names[@]}))
  echo $((share / 2 - face_w / 2 + share * $1))
}
# The index of the popup item NAME.
item() {
  local i
  for i in "${!menu_items[@]}"; do
    [ "${menu_items[i]}" = "$1" ] && echo "$i" && return
  done
  fail "no popup item $1"
}

regions=$(entries REGION)
area_counts=()
for ((r = 0; r < regions; r++)); do
  area_counts+=("$(entries "$(printf 'REGION%02d' $((r + 1)))")")
done

# ---- What the screens show ---------------------------------------------------
# The builders add to `checks`.

# list_rows COUNT SELECTED: the list box's visible rows.
list_rows() { rows "$list_top" "$1" "$2" "$list_visible"; }

key_down=2E4E8A # a soft key while its menu is open
ok_face=2E4E8A  # the navigation bar's ok button

bars() {
  expect "the navigation bar should be navy" "0,0,480,52~$navy>=70"
  expect "the soft-key bar should be navy" "0,588,480,640~$navy>=70"
  expect "the left soft key should have its white text" "10,600,70,630~FFFFFF>=5"
  expect "the right soft key should have its white text" "375,600,470,630~FFFFFF>=5"
}


# buttons STATES: a letter per button slot: - hidden, u up, d pressed (the
# latched one). The faces are blue gradients, the pressed one darker. A
# hidden slot reads white only while the map above it ends before its top
# row read here: the sample maps are at most 451 px tall
# (tools/sample_sites, kMapHeightLimit).
buttons() {
  local states=$1 i x what top=$((band_bottom + 5)) low=$((band_bottom + 80))
  for ((i = 0; i < ${#product_names[@]}; i++)); do
    x=$(($(button_x "$i") + 8))
    what="the ${product_names[i]} button"
    case ${states:i:1} in
    -) expect "$what should be hidden (white there)" "$x,$top=FFFFFF" "$x,$low=FFFFFF" ;;
    u) expect "$what should be up (its blue face)" "$x,$top=2B6AC9" "$x,$low=91C4F4" ;;
    d) expect "$what should be pressed (its dark face)" "$x,$top=143374" "$x,$low=4C77B5" ;;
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
  local ref=$1 legend=$2 map="the map should show as served (${1##*/}) at its natural size"
  expect "the caption should have its black text" "2,470,60,494~000000>=8"
  if [ -n "$legend" ]; then
    # Left of and above the widest legend (115 × 231).
    expect "$map" "0,56,480,260^$ref:0,-52>=99.8" "0,260,360,440^$ref:0,-52>=99.8"
    expect "the legend $legend should be at the band's lower right" \
      "$(legend_at "$legend")>=99"
  else
    expect "$map" "0,56,480,440^$ref:0,-52>=99.8"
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
  expect "the popup menu's black border should be there" "238,$((popup_top + 38))=000000"
  expect "the popup menu should be open (white)" \
    "240,$popup_top,478,$((keys_top - 2))~FFFFFF>=75"
  expect "the right soft key should be down" "300,$((keys_top + 12))=$key_down"
  for ((i = 0; i < ${#menu_items[@]}; i++)); do
    y=$((popup_top + 8 + menu_item_h * i))
    if ((i == $(item legend) && greyed)); then
      expect "the menu's ${menu_items[i]} item should be greyed" \
        "280,$y,460,$((y + 24))~909090>=2" "280,$y,460,$((y + 24))~000000<=0"
    else
      expect "the menu's ${menu_items[i]} item should have black text" \
        "280,$y,460,$((y + 24))~000000>=2"
    fi
  done
  for ((i = 0; i < ${#menu_items[@]}; i++)); do
    case ${menu_items[i]} in
    legend) mark "$i" "$legend" ;;
    zoom) mark "$i" "$zoom" ;;
    *) mark "$i" 0 ;;
    esac
  done
}
mark() {
  local y=$((popup_top + 6 + menu_item_h * $1))
  if [ "$2" = 1 ]; then
    expect "the menu's ${menu_items[$1]} item should be checked" \
      "250,$y,278,$((y + 28))~000000>=3"
  else
    expect "the menu's ${menu_items[$1]} item should have no check mark" \
      "250,$y,278,$((y + 28))~FFFFFF>=100"
  fi
}

# ---- Input ------------------------------------------------------------------

tap() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
key() { xdotool key --window "$wid" "$1"; }
back() { tap 60 "$keys_mid"; }
menu() { tap 400 "$keys_mid"; }
# choose NAME: the popup's item NAME (of menu_items).
choose() { tap 360 $((popup_top + 20 + menu_item_h * $(item "$1"))); }
# tap_row I [X]: the list's row I; press SLOT: the product button SLOT.
tap_row() { tap "${2:-60}" "$(row_mid "$1")"; }
press() { tap $(($(button_x "$1") + face_w / 2)) $((band_bottom + face_h / 2)); }

# The window's place on the X screen as "X Y", and its size as WxH.
window_at() {
  xdotool getwindowgeometry "$wid" | sed -n 's/^ *Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p'
}
window_size() {
  xdotool getwindowgeometry "$wid" | sed -n 's/^ *Geometry: //p'
}
# place X Y: moves the window there, so that the pointer has room around it.
place() {
  xdotool windowmove "$wid" "$1" "$2"
  wait_begin "$app_pid"
  until [ "$(window_at)" = "$1 $2" ]; do
    wait_over 0 && fail "the window should move to ($1, $2); it is at $(window_at) ($wait_why)"
    sleep 0.1
  done
}
# turn WxH: resizes the window (wider than tall turns the screen to
# landscape) and waits for it to snap to that size.
turn() {
  xdotool windowsize "$wid" "${1%x*}" "${1#*x}"
  wait_begin "$app_pid"
  until [ "$(window_size)" = "$1" ]; do
    wait_over 0 && fail "the window should be $1; it is $(window_size) ($wait_why)"
    sleep 0.1
  done
}
# drag X0 Y0 X1 Y1: the pen down at the window's point (X0, Y0), moved
# halfway and then to (X1, Y1), which may lie outside the window, and
# lifted there.
drag() {
  local at wx wy
  at=$(window_at)
  wx=${at% *} wy=${at#* }
  xdotool mousemove $((wx + $1)) $((wy + $2))
  sleep 0.2
  xdotool mousedown 1 \
    mousemove $((wx + ($1 + $3) / 2)) $((wy + ($2 + $4) / 2)) \
    mousemove $((wx + $3)) $((wy + $4)) mouseup 1
}

# ---- The sample sites' request log ------------------------------------------

log_lines() { wc -l <"$work/sites.log"; }

# The requests since line MARK, without their byte counts, runs of slashes
# as one.
requests_since() {
  tail -n +$(($1 + 1)) "$work/sites.log" | sed -E 's# [0-9]+$##; s#/+#/#g'
}

# await_requests MARK REQUEST...: the requests after MARK are exactly these.
await_requests() {
  local mark=$1 got want last= changed
  shift
  want=$(printf '%s\n' "$@")
  wait_begin "$app_pid" "$sites_pid"
  while :; do
    got=$(requests_since "$mark")
    if [ -n "$got" ] && [ "$(printf '%s\n' "$got" | wc -l)" -ge $# ]; then
      [ "$got" = "$want" ] && return 0
      screenshot || true
      fail "the sample sites should have been asked for ${want//$'\n'/, };" \
        "they were asked for ${got//$'\n'/, }"
    fi
    app_alive
    changed=0
    [ "$got" != "$last" ] && changed=1
    last=$got
    if wait_over "$changed"; then
      screenshot || true
      fail "the sample sites should have been asked for ${want//$'\n'/, };" \
        "they were asked only for ${got:-nothing}"$'\n'"($wait_why)"
    fi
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

# From the region catalogue, as the sample sites answer it at the walk's
# clock: the slots of the products each region offers, the legend shown
# with each, and the requests for each product and area.
catalogue=$(VELDRUN_CLOCK=$clock "$site_requests" 2>"$work/catalogue.err") ||
  fail "the sample sites do not serve the region catalogue:"$'\n'"$(cat "$work/catalogue.err")"
offered=()
while read -r _ region slots; do
  offered[region]=$slots
done < <(grep '^region ' <<<"$catalogue")
# The settings file lists each region's areas as its sample site has them.
while read -r _ region _ _ _ areas; do
  [ "${area_counts[region]:-0}" = "$areas" ] ||
    fail "region $region: the settings file lists ${area_counts[region]:-no} areas, its sample site $areas"
done < <(grep '^site ' <<<"$catalogue")
product_names=(rain cloud strike both)

# What the sample sites are asked for when product SLOT is pressed for AREA
# of REGION, runs of slashes as one (as requests_since reads the log).
requests_for() {
  sed -n "s/^request $1 $2 $3 //p" <<<"$catalogue" | sed -E 's#/+#/#g'
}

# The legend shown with product SLOT in REGION; none without the legend.
legend_for() {
  awk -v r="$1" -v s="$2" '$1 == "legend" && $2 == r && $3 == s { print $4 }' <<<"$catalogue"
}

# The button letters for REGION with PRESSED latched (-1: none).
button_states() {
  local region=$1 pressed=$2 s slot
  s=$(printf -- '-%.0s' "${product_names[@]}")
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
VELDRUN_CLOCK=$clock start_sample_sites "$sites" "$work/sites.out" "$work/sites.log" ||
  fail "the sample sites did not start: $(cat "$work/sites.log")"
base=$sites_url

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
await_window
checks=() says=()
bars
list_rows "$regions" 0
buttons ----
await "${checks[@]}"

# The first tap most people make: on the row that starts selected, here
# right after an arrow that cannot move the selection (Up on the first row).
# It chooses.
step "first-tap"
key Up
tap_row 0
checks=() says=()
bars
list_rows "${area_counts[0]}" 0
buttons "$(button_states 0 -1)"
await "${checks[@]}"
step "first-tap-back"
back
checks=() says=()
bars
list_rows "$regions" 0
buttons ----
await "${checks[@]}"

# Each region the walk knows the products of (offered), by a tap on its
# row: 1 to the last, then 0.
for region in $(seq 1 $((${#offered[@]} - 1))) 0; do
  step "region-$region"
  tap_row "$region"
  checks=() says=()
  bars
  list_rows "${area_counts[region]}" 0
  buttons "$(button_states "$region" -1)"
  await "${checks[@]}"

  area=0
  if [ "${area_counts[region]}" -gt 1 ]; then
    # The second area. Away from the region's tap: not a double tap.
    step "region-$region-area"
    tap_row 1 200
    area=1
    checks=() says=()
    list_rows "${area_counts[region]}" 1
    buttons "$(button_states "$region" -1)"
    await "${checks[@]}"
  fi

  for slot in ${offered[region]}; do
    step "region-$region-${product_names[slot]}"
    mark=$(log_lines)
    press "$slot"
    mapfile -t want < <(requests_for "$region" "$slot" "$area")
    await_requests "$mark" "${want[@]}"
    image=${want[-1]#GET }
    reference "${image% 200}"
    legend=$(legend_for "$region" "$slot")
    checks=() says=()
    bars
    map_shown "$ref" "$legend"
    buttons "$(button_states "$region" "$slot")"
    await "${checks[@]}"

    # Region 1 goes from map to map; the others go back to the areas,
    # where no button stays pressed.
    if [ "$region" != 1 ]; then
      step "region-$region-${product_names[slot]}-back"
      if [ "$region" = 3 ]; then key F1; else back; fi
      checks=() says=()
      bars
      list_rows "${area_counts[region]}" "$area"
      buttons "$(button_states "$region" -1)"
      await "${checks[@]}"
    fi
  done

  if [ "$region" = 1 ]; then
    # The map of region 1's last product is on the screen.
    legend=$(legend_for 1 "${offered[1]##* }")
    step "pan"
    # The map is 600 × 450: dragged 100 px left and 30 px down.
    xdotool mousemove --window "$wid" 300 200 mousedown 1 \
      mousemove --window "$wid" 270 210 mousemove --window "$wid" 230 220 \
      mousemove --window "$wid" 200 230 mouseup 1
    checks=() says=()
    expect "the map should be dragged 100 px left and 30 px down" "0,90,370,260^$ref:100,-82>=99"
    expect "the legend $legend should stay at the band's lower right" "$(legend_at "$legend")>=99"
    await "${checks[@]}"

    # Drags that leave the window: the map follows the pen to its limits
    # and never jumps. The pen's points reach the map view signed: above or
    # left of the window they are negative. The map at (-100, 30) moves
    # between -120 and 0 across, -4 and 86 down; the window is moved to
    # leave the pointer 90 px beyond each edge.
    home=$(window_at)
    place 272 100
    step "drag-past-top"
    drag 200 230 200 -90
    checks=() says=()
    expect "dragged past the top, the map should stop at its upper limit (-100, -4)" \
      "0,56,360,440^$ref:100,-48>=99"
    await "${checks[@]}"
    step "drag-past-bottom"
    place 272 20
    drag 200 100 200 730
    checks=() says=()
    expect "dragged past the bottom, the map should stop at its lower limit (-100, 86)" \
      "0,140,360,440^$ref:100,-138>=99"
    expect "above the map pushed down should be white" "0,56,360,134~FFFFFF>=99"
    await "${checks[@]}"
    step "drag-past-right"
    drag 200 200 570 200
    checks=() says=()
    expect "dragged past the right edge, the map should stop at its left edge (0, 86)" \
      "0,140,360,440^$ref:0,-138>=99"
    await "${checks[@]}"
    step "drag-past-left"
    drag 300 200 -90 200
    checks=() says=()
    expect "dragged past the left edge, the map should stop at its right edge (-120, 86)" \
      "0,140,360,440^$ref:120,-138>=99"
    await "${checks[@]}"

    # In landscape the 450 lines are taller than the view (band 52..338):
    # the map moves between -164 and 0 down. Panned down by 50, a drag from
    # the band's top past the window's top pans 60 further (to the screen's
    # edge, y -52 in the window), not back to the map's top.
    step "landscape"
    place 192 150
    turn 640x480
    checks=() says=()
    expect "the navigation bar should be navy across the landscape width" "0,0,640,52~$navy>=70"
    expect "the soft-key bar should be navy at the landscape bottom" "0,428,640,480~$navy>=70"
    expect "the turned map should show from its top-left corner" "0,56,480,300^$ref:0,-52>=99"
    await "${checks[@]}"
    step "landscape-panned-down"
    drag 300 300 300 250
    checks=() says=()
    expect "the map should be panned 50 px down" "0,56,480,300^$ref:0,-2>=99"
    await "${checks[@]}"
    step "landscape-drag-past-top"
    drag 300 60 300 -90
    checks=() says=()
    expect "dragged past the top, the map should be panned 60 px further (0, -110), not back at its top" \
      "0,56,480,300^$ref:0,58>=99"
    await "${checks[@]}"
    step "portrait-again"
    turn 480x640
    place ${home% *} ${home#* }
    checks=() says=()
    bars
    map_shown "$ref" "$legend"
    await "${checks[@]}"

    step "zoom-menu"
    menu
    checks=() says=()
    popup_open 1 0
    await "${checks[@]}"
    step "zoom-fit"
    choose zoom
    # Fitted to the width: 480 × 360 from the band's top, white below it,
    # the legend where it was.
    convert "$ref" -filter Triangle -resize '480x360!' "png:$work/ref/fit.png"
    checks=() says=()
    expect "the map should fill the width (fitted to 480 × 360)" \
      "0,56,480,400^$work/ref/fit.png:0,-52>=85"
    expect "below the fitted map should be white" "0,416,370,464~FFFFFF>=99"
    expect "the legend $legend should stay at the band's lower right" "$(legend_at "$legend")>=99"
    bars
    await "${checks[@]}"

    step "zoom-natural-menu"
    menu
    checks=() says=()
    popup_open 1 1
    await "${checks[@]}"
    step "zoom-natural"
    choose zoom
    checks=() says=()
    bars
    map_shown "$ref" "$legend"
    await "${checks[@]}"

    step "legend-off-menu"
    menu
    checks=() says=()
    popup_open 1 0
    await "${checks[@]}"
    step "legend-off"
    choose legend
    # The legend slides out to the right: the map shows where it was.
    checks=() says=()
    expect "the map should show where the legend was" "376,267,480,460^$ref:0,-52>=99"
    expect "the legend $legend should have slid out" "$(legend_at "$legend")<=50"
    bars
    await "${checks[@]}"

    # Hidden, the legend stays hidden for the next maps, also for a wider
    # legend: rain (91 px wide), then strike (115 px) show only the map at
    # the right edge.
    for slot in 0 2; do
      step "legend-hidden-${product_names[slot]}"
      mark=$(log_lines)
      press "$slot"
      mapfile -t want < <(requests_for 1 "$slot" "$area")
      await_requests "$mark" "${want[@]}"
      image=${want[-1]#GET }
      reference "${image% 200}"
      # The band above the caption line, and where a legend would be, down
      # to the caption's top.
      checks=() says=()
      expect "the map should show as served (${ref##*/}) at its natural size" \
        "0,56,480,440^$ref:0,-52>=99.8"
      expect "the map should reach the right edge, no legend over it" \
        "360,260,480,466^$ref:0,-52>=99.8"
      expect "the caption should have its black text" "2,470,60,494~000000>=8"
      bars
      buttons "$(button_states 1 "$slot")"
      await "${checks[@]}"
    done
    legend=$(legend_for 1 2)

    step "legend-on-menu"
    menu
    checks=() says=()
    popup_open 0 0
    await "${checks[@]}"
    step "legend-on"
    choose legend
    checks=() says=()
    bars
    map_shown "$ref" "$legend"
    await "${checks[@]}"

    step "region-1-back"
    back
    checks=() says=()
    bars
    list_rows "${area_counts[1]}" 1
    buttons "$(button_states 1 -1)"
    await "${checks[@]}"
  fi

  step "region-$region-regions"
  back
  checks=() says=()
  bars
  list_rows "$regions" "$region"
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
tap_row 0
checks=() says=()
bars
list_rows "${area_counts[0]}" 0
buttons "$(button_states 0 -1)"
await "${checks[@]}"
step "no-map"
mark=$(log_lines)
slot=${offered[0]%% *}
press "$slot"
mapfile -t want < <(requests_for 0 "$slot" 0)
image=${want[-1]#GET /}
await_requests "$mark" "GET /missing/${image% 200} 404"
checks=() says=()
expect "the band above the message should be white" "0,56,480,250~FFFFFF>=100"
expect "画像を表示できません should be in the middle of the band" "120,262,360,288~000000>=8"
expect "the band below the message should be white" "0,300,480,460~FFFFFF>=100"
expect "the caption should have its black text" "2,470,60,494~000000>=8"
bars
buttons "$(button_states 0 "$slot")"
await "${checks[@]}"
step "no-map-back"
printf '%s\n' "$ini" >"$prog/veldrun.ini"
back
checks=() says=()
bars
list_rows "${area_counts[0]}" 0
buttons "$(button_states 0 -1)"
await "${checks[@]}"
step "no-map-regions"
back
checks=() says=()
bars
list_rows "$regions" 0
buttons ----
await "${checks[@]}"

step "about-menu"
key F2
checks=() says=()
popup_open 1 0 1
await "${checks[@]}"
step "about"
choose About
# Full screen, the icon at the top left, ok in the navigation bar, no soft
# keys. The caption is wider than the room left of the clock (12:00 at
# x 326): it ends in an ellipsis (its dots on the text's middle line) before
# the clock's margin, no glyph cut in half.
checks=() says=()
expect "the program's icon should be at the top left" "42,91@$src/res/veldrun-64.png>=99"
expect "the navigation bar's ok button should be there" "420,12=$ok_face"
expect "the About box should be white" "120,200,470,580~FFFFFF>=100"
expect "the soft-key bar should be navy" "0,588,480,640~$navy>=95"
expect "the soft-key bar should have no keys" "10,600,70,630~$navy>=100" \
  "375,600,470,630~$navy>=100"
expect "the caption's ellipsis should be only dots on the middle line" \
  "280,4,313,21~$navy>=100" "280,27,313,48~$navy>=100"
expect "the caption's ellipsis should show its dots" "280,21,313,27~FFFFFF>=5"
expect "the caption should end before the clock's margin" "314,0,325,52~$navy>=100"
expect "the clock should show" "326,12,400,40~FFFFFF>=5"
await "${checks[@]}"
step "about-closed"
tap 444 26
checks=() says=()
bars
list_rows "$regions" 0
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
wait_begin "$second_pid" "$app_pid"
while running "$second_pid"; do
  n=$(xdotool search --onlyvisible --name '^Veldrun$' 2>/dev/null |
    grep -cvx "$wid" || true)
  [ "$n" -gt "$others" ] && others=$n
  wait_over 0 && fail "the second start should end; it still runs ($wait_why)"
done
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
checks=() says=()
bars
list_rows "$regions" 0
await "${checks[@]}"

step "exit-menu"
menu
checks=() says=()
popup_open 1 0 1
await "${checks[@]}"
step "exit"
choose exit
wait_begin "$app_pid"
while running "$app_pid"; do
  wait_over 0 && fail "Veldrun should end after 終了; it still runs ($wait_why)"
  sleep 0.1
done
rc=0
wait "$app_pid" || rc=$?
app_pid=
[ "$rc" = 0 ] || fail "Veldrun ended with $rc: $(tail -n 40 "$work/app.log")"
wid=
[ "$(xdotool search --name '^Veldrun$' 2>/dev/null | wc -l)" = 0 ] ||
  fail "a window named Veldrun is left after the exit"
# ---- One desktop close ends it, whatever box is open ------------------------
# The desktop's close (x_close sends WM_DELETE_WINDOW as a window manager
# does) with a box open ends Veldrun with 0 within a second, as it does
# without one; no weather.gif is left.

# close_ends WHAT: closes the window and checks that Veldrun ended so.
close_ends() {
  local t0 took rc=0
  rm -f "$prog/weather.gif"
  t0=$(now_ms)
  "$xclose" "$wid"
  while running "$app_pid"; do
    [ $(($(now_ms) - t0)) -lt 10000 ] ||
      fail "Veldrun should end on the desktop's close with $1 open; it still runs"
    sleep 0.01
  done
  took=$(($(now_ms) - t0))
  wait "$app_pid" || rc=$?
  app_pid=
  wid=
  [ "$rc" = 0 ] || fail "with $1 open the desktop's close ended Veldrun with $rc: $(tail -n 20 "$work/app.log")"
  [ "$took" -le 1000 ] || fail "with $1 open the desktop's close took $took ms"
  [ ! -e "$prog/weather.gif" ] || fail "a weather.gif was left"
  [ "$(xdotool search --name '^Veldrun$' 2>/dev/null | wc -l)" = 0 ] ||
    fail "a window named Veldrun is left after the desktop's close with $1 open"
  echo "walk: the desktop's close with $1 open ended Veldrun with 0 after $took ms"
}

# start_again: Veldrun anew, on the region list.
start_again() {
  "$prog/veldrun" >"$work/app.log" 2>&1 &
  app_pid=$!
  await_window --onlyvisible
  checks=() says=()
  bars
  list_rows "$regions" 0
  await "${checks[@]}"
}

step "close-about"
start_again
key F2
checks=() says=()
expect "the popup menu should be open (white)" "240,$popup_top,478,$((keys_top - 2))~FFFFFF>=75"
await "${checks[@]}"
choose About
checks=() says=()
expect "the navigation bar's ok button should be there" "420,12=$ok_face"
expect "the About box should be white" "120,200,470,580~FFFFFF>=100"
await "${checks[@]}"
close_ends "the About box"

# A site that refuses the connection: region 3's second product gives the
# error box (its ok in the navigation bar, white down to its own OK).
step "close-error"
# Port 1 on the loopback: nothing listens there.
{
  cat "$src/settings/veldrun.ini"
  printf '[URL]\r\nurl=http://127.0.0.1:1/\r\n'
} >"$prog/veldrun.ini"
start_again
tap_row 3
sleep 0.5
press 1
checks=() says=()
expect "the navigation bar's ok button of the error box should be there" "420,12=$ok_face"
expect "the error box should cover the screen below the navigation bar (white)" \
  "0,140,480,540~FFFFFF>=80" "0,$keys_top,480,640~FFFFFF>=50"
await "${checks[@]}"
close_ends "the error box"

# The request log of a passed walk stays, to compare one build's with
# another's.
mkdir -p "$out"
cp "$work/sites.log" "$out/sample-sites.log"
echo "walk: passed ($step_no steps); the sample sites' request log: $out/sample-sites.log"
