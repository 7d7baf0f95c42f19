#!/usr/bin/env bash
# Veldrun under the system's limits, started by a user of its own (an
# account-less user id no other process has, so that its process count is
# the program's alone), without core dumps. With one process allowed
# (no thread can be made) it starts, headless and on the real window, and
# ends with 0 (the real window on one SIGTERM). With address space too
# small for the start each start that fails ends with exit 1 and one line
# on stderr (or, below what the dynamic loader needs, with the loader's own
# line and 127), never by a signal.
#   limits.sh VELDRUN SOURCE_DIR
set -euo pipefail
program=$1 src=$2

me=limits
. "$(dirname "$0")/x_common.sh"
need_tools limits Xvfb xdotool prlimit

# The sanitizers reserve terabytes of address space: no limit fits them.
if ldd "$program" | grep -q -e libasan -e libtsan; then
  echo "limits: skipped: a sanitizer build cannot run under an address-space limit"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/veldrun-limits.XXXXXX")
chmod 755 "$work"
xvfb_pid= app_pid=
cleanup() {
  stop "$app_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "limits: $*" >&2
  [ -f "$work/err" ] && sed 's/^/  stderr: /' "$work/err" >&2
  exit 1
}

# One process allowed counts all of a user's processes: only root can start
# the program as a user that has no other.
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
  echo "limits: skipped: starting as a user of its own needs root and setpriv"
  exit 77
fi
uid=$((61000 + $$ % 1000))
while getent passwd "$uid" >/dev/null || pgrep -u "$uid" >/dev/null; do
  uid=$((uid + 1))
done
as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)

# A program directory the user can read, and a session directory of its own.
lay_out "$work/prog" "$program" "$src" "http://127.0.0.1:9/"
chmod -R a+rX "$work/prog"
session=$work/session
mkdir -m 700 "$session"
chown "$uid" "$session"

# launch LIMIT... -- VAR=VALUE...: the program as the user, under the limits
# and without a core; its pid in $app_pid, its stderr in $work/err.
launch() {
  local limits=()
  while [ "$1" != -- ]; do
    limits+=("$1")
    shift
  done
  shift
  "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$session" \
    VELDRUN_SESSION_DIR="$session" "$@" \
    prlimit --core=0 "${limits[@]}" "$work/prog/veldrun" >/dev/null 2>"$work/err" &
  app_pid=$!
}

# finish SECONDS: waits for the program; its status into $status (-1: it
# still runs).
finish() {
  local deadline=$(($(now_ms) + $1 * 1000))
  status=-1
  while [ "$(now_ms)" -lt "$deadline" ]; do
    if ! running "$app_pid"; then
      status=0
      wait "$app_pid" || status=$?
      app_pid=
      return
    fi
    sleep 0.05
  done
}

headless=(VELDRUN_BACKEND=headless VELDRUN_HEADLESS_SNAPSHOT="$session/shot.png")

# ---- Headless ------------------------------------------------------------------
launch --nproc=1 -- "${headless[@]}"
finish 30
[ "$status" = 0 ] || fail "headless, one process: status $status, not 0"
[ -s "$session/shot.png" ] || fail "headless, one process: no screen was shown"
echo "limits: headless with one process: started and ended with 0"

# sweep NAME VAR=VALUE...: raises the address space from 16 MiB in steps of
# 512 KiB while the start fails (the loader's 127, or the program's exit 1
# with one line). The first size past that got through the platform's own
# start-up: what follows there, short of memory, is first the libraries'
# own start (fontconfig may crash in it), so that run may end with 0 or
# SIGSEGV, never an abort, and a real window that runs must end with 0 on
# one SIGTERM.
sweep() {
  local name=$1 kib failed=0 loader=0
  shift
  for ((kib = 16384; kib <= 131072; kib += 512)); do
    launch --nproc=1 --as=$((kib * 1024)) -- "$@"
    finish 20
    if [ "$status" = -1 ]; then
      kill -TERM "$app_pid"
      finish 10
      [ "$status" = 0 ] || fail "$name at $kib KiB: it ran, then status $status on one SIGTERM"
    fi
    if [ "$status" = 1 ] && [ "$(wc -l <"$work/err")" -eq 1 ] &&
      grep -q '^veldrun: ' "$work/err"; then
      failed=$((failed + 1))
      [ "$failed" -gt 1 ] || echo "limits: $name at $kib KiB: $(cat "$work/err")"
    elif [ "$status" = 127 ] && grep -q 'error while loading shared libraries' "$work/err"; then
      loader=$((loader + 1))
    else
      [ "$failed" -gt 0 ] ||
        fail "$name: at $kib KiB, past $loader starts the loader refused, status $status without a failed start of ours"
      # 139: SIGSEGV, as fontconfig ends; an escaped exception is 134.
      [ "$status" = 0 ] || [ "$status" = 139 ] ||
        fail "$name at $kib KiB: status $status after its start-up, with $(wc -l <"$work/err") lines on stderr"
      echo "limits: $name: $loader starts the loader refused, then $failed failed with exit 1 and one line; at $kib KiB past the start-up: status $status"
      return
    fi
  done
  fail "$name: it did not start with 128 MiB"
}
sweep "headless" "${headless[@]}"

# ---- The real window -----------------------------------------------------------
start_x limits
xvfb_pid=$x_pid
launch --nproc=1 -- DISPLAY=":$display"
for _ in $(seq 1 100); do
  DISPLAY=":$display" xdotool search --name '^Veldrun' >/dev/null 2>&1 && break
  running "$app_pid" || break
  sleep 0.1
done
DISPLAY=":$display" xdotool search --name '^Veldrun' >/dev/null 2>&1 ||
  fail "real window, one process: no window appeared"
# Idle without its waker's thread: it looks at its descriptors in slices
# of 10 ms, and spins not.
sleep 1
before=$(cpu_of "$app_pid" | cut -d' ' -f2)
sleep 2
after=$(cpu_of "$app_pid" | cut -d' ' -f2)
ticks=$(getconf CLK_TCK)
[ $((after - before)) -lt "$ticks" ] ||
  fail "real window, one process: $((after - before)) ticks of CPU in 2 s of idling"
kill -TERM "$app_pid"
finish 10
[ "$status" = 0 ] || fail "real window, one process: status $status on one SIGTERM, not 0"
echo "limits: real window with one process: shown, $((after - before)) ticks of CPU in 2 s idle, ended with 0 on one SIGTERM"

sweep "real window" DISPLAY=":$display"
echo "limits: passed"
