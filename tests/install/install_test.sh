#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives an install from which the
# program runs: the files are where the desktop and the program look for
# them, and the installed program, started through its launcher, shows the
# same first screen as the build's own program directory (and a different
# one when its veldrun.ini is missing, so the screen proves the file was
# read). Each user's program directory holds links to the install's
# settings and legends, and nothing executable; a veldrun.ini the user puts
# there stays theirs. The launcher starts the program with nothing else run
# first, whatever its settings file is (even a FIFO).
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
etc=$prefix/etc/veldrun
share=$prefix/share/veldrun

# The layout.
for f in lib/veldrun/veldrun lib/veldrun/sample_sites bin/veldrun etc/veldrun/veldrun.ini \
  share/applications/veldrun.desktop share/man/man1/veldrun.1 \
  share/metainfo/io.github.veldrun.veldrun.metainfo.xml; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
[ -x "$dir/veldrun" ] || fail "the program is not executable"
[ -x "$prefix/bin/veldrun" ] || fail "the launcher is not executable"
cmp -s "$etc/veldrun.ini" "$src/settings/veldrun.ini" ||
  fail "veldrun.ini differs from the shipped file"
for name in han_ame han_kumo han_rai han_chubu han_kyusyu han_rairai; do
  if [ -f "$src/view/legends/$name.gif" ]; then
    cmp -s "$share/$name.gif" "$src/view/legends/$name.gif" ||
      fail "legend $name.gif missing or different"
  else
    fail "no legend $name.gif in the sources"
  fi
done
for size in 16 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x$size/apps/veldrun.png
  magic=$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')
  dims=$(od -An -tu1 -j 16 -N 8 "$png" |
    awk '{print ($1*16777216+$2*65536+$3*256+$4) "x" ($5*16777216+$6*65536+$7*256+$8)}')
  [ "$magic" = 89504e470d0a1a0a ] && [ "$dims" = "${size}x$size" ] ||
    fail "icon ${size}x$size is not a ${size}x$size PNG ($magic, $dims)"
done
# The scalable icon is the same picture: drawn by librsvg (as desktops draw
# it) at 256 px over red, it matches the 256 px PNG over red but for the
# edges' smoothing and the sweep's steps.
svg=$prefix/share/icons/hicolor/scalable/apps/veldrun.svg
if rsvg-convert -w 256 -h 256 -b red "$svg" -o "$work/svg.png" &&
  convert "$prefix/share/icons/hicolor/256x256/apps/veldrun.png" -background red \
    -flatten "$work/png.png"; then
  differ=$(compare -metric AE -fuzz 8% "$work/svg.png" "$work/png.png" null: 2>&1)
  [[ $differ =~ ^[0-9]+$ ]] && ((differ < 65536 / 20)) ||
    fail "the SVG icon is not the PNG's picture ($differ of 65536 pixels differ)"
else
  fail "the SVG icon could not be drawn"
fi
entry=$prefix/share/applications/veldrun.desktop
# Exec names the launcher in full: the prefix's bin need not be on PATH.
for want in '[Desktop Entry]' 'Type=Application' 'Name=Veldrun' "Exec=$prefix/bin/veldrun" \
  'Icon=veldrun' 'Terminal=false' 'Actions=demo;' '[Desktop Action demo]' \
  "Exec=$prefix/bin/veldrun --demo"; do
  grep -q -x -F "$want" "$entry" || fail "desktop entry lacks '$want'"
done
grep -q -x 'Name\[ja\]=.\+' "$entry" || fail "desktop entry lacks a Japanese name"
grep -q -x 'Categories=Utility;.*' "$entry" || fail "desktop entry lacks its categories"

# Runs a program on the headless backend until it is idle; its screen goes
# to the PNG named first. The users' program directories are made under
# $work/data.
data=$work/data
own=$data/veldrun
mkdir -m 700 "$work/session"
shot() {
  local png=$1
  shift
  env -u VELDRUN_PROGRAM_PATH VELDRUN_BACKEND=headless XDG_DATA_HOME="$data" \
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
[ "$(readlink "$own/veldrun.ini")" = "$etc/veldrun.ini" ] ||
  fail "the user's veldrun.ini is not a link to the shipped one: $(ls -l "$own/veldrun.ini")"
for name in han_ame han_kumo han_rai han_chubu han_kyusyu han_rairai; do
  [ "$(readlink "$own/$name.gif")" = "$share/$name.gif" ] ||
    fail "the user's $name.gif is not a link to the installed one"
done
executable=$(find "$data" -type f -perm /111)
[ -z "$executable" ] || fail "executable files in the user's directory: $executable"

# The launcher finds the install through a link to it from elsewhere, as a
# user's ~/bin link would.
mkdir "$work/elsewhere"
ln -s "$prefix/bin/veldrun" "$work/elsewhere/veldrun"
shot "$work/linked.png" "$work/elsewhere/veldrun"
cmp -s "$work/built.png" "$work/linked.png" ||
  fail "started through a link, the first screen differs"

# Without veldrun.ini the region list is empty: another screen.
mkdir "$work/noini"
shot "$work/noini.png" env VELDRUN_PROGRAM_PATH="$work/noini/veldrun" "$dir/veldrun"
if cmp -s "$work/noini.png" "$work/installed.png"; then
  fail "the first screen does not show veldrun.ini's regions"
fi

# The user's own settings: a file put in place of the link (here an empty
# one, so the screen is that of no regions) is read and kept, as the manual
# page says to make it. The install is read-only for the user: root can
# write anywhere, so as root the launcher runs as nobody, over an install
# that root owns.
cp --remove-destination "$etc/veldrun.ini" "$own/veldrun.ini"
[ -f "$own/veldrun.ini" ] && [ ! -L "$own/veldrun.ini" ] ||
  fail "cp --remove-destination did not replace the link with a file"
: >"$own/veldrun.ini"
readonly_run() {
  if [ "$(id -u)" != 0 ]; then
    chmod -R a-w "$prefix"
    shot "$work/readonly.png" "$prefix/bin/veldrun"
    chmod -R u+w "$prefix"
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
  chown -R "$(id -u)" "$data"
  return 0
}
if readonly_run; then
  cmp -s "$work/noini.png" "$work/readonly.png" ||
    fail "from a read-only install, the user's own veldrun.ini was not read"
  [ -f "$own/veldrun.ini" ] && [ ! -L "$own/veldrun.ini" ] && [ ! -s "$own/veldrun.ini" ] ||
    fail "the user's own veldrun.ini was replaced"
  [ -z "$(find "$prefix" -newer "$work/built.png" -print -quit)" ] ||
    fail "the read-only install was written to"
fi
# Removing the user's file brings the shipped settings back.
rm "$own/veldrun.ini"
shot "$work/again.png" "$prefix/bin/veldrun"
cmp -s "$work/built.png" "$work/again.png" ||
  fail "without the user's file, the shipped settings were not read again"

# Installed into ~/.local, the install's data directory and the user's
# program directory are one: the legends stay as they are.
data=$prefix/share shot "$work/local.png" "$prefix/bin/veldrun"
cmp -s "$work/built.png" "$work/local.png" ||
  fail "with the data directory under the prefix, the first screen differs"
for name in han_ame han_kumo han_rai han_chubu han_kyusyu han_rairai; do
  [ -f "$share/$name.gif" ] && [ ! -L "$share/$name.gif" ] ||
    fail "the installed $name.gif was replaced: $(ls -l "$share/$name.gif")"
done
rm -f "$share/veldrun.ini"

# ---- The user's settings are theirs ------------------------------------------
# A copy of the shipped settings that nobody has edited yet is the user's
# all the same: three starts later it is the same regular file, byte for
# byte. A link the user made to a file of their own stays that link, and a
# file named veldrun in the directory (the launcher runs nothing from
# there) is left as it is.
cp --remove-destination "$etc/veldrun.ini" "$own/veldrun.ini"
inode=$(stat -c %i "$own/veldrun.ini")
for i in 1 2 3; do shot "$work/copy-$i.png" "$prefix/bin/veldrun"; done
[ -f "$own/veldrun.ini" ] && [ ! -L "$own/veldrun.ini" ] &&
  [ "$(stat -c %i "$own/veldrun.ini")" = "$inode" ] &&
  cmp -s "$own/veldrun.ini" "$etc/veldrun.ini" ||
  fail "the user's unedited copy of veldrun.ini did not stay theirs: $(ls -li "$own/veldrun.ini")"
cmp -s "$work/copy-3.png" "$work/built.png" || fail "the user's copy was not read"
printf '[REGION]\r\n1=Mine\r\n' >"$work/mine.ini"
ln -sfn "$work/mine.ini" "$own/veldrun.ini"
printf 'not a program\n' >"$own/veldrun"
shot "$work/mine.png" "$prefix/bin/veldrun"
[ "$(readlink "$own/veldrun.ini")" = "$work/mine.ini" ] ||
  fail "the user's link to a file of their own was replaced: $(ls -l "$own/veldrun.ini")"
[ "$(cat "$own/veldrun")" = "not a program" ] || fail "the file named veldrun in the user's directory was touched"
rm -f "$own/veldrun" "$own/veldrun.ini"
# A link to the shipped settings of an install that is gone leads to this
# install's again; a link of the user's that leads nowhere is kept, and
# said.
ln -s "$work/gone/etc/veldrun/veldrun.ini" "$own/veldrun.ini"
XDG_DATA_HOME=$data "$prefix/bin/veldrun" --version >/dev/null 2>"$work/err" ||
  fail "with a link to a gone install's settings --version failed"
[ "$(readlink "$own/veldrun.ini")" = "$etc/veldrun.ini" ] && [ ! -s "$work/err" ] ||
  fail "a link to a gone install's settings was not mended: $(ls -l "$own/veldrun.ini"; cat "$work/err")"
ln -sfn "$work/unplugged/mine.ini" "$own/veldrun.ini"
XDG_DATA_HOME=$data "$prefix/bin/veldrun" --version >/dev/null 2>"$work/err" ||
  fail "with a link that leads nowhere --version failed"
[ "$(readlink "$own/veldrun.ini")" = "$work/unplugged/mine.ini" ] &&
  [ "$(cat "$work/err")" = "veldrun: $own/veldrun.ini is a link that leads nowhere: Veldrun starts without settings (remove it for the shipped ones)" ] ||
  fail "the user's link that leads nowhere: $(ls -l "$own/veldrun.ini"; cat "$work/err")"
rm -f "$own/veldrun.ini"
# A per-user directory that is the install's own program directory
# (XDG_DATA_HOME=P/lib): the program there is run, never removed.
XDG_DATA_HOME=$prefix/lib "$prefix/bin/veldrun" --version >/dev/null 2>&1 ||
  fail "with XDG_DATA_HOME=$prefix/lib --version failed"
[ -x "$dir/veldrun" ] || fail "with XDG_DATA_HOME=$prefix/lib the installed program was removed"
rm -f "$dir"/han_*.gif "$dir/veldrun.ini" "$dir/.veldrun.ini-checked"

# ---- The launcher's own work ----------------------------------------------------
# An ordinary start runs no program but Veldrun itself: one exec of the
# launcher, one of the program.
if command -v strace >/dev/null; then
  XDG_DATA_HOME=$data "$prefix/bin/veldrun" --version >/dev/null
  # The leak checker cannot run under ptrace (a sanitizer build).
  XDG_DATA_HOME=$data ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -e trace=execve -o "$work/strace" \
    "$prefix/bin/veldrun" --version >/dev/null || fail "--version under strace failed"
  execs=$(grep -c 'execve(' "$work/strace")
  [ "$execs" = 2 ] && grep -q "execve(\"$dir/veldrun\"" "$work/strace" ||
    fail "an ordinary start ran $execs programs, not the launcher and Veldrun: $(cat "$work/strace")"
else
  echo "skipped counting the launcher's programs (no strace)"
fi
# A relative XDG_DATA_HOME is ignored, as the base directory rules say.
mkdir "$work/rel" "$work/relhome"
(cd "$work/rel" && env HOME="$work/relhome" XDG_DATA_HOME=data "$prefix/bin/veldrun" --version) \
  >/dev/null || fail "with a relative XDG_DATA_HOME --version failed"
[ ! -e "$work/rel/data" ] && [ -L "$work/relhome/.local/share/veldrun/veldrun.ini" ] ||
  fail "a relative XDG_DATA_HOME was used"
# A backslash in the directory's path, which the program would take for a
# separator: one line, and nothing made.
XDG_DATA_HOME="$work/back\\slash" "$prefix/bin/veldrun" --version >/dev/null 2>"$work/err"
status=$?
[ "$status" = 1 ] && [ "$(wc -l <"$work/err")" = 1 ] && grep -q "backslash" "$work/err" &&
  [ ! -e "$work/back\\slash" ] ||
  fail "a backslash in XDG_DATA_HOME: status $status, said: $(cat "$work/err")"
# Japanese in the directory's path: the settings are read. A character
# outside Shift-JIS, through which the program reads them: said in one line.
shot "$work/japanese.png" env XDG_DATA_HOME="$work/日本語" "$prefix/bin/veldrun"
cmp -s "$work/japanese.png" "$work/built.png" ||
  fail "with Japanese in XDG_DATA_HOME the settings were not read"
XDG_DATA_HOME="$work/café" "$prefix/bin/veldrun" --version >/dev/null 2>"$work/err" ||
  fail "with é in XDG_DATA_HOME --version failed"
[ "$(cat "$work/err")" = "veldrun: $work/café has characters outside Shift-JIS (code page 932), through which Veldrun reads veldrun.ini: it starts without settings; set XDG_DATA_HOME to a directory without them" ] ||
  fail "with é in XDG_DATA_HOME the launcher said: $(cat "$work/err")"
# HOME unset: the home the password database names, for root as for
# anyone (as root: root's home seen through a private mount of a scratch
# directory over it); a home that cannot be made is said in one line.
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && mkdir "$work/roothome" &&
  home=$(getent passwd 0 | cut -d: -f6) && [ -d "$home" ] &&
  unshare -m sh -c 'mount --make-rprivate / && mount --bind "$1" "$2"' - "$work/roothome" "$home" 2>/dev/null; then
  unshare -m sh -c 'mount --make-rprivate / && mount --bind "$1" "$2" &&
    env -u HOME -u XDG_DATA_HOME "$3" --version' - "$work/roothome" "$home" "$prefix/bin/veldrun" \
    >"$work/out" 2>&1 || fail "with HOME unset root's --version failed: $(cat "$work/out")"
  [ -L "$work/roothome/.local/share/veldrun/veldrun.ini" ] ||
    fail "with HOME unset root's program directory is not in root's home: $(cat "$work/out")"
  if id nobody >/dev/null 2>&1 && command -v runuser >/dev/null; then
    chmod 755 "$work"
    nobody_home=$(getent passwd nobody | cut -d: -f6)
    if [ ! -e "$nobody_home" ]; then
      runuser -u nobody -- env -u HOME -u XDG_DATA_HOME "$prefix/bin/veldrun" --version \
        >/dev/null 2>"$work/err"
      status=$?
      [ "$status" = 1 ] && [ "$(cat "$work/err")" = "veldrun: cannot make the program directory $nobody_home/.local/share/veldrun" ] ||
        fail "with HOME unset and no home to make: status $status, said: $(cat "$work/err")"
    fi
  fi
else
  echo "skipped HOME unset (needs root and a private mount over root's home)"
fi

# A veldrun.ini that is a FIFO, a link to /dev/zero or a directory: the
# launcher never reads it, so the program is running within 2 s, and one
# SIGTERM ends it. Where the program itself does not end on one SIGTERM
# with such a file (its own reading), only the launcher's part is checked.
# ends_on_term PID: one SIGTERM, then up to 5 s for the end.
ends_on_term() {
  kill -TERM "$1" 2>/dev/null
  for _ in $(seq 1 50); do
    [ -e "/proc/$1" ] && [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" != Z ] || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null
  return 1
}
mkdir "$work/odd"
for kind in fifo zero directory; do
  rm -rf "$own/veldrun.ini" "$work/odd/veldrun.ini"
  case $kind in
  fifo) mkfifo "$own/veldrun.ini" "$work/odd/veldrun.ini" ;;
  zero) ln -s /dev/zero "$own/veldrun.ini" && ln -s /dev/zero "$work/odd/veldrun.ini" ;;
  directory) mkdir "$own/veldrun.ini" "$work/odd/veldrun.ini" ;;
  esac
  # The program by itself, with the same file.
  env VELDRUN_PROGRAM_PATH="$work/odd/veldrun" VELDRUN_BACKEND=headless \
    VELDRUN_SESSION_DIR="$work/session" "$dir/veldrun" </dev/null >/dev/null 2>&1 &
  bare=$!
  sleep 1
  program_ends=yes
  ends_on_term "$bare" || program_ends=no
  wait "$bare" 2>/dev/null
  env -u VELDRUN_PROGRAM_PATH XDG_DATA_HOME="$data" VELDRUN_BACKEND=headless \
    VELDRUN_SESSION_DIR="$work/session" "$prefix/bin/veldrun" </dev/null >/dev/null 2>"$work/err" &
  pid=$!
  started=no
  for _ in $(seq 1 20); do
    if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$dir/veldrun")" ]; then
      started=yes
      break
    fi
    sleep 0.1
  done
  [ "$started" = yes ] || fail "with a $kind veldrun.ini the launcher had not started the program in 2 s"
  if [ "$program_ends" = yes ]; then
    ends_on_term "$pid" || fail "with a $kind veldrun.ini one SIGTERM did not end the program"
  else
    echo "with a $kind veldrun.ini the program itself does not end on one SIGTERM: checked the launcher's part"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  case $kind in fifo) [ -p "$own/veldrun.ini" ] ;; zero) [ "$(readlink "$own/veldrun.ini")" = /dev/zero ] ;;
  directory) [ -d "$own/veldrun.ini" ] ;; esac || fail "the $kind veldrun.ini was replaced"
done
rm -rf "$own/veldrun.ini" "$work/odd"

# What the program answers by itself, through the launcher and started
# directly alike: the same options on every path.
version=$(sed -n 's/^project(veldrun VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
# The launcher lays out the user's program directory first: keep it in $data.
export XDG_DATA_HOME=$data
for start in "$prefix/bin/veldrun" "$dir/veldrun"; do
  out=$("$start" --version 2>&1) || fail "$start --version ended with $?"
  [ "$out" = "veldrun $version" ] || fail "$start --version printed '$out'"
  out=$("$start" --help 2>&1) || fail "$start --help ended with $?"
  for want in 'Usage: veldrun' '--scale N' '--version' 'iconv -f UTF-8 -t CP932' 'http_proxy'; do
    grep -q -F -e "$want" <<<"$out" || fail "$start --help does not mention '$want'"
  done
  # The program's own words (its resource strings) under the usage line and
  # after the options, the dial-up message whole.
  [ "$(sed -n 2p <<<"$out")" = "Shows the latest rain, thundercloud and lightning-strike maps of Japan's" ] ||
    fail "$start --help does not say what Veldrun shows under the usage line"
  sed -n '/--version/,$p' <<<"$out" | grep -q -F '"ダイアルアップに失敗しました。"' ||
    fail "$start --help does not end with the program's settings and messages"
  "$start" --bogus >/dev/null 2>"$work/bad.err" </dev/null
  status=$?
  [ "$status" = 2 ] && grep -q "Try 'veldrun --help'" "$work/bad.err" ||
    fail "'$start --bogus' ended with $status: $(cat "$work/bad.err")"
  # A refused scale: one line, and the program runs at the default.
  for bad in '--scale 0' '--scale 9' '--scale x' --scale 'VELDRUN_SCALE=abc'; do
    args=() scale_env=()
    case $bad in VELDRUN_SCALE=*) scale_env=("$bad") ;; *) read -r -a args <<<"$bad" ;; esac
    env "${scale_env[@]}" VELDRUN_BACKEND=headless VELDRUN_SESSION_DIR="$work/session" \
      VELDRUN_HEADLESS_SNAPSHOT="$work/bad.png" "$start" "${args[@]}" \
      >/dev/null 2>"$work/bad.err" </dev/null
    status=$?
    [ "$status" = 0 ] && [ "$(grep -c 'is not a scale from 1 to 8' "$work/bad.err")" = 1 ] ||
      fail "'$start' with $bad ended with $status: $(cat "$work/bad.err")"
  done
done
unset XDG_DATA_HOME
out=$(XDG_DATA_HOME=$data "$prefix/bin/veldrun" --help 2>&1) || fail "--help ended with $?"
for want in '--demo' "$own/veldrun.ini"; do
  grep -q -F -e "$want" <<<"$out" || fail "the launcher's --help does not mention '$want'"
done

# A veldrun.ini saved as UTF-8 gets a word on stderr on how to convert it,
# from the launcher and from tools/run-own.sh's check alike, also where its
# bytes happen to read as Shift-JIS too (kanto); Shift-JIS, plain ASCII and
# files that are neither get none. The program still runs.
mkdir "$work/inis"
cp "$src/settings/veldrun.ini.utf8" "$work/inis/utf8"
printf '[REGION]\r\n1=\xe9\x96\xa2\xe6\x9d\xb1\xe5\x9c\xb0\xe6\x96\xb9\r\n2=\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd\r\n' >"$work/inis/kanto"
iconv -f CP932 -t UTF-8 <"$work/inis/kanto" >/dev/null 2>&1 ||
  fail "the kanto file should read as Shift-JIS too"
cp "$src/settings/veldrun.ini" "$work/inis/sjis"
printf '[URL]\r\nurl=http://127.0.0.1:1/\r\n' >"$work/inis/ascii"
printf '[REGION]\r\n0=\xff\xfe\xfd\r\n' >"$work/inis/neither"
: >"$work/inis/empty"
for kind in utf8 kanto sjis ascii neither empty; do
  want=no
  case $kind in utf8 | kanto) want=yes ;; esac
  cp --remove-destination "$work/inis/$kind" "$own/veldrun.ini"
  env -u VELDRUN_PROGRAM_PATH VELDRUN_BACKEND=headless XDG_DATA_HOME="$data" \
    VELDRUN_SESSION_DIR="$work/session" VELDRUN_CLOCK="2024-06-01 12:00" \
    VELDRUN_HEADLESS_SNAPSHOT="$work/ini.png" "$prefix/bin/veldrun" \
    </dev/null 2>"$work/launcher.err" >/dev/null ||
    fail "with a $kind veldrun.ini the launcher ended with $?"
  (me=run-own && . "$src/tools/ini_check.sh" && check_ini "$work/inis/$kind") \
    2>"$work/run-own.err"
  for who in launcher run-own; do
    got=no
    grep -q -F "iconv -f UTF-8 -t CP932" "$work/$who.err" && got=yes
    [ "$got" = "$want" ] ||
      fail "$who with a $kind veldrun.ini: warning $got, not $want: $(cat "$work/$who.err")"
  done
  if [ "$want" = yes ]; then
    grep -q -F "veldrun: $own/veldrun.ini is UTF-8 text" "$work/launcher.err" ||
      fail "the launcher's warning does not name the file: $(cat "$work/launcher.err")"
    # Said again at the next start, until the file is converted.
    env -u VELDRUN_PROGRAM_PATH VELDRUN_BACKEND=headless XDG_DATA_HOME="$data" \
      VELDRUN_SESSION_DIR="$work/session" "$prefix/bin/veldrun" --version \
      </dev/null 2>"$work/again.err" >/dev/null
    grep -q -F "veldrun: $own/veldrun.ini is UTF-8 text" "$work/again.err" ||
      fail "the launcher's warning was not said at the next start: $(cat "$work/again.err")"
    # The command it gives converts the file to what the program reads.
    cmd=$(sed -n 's/^veldrun: convert it with: //p' "$work/launcher.err")
    (cd "$work" && eval "$cmd") || fail "the conversion it gives failed: $cmd"
    iconv -f CP932 -t UTF-8 <"$own/veldrun.ini" | cmp -s - "$work/inis/$kind" ||
      fail "the conversion it gives does not give the Shift-JIS text"
  fi
done
rm "$own/veldrun.ini"

# What is missing at start-up is said in words, and the program goes on
# where it can: with fonts that lack Japanese (a fontconfig setup holding
# only DejaVu) a line naming the font to install, and a first frame all the
# same; with no display named, one line naming DISPLAY and WAYLAND_DISPLAY
# and exit 1, from the program and from the launcher's --demo, which then
# starts no sample sites; with a session directory others may enter, a line
# saying the single-instance check is off.
# first_frame OUT.png [ENV=VALUE...]: the program's first frame, headless;
# its stderr in $work/err.
first_frame() {
  local shot=$1
  shift
  rm -f "$shot"
  env -u VELDRUN_PROGRAM_PATH VELDRUN_SESSION_DIR="$work/session" \
    VELDRUN_CLOCK="2024-06-01 12:00" "$@" VELDRUN_BACKEND=headless \
    VELDRUN_HEADLESS_SNAPSHOT="$shot" timeout 60 "$dir/veldrun" \
    </dev/null >/dev/null 2>"$work/err"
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
for start in "$dir/veldrun" "$prefix/bin/veldrun --demo"; do
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u VELDRUN_BACKEND \
    XDG_DATA_HOME="$work/nodisplay" timeout 30 $start </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = 1 ] || fail "'$start' with no display ended with $status"
  [ "$(cat "$work/err")" = "$line; start Veldrun in a desktop session or set one of them (for example DISPLAY=:0)" ] ||
    fail "'$start' with no display said: $(cat "$work/out" "$work/err")"
done
# A display named but not there: the one line names it.
n=4711
while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u VELDRUN_BACKEND -u XDG_RUNTIME_DIR DISPLAY=":$n" \
  timeout 30 "$dir/veldrun" </dev/null >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 1 ] && [ "$(wc -l <"$work/err")" = 1 ] &&
  grep -q "^veldrun: no display: could not open the X11 display DISPLAY=:$n " "$work/err" ||
  fail "with DISPLAY=:$n served by nothing: status $status, said: $(cat "$work/err")"
[ ! -e "$work/nodisplay/veldrun-demo/sample-sites.log" ] ||
  fail "the demo started its sample sites with no display"

# ---- A session directory others may enter -----------------------------------------
mkdir -m 755 "$work/open-session"
first_frame "$work/open.png" VELDRUN_SESSION_DIR="$work/open-session" ||
  fail "with an open session directory the program ended with $?"
grep -q "^veldrun: the single-instance check is off: $work/open-session cannot be used (its mode is 0755, not 0700)$" "$work/err" ||
  fail "the open session directory was not said: $(cat "$work/err")"
cmp -s "$work/open.png" "$work/ipa.png" || fail "with an open session directory the first frame differs"

if [ "$failures" -ne 0 ]; then
  keep=$build/test-output/install
  mkdir -p "$keep" && cp "$work"/*.png "$keep"/ 2>/dev/null
  echo "$failures failure(s); screens kept in $keep" >&2
  exit 1
fi
echo "the installed program runs"
