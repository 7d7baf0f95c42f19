#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives a program directory from which
# the program runs: the files are where the desktop and the program look for
# them, and the installed program, started through its launcher, shows the
# same first screen as the build's own program directory (and a different
# one when its veldrun.ini is missing, so the screen proves the file was
# read).
#   install_test.sh BUILD_DIR SOURCE_DIR CMAKE
set -uo pipefail
build=$1 src=$2 cmake=$3
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

prefix=$work/prefix
if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install failed" >&2
  exit 1
fi
dir=$prefix/lib/veldrun

# The layout.
for f in lib/veldrun/veldrun lib/veldrun/veldrun.ini bin/veldrun \
  share/applications/veldrun.desktop \
  share/icons/hicolor/64x64/apps/veldrun.png \
  share/icons/hicolor/32x32/apps/veldrun.png; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
[ -x "$dir/veldrun" ] || fail "the program is not executable"
[ -x "$prefix/bin/veldrun" ] || fail "the launcher is not executable"
cmp -s "$dir/veldrun.ini" "$src/settings/veldrun.ini" ||
  fail "veldrun.ini differs from the shipped file"
for name in han_ame han_kumo han_rai han_chubu han_kyusyu han_rairai; do
  if [ -f "$src/view/legends/$name.gif" ]; then
    cmp -s "$dir/$name.gif" "$src/view/legends/$name.gif" ||
      fail "legend $name.gif missing or different"
  else
    fail "no legend $name.gif in the sources"
  fi
done
for size in 64 32; do
  png=$prefix/share/icons/hicolor/${size}x$size/apps/veldrun.png
  magic=$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')
  dims=$(od -An -tu1 -j 16 -N 8 "$png" |
    awk '{print ($1*16777216+$2*65536+$3*256+$4) "x" ($5*16777216+$6*65536+$7*256+$8)}')
  [ "$magic" = 89504e470d0a1a0a ] && [ "$dims" = "${size}x$size" ] ||
    fail "icon ${size}x$size is not a ${size}x$size PNG ($magic, $dims)"
done
entry=$prefix/share/applications/veldrun.desktop
for want in '[Desktop Entry]' 'Type=Application' 'Name=Veldrun' 'Exec=veldrun' \
  'Icon=veldrun' 'Terminal=false'; do
  grep -q -x -F "$want" "$entry" || fail "desktop entry lacks '$want'"
done
grep -q -x 'Name\[ja\]=.\+' "$entry" || fail "desktop entry lacks a Japanese name"
grep -q -x 'Categories=.*Utility;.*' "$entry" || fail "desktop entry lacks its categories"

# Runs a program on the headless backend until it is idle; its screen goes
# to the PNG named first.
mkdir -m 700 "$work/session"
shot() {
  local png=$1
  shift
  env -u VELDRUN_PROGRAM_PATH VELDRUN_BACKEND=headless \
    VELDRUN_SESSION_DIR="$work/session" VELDRUN_CLOCK="2024-06-01 12:00" \
    VELDRUN_HEADLESS_SNAPSHOT="$png" "$@" </dev/null
  local status=$?
  [ "$status" = 0 ] || fail "$* ended with status $status"
  [ -s "$png" ] || fail "$* saved no screen"
}

shot "$work/built.png" "$build/veldrun/veldrun"
shot "$work/installed.png" "$prefix/bin/veldrun"
cmp -s "$work/built.png" "$work/installed.png" ||
  fail "the installed program's first screen differs from the build's"

# The launcher finds the program through a link to it from elsewhere, as a
# user's ~/bin link would.
mkdir "$work/elsewhere"
ln -s "$prefix/bin/veldrun" "$work/elsewhere/veldrun"
shot "$work/linked.png" "$work/elsewhere/veldrun"
cmp -s "$work/built.png" "$work/linked.png" ||
  fail "started through a link, the first screen differs"

# Without veldrun.ini the region list is empty: another screen.
cp -r "$dir" "$work/noini"
rm "$work/noini/veldrun.ini"
shot "$work/noini.png" "$work/noini/veldrun"
if cmp -s "$work/noini.png" "$work/installed.png"; then
  fail "the first screen does not show veldrun.ini's regions"
fi

# An install the user cannot write to: the launcher runs a program
# directory of the user's own, with the user's own veldrun.ini (here an
# empty one, so the screen is that of no regions) and the installed
# program. Root can write anywhere, so as root the launcher runs as
# nobody, over an install that root owns.
readonly_run() {
  local data=$work/data
  mkdir -p "$data/veldrun"
  : >"$data/veldrun/veldrun.ini"
  if [ "$(id -u)" != 0 ]; then
    chmod a-w "$dir"
    XDG_DATA_HOME=$data shot "$work/readonly.png" "$prefix/bin/veldrun"
    chmod u+w "$dir"
    return 0
  fi
  if ! id nobody >/dev/null 2>&1 || ! command -v runuser >/dev/null; then
    echo "skipped the read-only install (no user nobody to run it as)"
    return 1
  fi
  chmod 755 "$work"
  mkdir -m 700 "$work/nobody-session" "$work/nobody-out"
  chown -R nobody "$work/nobody-session" "$data" "$work/nobody-out"
  runuser -u nobody -- env -u VELDRUN_PROGRAM_PATH HOME="$data" \
    XDG_DATA_HOME="$data" VELDRUN_BACKEND=headless \
    VELDRUN_SESSION_DIR="$work/nobody-session" VELDRUN_CLOCK="2024-06-01 12:00" \
    VELDRUN_HEADLESS_SNAPSHOT="$work/nobody-out/readonly.png" \
    "$prefix/bin/veldrun" </dev/null ||
    fail "the launcher as nobody ended with status $?"
  cp "$work/nobody-out/readonly.png" "$work/readonly.png" 2>/dev/null
  return 0
}
if readonly_run; then
  cmp -s "$work/noini.png" "$work/readonly.png" ||
    fail "from a read-only install, the user's own veldrun.ini was not read"
  [ ! -s "$work/data/veldrun/veldrun.ini" ] ||
    fail "the user's own veldrun.ini was replaced"
  [ -x "$work/data/veldrun/veldrun" ] &&
    cmp -s "$work/data/veldrun/veldrun" "$dir/veldrun" ||
    fail "the user's program directory lacks the installed program"
  [ -z "$(find "$dir" -newer "$work/built.png" -print -quit)" ] ||
    fail "the read-only install was written to"
fi

if [ "$failures" -ne 0 ]; then
  keep=$build/test-output/install
  mkdir -p "$keep" && cp "$work"/*.png "$keep"/ 2>/dev/null
  echo "$failures failure(s); screens kept in $keep" >&2
  exit 1
fi
echo "the installed program runs"
