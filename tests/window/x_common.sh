# Shared by the real-window scripts: tool checks, ending our own processes,
# and a private X server. Sourced; the script defines fail() and $work.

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
