#!/usr/bin/env bash
# The demo: installs what is missing, builds Veldrun and the sample sites
# (release, build/release), starts the sample sites on a free port of
# 127.0.0.1, lays out the demo program directory build/demo/ (the program,
# the legends and a veldrun.ini whose [URL] url points at the sample sites)
# and starts Veldrun there in a desktop window. Closing Veldrun stops the
# sample sites. One demo runs at a time: a second start changes nothing of
# the running one and brings its window forward.
#   tools/run.sh [arguments for veldrun: --scale N, --help, --version]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh run
# A first configure without the test tools, which the run set lacks.
configure=()
[ -f build/release/CMakeCache.txt ] || configure=(-DVD_BUILD_TESTS=OFF -DVD_BUILD_BENCH=OFF)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release "${configure[@]}"
cmake --build build/release -j"$(nproc)" --target veldrun sample_sites

program=build/release/veldrun
demo=build/demo
mkdir -p "$demo"

# The running demo holds this lock, with its sample sites and its program.
exec 9>>"$demo/demo.lock"
if ! flock -n 9; then
  exec "$demo/veldrun" "$@"
fi
# Options that only print, and a start with no display named, need no sites.
for a in "$@"; do
  case $a in --help | -h | --version) exec "$program/veldrun" "$@" ;; --) break ;; esac
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${SDL_VIDEODRIVER:-}" ] &&
  [ "${VELDRUN_BACKEND:-}" != headless ]; then
  exec "$program/veldrun" "$@"
fi

out=$(mktemp)
server=
stop_sites() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
  fi
  rm -f "$out"
}
trap stop_sites EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server's first line names its address; its request log goes beside
# the demo.
build/release/tools/sample_sites/sample_sites 0 >"$out" 2>"$demo/sample-sites.log" &
server=$!
line=
for _ in $(seq 1 100); do
  line=$(head -n 1 "$out" 2>/dev/null || true)
  [[ $line == "sample sites on http://"* ]] && break
  if ! kill -0 "$server" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [[ $line != "sample sites on http://"* ]]; then
  echo "run: the sample sites did not start (see $demo/sample-sites.log)" >&2
  exit 1
fi
url=${line#sample sites on }
echo "run: $line (requests logged to $demo/sample-sites.log)"

# The program directory: the program and the legends beside it, and the
# shipped veldrun.ini (Shift-JIS, byte for byte) with an [URL] section
# added, CR LF like the rest of the file.
cp -f "$program/veldrun" "$program"/han_*.gif "$demo"/
ini=$demo/veldrun.ini
cp -f settings/veldrun.ini "$ini"
if [ -s "$ini" ] && [ "$(tail -c 1 "$ini" | od -An -tx1 | tr -d ' ')" != 0a ]; then
  printf '\r\n' >>"$ini"
fi
printf '\r\n[URL]\r\nurl=%s\r\n' "$url" >>"$ini"

# Not exec: the trap stops the sample sites once the program has ended.
status=0
"$demo/veldrun" "$@" || status=$?
exit "$status"
