# Shared by the real-window scripts: tool checks, ending our own processes,
# a private X server, screenshots and the failing step's report. Sourced;
# the script defines $work, $out and $me (and may define its own fail()).

# What a developer may have exported to try the program (a session
# directory, a scale, a backend, timeouts) is not the script's: every
# VELDRUN_ variable is cleared, and the script sets what it needs.
for v in $(compgen -e VELDRUN_ || true); do unset "$v"; done
unset v

# The sample sites' start (start_sample_sites) and the wait for a server's
# address line (await_address).
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/sample_sites/start.sh"

# need_tools NAME TOOL...: ends the script when a tool is missing.
need_tools() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$name: needs $tool (tools/install-deps.sh installs it)" >&2
      exit 1
    fi
  done
}

# True while the process runs (a zombie has ended).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Ends one of our processes: TERM, a bounded wait, then KILL.
stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    running "$pid" || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# start_x NAME [SIZE [DPI]]: a private X server (-displayfd, so parallel runs
# never collide); its pid into $x_pid, its display number into $display.
start_x() {
  local name=$1 size=${2:-1024x768} dpi=${3:-96} pid
  Xvfb -displayfd 3 -screen 0 "${size}x24" -dpi "$dpi" -nolisten tcp -noreset \
    3>"$work/$name.display" 2>"$work/$name-xvfb.log" &
  pid=$!
  display=
  for _ in $(seq 1 300); do
    display=$(head -n 1 "$work/$name.display" 2>/dev/null || true)
    # Whole once its line has ended.
    [[ $display =~ ^[0-9]+$ ]] && [ "$(wc -l <"$work/$name.display")" -ge 1 ] && break
    running "$pid" || break
    sleep 0.1
  done
  [[ $display =~ ^[0-9]+$ ]] || fail "Xvfb did not start: $(cat "$work/$name-xvfb.log")"
  x_pid=$pid
}

# lay_out DIR PROGRAM SOURCE_DIR URL: a program directory (the program, the
# legends and the shipped settings whose url is URL).
lay_out() {
  local dir=$1 program=$2 src=$3 url=$4
  mkdir -p "$dir"
  cp "$program" "$dir/veldrun"
  cp "$src"/view/legends/*.gif "$dir"/
  {
    cat "$src/settings/veldrun.ini"
    printf '[URL]\r\nurl=%s\r\n' "$url"
  } >"$dir/veldrun.ini"
}

# ---- Failing fast --------------------------------------------------------------
# A wait ends as soon as what it waits for can no longer come: once nothing
# has changed (the screen, the log it reads) for settle_seconds while every
# process it watches sat idle (sleeping, and under two clock ticks of CPU
# between two looks; an idle program uses about one a second). A slow build
# or a loaded machine keeps the program busy or the screen changing, so it
# gets all the time it takes, up to step_seconds; a broken step fails a few
# seconds after the program has settled.
settle_seconds=4
step_seconds=60

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# A process and its descendants (a launcher script and what it starts).
family() {
  local child
  echo "$1"
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    family "$child"
  done
}

# "busy" or "idle" (sleeping or gone) and the CPU ticks (user + system) of
# a process with its descendants.
cpu_of() {
  local pid stat state=idle ticks=0
  for pid in $(family "$1"); do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    # shellcheck disable=SC2086
    set -- $stat
    case $1 in R | D) state=busy ;; esac
    ticks=$((ticks + ${12} + ${13}))
  done
  echo "$state $ticks"
}

declare -A wait_ticks=()
wait_pids=() wait_t0=0 wait_active=0 wait_why=

# wait_begin PID...: a new wait, watching these processes' activity.
wait_begin() {
  local pid
  wait_pids=("$@")
  wait_t0=$(now_ms)
  wait_active=$wait_t0
  wait_ticks=()
  for pid in "$@"; do
    [ -n "$pid" ] || continue
    wait_ticks[$pid]=$(cpu_of "$pid")
    wait_ticks[$pid]=${wait_ticks[$pid]#* }
  done
}

# wait_over CHANGED: after one look (CHANGED 1 when what the wait watches
# changed since the last look), true when the wait should give up; then
# $wait_why says why, in words.
wait_over() {
  local busy=$1 pid now state ticks
  for pid in "${wait_pids[@]}"; do
    [ -n "$pid" ] || continue
    read -r state ticks <<<"$(cpu_of "$pid")"
    if [ "$state" = busy ] || [ $((ticks - ${wait_ticks[$pid]:-0})) -ge 2 ]; then
      busy=1
    fi
    wait_ticks[$pid]=$ticks
  done
  now=$(now_ms)
  [ "$busy" = 1 ] && wait_active=$now
  if [ $((now - wait_active)) -ge $((settle_seconds * 1000)) ]; then
    wait_why="nothing changed for $settle_seconds s while the program sat idle"
    return 0
  fi
  if [ $((now - wait_t0)) -ge $((step_seconds * 1000)) ]; then
    wait_why="still not so after $step_seconds s"
    return 0
  fi
  return 1
}

# Seconds since a time in ms, with one decimal.
seconds_since() {
  local d=$(($(now_ms) - $1))
  printf '%d.%d' $((d / 1000)) $((d % 1000 / 100))
}

# ---- Checks in words -------------------------------------------------------------
# The scripts build a step's png_pixel checks in `checks`, each with what it
# means in `says` (an expectation such as "the navigation bar should be
# navy"); a failure is told in those words with the place and what was found.
checks=() says=()

# expect WORDS CHECK...: adds the checks, each meaning WORDS.
expect() {
  local words=$1 check
  shift
  for check in "$@"; do
    checks+=("$check")
    says+=("$words")
  done
}

# The place a check looks at, in words.
place_of() {
  local where kind
  local -a v
  where=${1%%[=!~@^]*}
  kind=${1:${#where}:1}
  IFS=, read -r -a v <<<"$where"
  if [ "${#v[@]}" = 4 ]; then
    echo "in (${v[0]}, ${v[1]})–(${v[2]}, ${v[3]})"
  elif [ "$kind" = @ ]; then
    echo "placed at (${v[0]}, ${v[1]})"
  else
    echo "at (${v[0]}, ${v[1]})"
  fi
}

# told RESULT: png_pixel's failure lines as sentences, one a line: WORDS
# PLACE; found WHAT.
told() {
  local line check found words i
  while IFS= read -r line; do
    [[ $line == "failed: "* ]] || continue
    line=${line#failed: }
    check=${line%% (found *}
    found=${line#"$check (found "}
    found=${found%)}
    words=$check
    for i in "${!checks[@]}"; do
      if [ "${checks[i]}" = "$check" ]; then
        words=${says[i]:-$check}
        break
      fi
    done
    echo "$words $(place_of "$check"); found $found"
  done <<<"$1"
}

# step TITLE: starts the next step; its screenshots go to
# $work/shots/NN-TITLE. $me names the script in what it prints.
step() {
  step_no=$((step_no + 1))
  step_title=$1
  step_name=$(printf '%02d-%s' "$step_no" "$1")
  step_t0=$(now_ms)
  shot_no=0
  mkdir -p "$work/shots/$step_name"
  echo "$me: $step_name (at ${SECONDS} s)"
}

# await_url PID OUT PREFIX WHAT: the URL a server of ours (PID) prints on
# the first line of OUT after PREFIX ("... on "), into $base.
await_url() {
  await_address "$1" "$2" "$3" || fail "$4 did not start: $(cat "${2%.out}.log")"
  base=$server_url
}

# await CHECK...: screenshots until every png_pixel check holds on the
# picture the script's `screenshot` leaves in $checked (with the checks'
# words in `says`); fails telling the checks that did not hold. $app_log
# names the program's output as the script keeps it.
await() {
  local result= status digest= last= changed sentences
  wait_begin "$app_pid"
  while :; do
    running "$app_pid" || fail "Veldrun has ended (its output: $app_log)"
    changed=0
    if screenshot; then
      status=0
      result=$("$pixel" --digest "$checked" "$@" 2>&1) || status=$?
      [ "$status" -eq 0 ] && return 0
      [ "$status" -eq 2 ] && fail "$result"
      digest=${result%%$'\n'*}
      [ "$digest" != "$last" ] && changed=1
      last=$digest
    else
      result="no screenshot"
    fi
    if wait_over "$changed"; then
      sentences=$(told "$result")
      fail "${sentences:-$result}"$'\n'"($wait_why)"
    fi
    sleep 0.2
  done
}

# await_same REF WORDS: screenshots until the picture the script's
# `screenshot` leaves in $checked is REF's pixels (png_compare, $compare);
# WORDS say what REF shows.
await_same() {
  local result=none digest= last= changed
  wait_begin "$app_pid"
  while :; do
    running "$app_pid" || fail "Veldrun has ended (its output: $app_log)"
    changed=0
    if screenshot; then
      result=$("$compare" "$checked" "$1" 2>&1) && return 0
      digest=$("$pixel" --digest "$checked" 0,0 2>/dev/null | head -n 1) || true
      [ "$digest" != "$last" ] && changed=1
      last=$digest
    fi
    wait_over "$changed" &&
      fail "the window should show $2, the pixels of ${1##*/}; $result ($wait_why)"
    sleep 0.2
  done
}

# await_window [XDOTOOL_OPTION...]: the started program's ($app_pid) window
# into $wid, once xdotool finds one named Veldrun.
await_window() {
  wait_begin "$app_pid"
  until wid=$(xdotool search "$@" --name '^Veldrun$' 2>/dev/null | head -n 1) &&
    [ -n "$wid" ]; do
    running "$app_pid" || fail "Veldrun ended before its window showed (its output: $app_log)"
    wait_over 0 && fail "a window named Veldrun should show ($wait_why)"
    sleep 0.1
  done
}

# ---- The list box ---------------------------------------------------------------
# entries SECTION: the number of entries of SECTION in the shipped settings
# file ($src/settings/veldrun.ini), the rows of its list.
entries() {
  awk -v h="[$1]" '{ sub(/\r$/, "") }
    /^\[/ { on = ($0 == h); next }
    on && /^[^=]+=./ { n++ }
    END { print n + 0 }' "$src/settings/veldrun.ini"
}

row_h=46 # a list row on the device screen
navy=1C3464 # the bars and the list's selected row

# rows TOP N SEL [SHOWN]: the list's SHOWN rows (9 unless given) from y TOP:
# the first N holding text, SEL (-1: none) in navy, the rest blank.
rows() {
  local top=$1 n=$2 sel=$3 shown=${4:-9} i y
  for ((i = 0; i < shown; i++)); do
    y=$((top + row_h * i))
    if ((i == sel)); then
      expect "list row $((i + 1)) should be selected (navy)" "400,$((y + row_h / 2))=$navy"
      expect "list row $((i + 1)), selected, should have white text" \
        "8,$((y + 6)),100,$((y + 40))~FFFFFF>=8"
    elif ((i < n)); then
      expect "list row $((i + 1)) should be white (not selected)" "400,$((y + row_h / 2))=FFFFFF"
      expect "list row $((i + 1)) should have black text" \
        "8,$((y + 6)),100,$((y + 40))~000000>=8"
    else
      expect "list row $((i + 1)) should be blank (past the $n items)" \
        "4,$((y + 2)),470,$((y + row_h - 2))~FFFFFF>=100"
    fi
  done
}

# ---- Screenshots and the failing step ----------------------------------------
# Each step's screenshots go to $work/shots/$step_name; $scale (1 unless the
# script sets it) is the window's pixels per device pixel.

# The window ($wid) as it is now into the step's next screenshot $shot; only
# the first and the last three of a step are kept. At a scale above 1 it is
# sampled down into $small (device pixels); $checked names the picture the
# checks read ($small, which is $shot at scale 1).
screenshot() {
  shot_no=$((shot_no + 1))
  shot=$work/shots/$step_name/$(printf '%03d' "$shot_no").png
  small=$shot checked=$shot
  if [ "${scale:-1}" != 1 ]; then
    small=${shot%.png}-small.png checked=$small
  fi
  if [ "$shot_no" -gt 4 ]; then
    rm -f "$work/shots/$step_name/$(printf '%03d' $((shot_no - 3)))"*.png
  fi
  timeout 20 import -window "$wid" "$shot" 2>/dev/null || return 1
  if [ "$small" != "$shot" ]; then
    # Point sampling at each square's centre: exact for a whole scale.
    convert "$shot" -define sample:offset=50 -sample "$((100 / scale))%" "$small"
  fi
}

# fail WORDS: says which step failed and why (WORDS complete "step NAME: ";
# their further lines follow indented), keeps the step's first and last
# screenshots and what keep_logs (when the script defines it) copies into
# OUT/STEP/, names the last screenshot, and ends the script.
fail() {
  local kept=$out/$step_name last= f
  mkdir -p "$kept"
  if [ -n "${wid:-}" ] && ! ls "$work/shots/$step_name"/*.png >/dev/null 2>&1; then
    screenshot || true
  fi
  cp "$work/shots/$step_name"/*.png "$kept"/ 2>/dev/null || true
  if declare -F keep_logs >/dev/null; then keep_logs "$kept"; fi
  if [[ ${checked:-} == "$work/shots/$step_name/"* ]] && [ -e "$kept/${checked##*/}" ]; then
    last=$kept/${checked##*/}
  fi
  {
    printf '%s: step %s: %s\n' "$me" "$step_title" "${*//$'\n'/$'\n'  }"
    echo "$me: failed $(seconds_since "$step_t0") s into the step, at ${SECONDS} s"
    if [ -n "$last" ]; then
      if [ "${scale:-1}" = 1 ]; then
        echo "$me: the screenshot: $last"
      else
        echo "$me: the screenshot (device pixels): $last"
      fi
    fi
    for f in "$kept"/*; do
      [ -e "$f" ] && [ "$f" != "$last" ] && echo "$me: kept $f"
    done
  } >&2
  exit 1
}

# await_gone WHAT: the started program ($app_pid) ends after WHAT, waited
# for as a step waits; its exit code into $rc, and $app_pid cleared.
await_gone() {
  rc=0
  wait_begin "$app_pid"
  while running "$app_pid"; do
    wait_over 0 && fail "Veldrun should end after $1; it still runs ($wait_why)"
    sleep 0.1
  done
  wait "$app_pid" || rc=$?
  app_pid=
}
