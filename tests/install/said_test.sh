#!/usr/bin/env bash
# What is missing is said in words, and the program goes on where it can:
# with fonts that lack Japanese (a fontconfig setup holding only DejaVu) a
# line naming the font to install, and a first frame all the same; with no
# display named, one line naming DISPLAY and WAYLAND_DISPLAY and exit 1,
# from the program and from the installed launcher's --demo, which then
# starts no sample sites; with a session directory others may enter, a line
# saying the single-instance check is off.
#   said_test.sh BUILD_DIR SOURCE_DIR CMAKE
set -uo pipefail
build=$1 src=$2 cmake=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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
program=$prefix/lib/veldrun/veldrun
mkdir -m 700 "$work/session"
export VELDRUN_SESSION_DIR=$work/session VELDRUN_CLOCK="2024-06-01 12:00"
unset VELDRUN_PROGRAM_PATH VELDRUN_SCALE

# first_frame OUT.png [ENV=VALUE...]: the program's first frame, headless;
# its stderr in $work/err.
first_frame() {
  local shot=$1
  shift
  rm -f "$shot"
  env "$@" VELDRUN_BACKEND=headless VELDRUN_HEADLESS_SNAPSHOT="$shot" \
    timeout 60 "$program" </dev/null >/dev/null 2>"$work/err"
}

# ---- Fonts --------------------------------------------------------------------
first_frame "$work/ipa.png" || fail "the first frame ended with $?"
[ ! -s "$work/err" ] || fail "with the Japanese font installed something was said: $(cat "$work/err")"
dejavu=$(fc-list : file 2>/dev/null | sed -n 's/: *$//; /DejaVuSans\.ttf/p' | head -n 1)
if [ -z "$dejavu" ]; then
  echo "skipped the DejaVu-only fonts (no DejaVuSans.ttf)"
else
  mkdir "$work/fonts" "$work/fc-cache"
  cp "$dejavu" "$work/fonts/"
  cat >"$work/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig><dir>$work/fonts</dir><cachedir>$work/fc-cache</cachedir></fontconfig>
CONF
  first_frame "$work/dejavu.png" FONTCONFIG_FILE="$work/fonts.conf" ||
    fail "with DejaVu only the program ended with $?: $(cat "$work/err")"
  [ -s "$work/dejavu.png" ] || fail "with DejaVu only there was no first frame"
  grep -q "^veldrun: no font with Japanese characters was found" "$work/err" &&
    grep -q "apt-get install fonts-ipafont-gothic$" "$work/err" ||
    fail "with DejaVu only the font line is missing: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" = 2 ] || fail "the font was said more than once: $(cat "$work/err")"
  cat >"$work/fonts-none.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig><cachedir>$work/fc-cache</cachedir></fontconfig>
CONF
  first_frame "$work/none.png" FONTCONFIG_FILE="$work/fonts-none.conf" ||
    fail "with no fonts the program ended with $?: $(cat "$work/err")"
  [ -s "$work/none.png" ] || fail "with no fonts there was no first frame"
  grep -q "^veldrun: no font was found" "$work/err" ||
    fail "with no fonts nothing was said: $(cat "$work/err")"
fi

# ---- No display ----------------------------------------------------------------
line="veldrun: no display: neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) is set"
for start in "$program" "$prefix/bin/veldrun --demo"; do
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u VELDRUN_BACKEND \
    XDG_DATA_HOME="$work/data" timeout 30 $start </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = 1 ] || fail "'$start' with no display ended with $status"
  [ "$(cat "$work/err")" = "$line; start Veldrun in a desktop session or set one of them (for example DISPLAY=:0)" ] ||
    fail "'$start' with no display said: $(cat "$work/out" "$work/err")"
done
[ ! -e "$work/data/veldrun-demo/sample-sites.log" ] ||
  fail "the demo started its sample sites with no display"

# ---- A session directory others may enter -----------------------------------------
mkdir -m 755 "$work/open-session"
first_frame "$work/open.png" VELDRUN_SESSION_DIR="$work/open-session" ||
  fail "with an open session directory the program ended with $?"
grep -q "^veldrun: the single-instance check is off: $work/open-session cannot be used (its mode is 0755, not 0700)$" "$work/err" ||
  fail "the open session directory was not said: $(cat "$work/err")"
cmp -s "$work/open.png" "$work/ipa.png" || fail "with an open session directory the first frame differs"

[ "$failures" -eq 0 ] || exit 1
echo "said: passed"
