#!/usr/bin/env bash
# The installed launcher's --demo on the headless backend: a hangup, Ctrl+C
# (SIGINT) and SIGTERM to the launcher each end the program and the sample
# sites with status 0, nothing left running; the demo's own files (its
# lock, its log, its settings) are never followed through a link nor opened
# as a FIFO: each is made afresh as a regular file and what a link led to
# is left untouched, and a directory in a file's place ends the demo in one
# line; the demo's settings name its sites whatever the administrator's
# [URL] holds; and the sample sites' log stays under its cap when flooded
# with 10,000 requests of 8 KiB.
#   demo_launcher.sh BUILD_DIR CMAKE SOURCE_DIR
set -uo pipefail
build=$1 cmake=$2
. "$(dirname "$0")/../../tools/sample_sites/start.sh"
for v in $(compgen -e VELDRUN_ || true); do unset "$v"; done
work=$(mktemp -d "${TMPDIR:-/tmp}/veldrun-demo-launcher.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
# gone PID...: true once none of them runs, within 10 s.
gone() {
  local pid
  for _ in $(seq 1 100); do
    for pid in "$@"; do running "$pid" && continue 2; done
    return 0
  done
  return 1
}

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install failed" >&2
  exit 1
}
data=$work/data place=$work/data/veldrun-demo
mkdir -m 700 "$work/session"
export XDG_DATA_HOME=$data VELDRUN_SESSION_DIR=$work/session VELDRUN_CLOCK="2024-06-01 12:00"
export VELDRUN_BACKEND=headless

# The processes of the install that run now.
installed() {
  ps -eo args= >"$work/ps"
  grep -c -F "$prefix/lib/veldrun/" "$work/ps"
}

# ---- Signals -----------------------------------------------------------------
# The launcher as a terminal starts it: SIGINT not ignored (a script's
# background job would start with it ignored).
for sig in HUP INT TERM; do
  env --default-signal=INT "$prefix/bin/veldrun" --demo </dev/null >"$work/$sig.log" 2>&1 &
  launcher=$!
  pids+=("$launcher")
  children=()
  for _ in $(seq 1 100); do
    mapfile -t children < <(ps -o pid= --ppid "$launcher" | tr -d ' ')
    sock=$(find "$work/session" -name '*.sock' 2>/dev/null | head -n 1)
    [ -n "$sock" ] && [ "${#children[@]}" -ge 2 ] && break
    sleep 0.1
  done
  [ -n "$sock" ] || fail "SIG$sig: the demo's window did not come: $(cat "$work/$sig.log")"
  kill -"$sig" "$launcher"
  gone "$launcher" || fail "SIG$sig: the launcher did not end in 10 s"
  status=0
  wait "$launcher" || status=$?
  [ "$status" = 0 ] || fail "SIG$sig: the launcher ended with $status, not 0"
  gone "${children[@]}" || fail "SIG$sig: left running: $(ps -o args= -p "${children[*]// /,}")"
  left=$(installed)
  [ "$left" = 0 ] || fail "SIG$sig: $left processes of the install still run"
  rm -f "$work/session"/*.sock
done

# ---- The demo's own files ----------------------------------------------------
# demo FILE-KIND: a demo that runs until its first screen is idle; the
# screen to $work/demo.png, stderr to $work/demo.err, the status to $status.
demo() {
  rm -f "$work/demo.png"
  VELDRUN_HEADLESS_SNAPSHOT="$work/demo.png" timeout 60 "$prefix/bin/veldrun" --demo \
    </dev/null >/dev/null 2>"$work/demo.err"
  status=$?
}
demo
[ "$status" = 0 ] && [ -s "$work/demo.png" ] || fail "the plain demo ended with $status: $(cat "$work/demo.err")"
cp "$work/demo.png" "$work/plain.png"
printf 'precious\n' >"$work/precious"
touch -d '2020-01-01 00:00' "$work/precious"
precious_was=$(stat -c '%s %Y' "$work/precious")
for name in demo.lock demo.start sample-sites.log veldrun.ini; do
  for kind in link missing-link fifo; do
    rm -rf "${place:?}/$name" "$work/missing"
    case $kind in
    link) ln -s "$work/precious" "$place/$name" ;;
    missing-link) ln -s "$work/missing" "$place/$name" ;;
    fifo) mkfifo "$place/$name" ;;
    esac
    demo
    [ "$status" = 0 ] && cmp -s "$work/demo.png" "$work/plain.png" ||
      fail "with $name as a $kind the demo ended with $status: $(cat "$work/demo.err")"
    [ -f "$place/$name" ] && [ ! -L "$place/$name" ] ||
      fail "with $name as a $kind it was not made afresh: $(ls -l "$place/$name")"
    [ "$(cat "$work/precious")" = precious ] && [ "$(stat -c '%s %Y' "$work/precious")" = "$precious_was" ] ||
      fail "with $name as a link the file it led to was touched"
    [ ! -e "$work/missing" ] || fail "with $name as a link to nothing, that file was made"
  done
done
# A directory in the place of one of them: one line, status 1, no sites.
for name in demo.lock sample-sites.log; do
  rm -rf "${place:?}/$name"
  mkdir "$place/$name"
  demo
  [ "$status" = 1 ] && [ "$(wc -l <"$work/demo.err")" = 1 ] &&
    grep -q "^veldrun: $place/$name is not a regular file" "$work/demo.err" ||
    fail "with $name as a directory: status $status, said: $(cat "$work/demo.err")"
  rmdir "$place/$name"
done
left=$(installed)
[ "$left" = 0 ] || fail "$left processes of the install still run after the demos"

# ---- The administrator's [URL] -----------------------------------------------
# The demo's settings have one url, its sites', and the shipped regions.
printf '[URL]\r\nurl=http://127.0.0.1:9/\r\n[AREA]\r\n' >>"$prefix/etc/veldrun/veldrun.ini"
demo
urls=$(tr -d '\r' <"$place/veldrun.ini" | grep -c '^url=' || true)
first=$(tr -d '\r' <"$place/veldrun.ini" | sed -n 2p)
[ "$urls" = 1 ] && [[ $first == url=http://127.0.0.1:* ]] && [ "$first" != url=http://127.0.0.1:9/ ] ||
  fail "the demo's settings do not name its own sites alone: $(tr -d '\r' <"$place/veldrun.ini" | grep -n 'URL\|url')"
grep -q -F '[REGION]' "$place/veldrun.ini" && grep -q -F '[AREA]' "$place/veldrun.ini" ||
  fail "the demo's settings lost the shipped sections"
cmp -s "$work/demo.png" "$work/plain.png" || fail "with the administrator's [URL] the demo's first screen differs"

# ---- The sample sites' log -----------------------------------------------------
# 10,000 requests of 8 KiB, one connection each: the log stays under its
# cap (2 MiB, and the one line that says it was reached), and the sites
# still answer.
start_sample_sites "$prefix/lib/veldrun/sample_sites" "$work/sites.out" "$work/sites.log" ||
  fail "the installed sample sites did not start: $(cat "$work/sites.log")"
sites=$sites_pid port=$sites_port
pids+=("$sites")
# A terminal's control in a target is logged as its code, never as itself.
exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'GET /\033[2J HTTP/1.1\r\n\r\n' >&3 &&
  IFS= read -r -t 5 reply <&3
exec 3<&-
grep -q -x -F 'GET /\x1b[2J 404 86' "$work/sites.log" && ! grep -q $'\033' "$work/sites.log" ||
  fail "a control in a target was logged as: $(head -n 1 "$work/sites.log" | od -c | head -n 3)"
pad=$(printf '%*s' 8100 '' | tr ' ' x)
answered=0
for ((i = 0; i < 10000; i++)); do
  exec 3<>"/dev/tcp/127.0.0.1/$port" || continue
  printf 'GET /%s%05d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' "$pad" "$i" >&3
  reply=
  IFS= read -r -t 5 reply <&3
  [[ $reply == "HTTP/1.1 404 "* ]] && answered=$((answered + 1))
  exec 3<&-
done
[ "$answered" = 10000 ] || fail "$answered of the 10,000 requests were answered 404"
size=$(stat -c %s "$work/sites.log")
[ "$size" -le $((2 * 1048576 + 200)) ] || fail "the sample sites' log grew to $size bytes"
[ "$(grep -c '^sample_sites: the log has reached its cap of 2 MiB' "$work/sites.log")" = 1 ] ||
  fail "the log's cap was not said once: $(tail -n 2 "$work/sites.log")"
longest=$(awk '{ if (length($0) > n) n = length($0) } END { print n }' "$work/sites.log")
[ "$longest" -le 300 ] || fail "a logged line holds $longest bytes"
exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'GET / HTTP/1.1\r\n\r\n' >&3 && IFS= read -r -t 5 reply <&3
[[ $reply == "HTTP/1.1 200 "* ]] || fail "after the flood the root answered: $reply"
exec 3<&-
kill -TERM "$sites"
wait "$sites" || fail "the sample sites ended with $?"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "the demo's launcher holds"
