#!/usr/bin/env bash
# The demo: installs what is missing, builds Veldrun and the sample sites
# (release, build/release), starts the sample sites on a free port of
# 127.0.0.1, lays out the demo program directory build/demo/ (the legends
# and a veldrun.ini whose [URL] url points at the sample sites) and starts
# the built Veldrun with it in a desktop window. Closing Veldrun, or a
# hangup, Ctrl+C or SIGTERM to this script, stops Veldrun and the sample
# sites (status 0). One demo runs at a time, however many start at once:
# another start changes nothing of the running one and brings its window
# forward.
#   tools/run.sh [arguments for veldrun: --scale N, --help, --version]
set -euo pipefail
cd "$(dirname "$0")/.."
# Starts at the same moment build one at a time.
mkdir -p build
exec 7>>build/run.lock
if ! flock -n 7; then
  echo "run: waiting for another tools/run.sh's build" >&2
  flock 7
fi
bash tools/install-deps.sh run
# A first configure without the test tools, which the run set lacks.
configure=()
[ -f build/release/CMakeCache.txt ] || configure=(-DVD_BUILD_TESTS=OFF -DVD_BUILD_BENCH=OFF)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release "${configure[@]}"
cmake --build build/release -j"$(nproc)" --target veldrun sample_sites
exec 7>&-

program=build/release/veldrun/veldrun
demo=build/demo
mkdir -p "$demo"
# Options that only print, and a start with no display named, need no sites.
for a in "$@"; do
  case $a in --help | -h | --version) exec "$program" "$@" ;; --) break ;; esac
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${SDL_VIDEODRIVER:-}" ] &&
  [ "${VELDRUN_BACKEND:-}" != headless ]; then
  exec "$program" "$@"
fi
export VELDRUN_PROGRAM_PATH=$PWD/$demo/veldrun

# The demo's own files, as the installed launcher keeps them: regular files,
# never followed through a link nor opened as a FIFO.
own_file() {
  if [ -L "$1" ] || { [ -e "$1" ] && [ ! -f "$1" ] && [ ! -d "$1" ]; }; then
    rm -f "$1"
  fi
  if [ -e "$1" ] && [ ! -f "$1" ]; then
    echo "run: $1 is not a regular file; the demo needs it as its own (remove it)" >&2
    exit 1
  fi
}
# The running demo holds demo.lock (its sites and its program with it); a
# start holds demo.start until its program's window is up. A start that
# finds the demo running waits for that, then its program brings the
# running window forward.
own_file "$demo/demo.lock"
own_file "$demo/demo.start"
exec 8>>"$demo/demo.start" 9>>"$demo/demo.lock"
starting=1
flock -w 30 8 || echo "run: another demo's start has not finished in 30 s; starting all the same" >&2
if ! flock -n 9; then
  exec 8>&- 9>&-
  exec "$program" "$@"
fi

out=$(mktemp)
server='' app=''
finish() {
  # No other start takes the demo for its own while it ends.
  if [ "$starting" = 0 ]; then
    { exec 8>>"$demo/demo.start" && flock -w 10 8; } 2>/dev/null || true
  fi
  if [ -n "$app" ]; then
    kill -TERM "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -f "$out"
}
trap finish EXIT
trap 'exit 0' HUP INT TERM
alive() {
  local st
  st=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  st=${st##*) }
  [ "${st%% *}" != Z ]
}

# The server's first line names its address; its request log (capped by
# the server) goes beside the demo.
own_file "$demo/sample-sites.log"
. tools/sample_sites/start.sh
start_sample_sites build/release/tools/sample_sites/sample_sites "$out" "$demo/sample-sites.log" 8>&- || true
server=$sites_pid url=$sites_url
if [ -z "$url" ]; then
  echo "run: the sample sites did not start (see $demo/sample-sites.log)" >&2
  exit 1
fi
echo "run: sample sites on $url (requests logged to $demo/sample-sites.log)"

# The program directory: the legends, and the demo's [URL] section followed
# by the shipped veldrun.ini (Shift-JIS, CR LF, byte for byte): the reader
# takes the first [URL].
for f in build/release/veldrun/han_*.gif; do
  own_file "$demo/${f##*/}"
  cp -f "$f" "$demo/"
done
ini=$demo/veldrun.ini
own_file "$ini"
rm -f "$ini"
{
  printf '[URL]\r\nurl=%s\r\n' "$url"
  cat settings/veldrun.ini
} >"$ini"

# In the background, so that a signal reaches the trap at once.
status=0
"$program" "$@" 8>&- &
app=$!
# The start is over once the program's window answers other starts (its
# socket in the session directory), or the program has ended.
session=${VELDRUN_SESSION_DIR:-${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/veldrun-wm}}
session=${session:-/tmp/veldrun-wm-$(id -u)}
for _ in $(seq 1 200); do
  [ -S "$session/$app.sock" ] && break
  alive "$app" || break
  sleep 0.05
done
exec 8>&-
starting=0
wait "$app" || status=$?
app=''
exit "$status"
