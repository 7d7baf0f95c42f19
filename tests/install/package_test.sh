#!/usr/bin/env bash
# The Debian package, made as a packager makes it: `dpkg-buildpackage -us
# -uc -b` in clean copies of the sources in two different directories.
#  - The two builds give the same bytes, the first running the unit and
#    headless tests (its log shows them pass), the second with nocheck.
#  - lintian finds no error and no warning; the desktop entry, the AppStream
#    metainfo and the manual page pass their own checkers.
#  - The binaries are stripped (the -dbgsym package has their symbols) and
#    hardened; Depends names the font and the libraries' packages.
#  - One version: the package's, --version's, the metainfo's, the manual
#    page's and the About box's.
#  - Installed with dpkg (into a root of its own, or into the machine itself
#    when CI=true and root), the program shows the build's first screen,
#    also with --demo; the settings are a conffile: an edit survives a
#    reinstall and reaches a user's program directory.
#  - A product pressed on the real window (Xvfb): this build names no site,
#    so the box is the one for a site that cannot be reached, and one line
#    on stderr says the build names no site.
#    README.Debian tells what such a build does.
#  - As a user whose data directory is on a noexec mount, the demo runs;
#    after removal nothing executable of it is left there.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
build=$1 src=$2 version=$3
work=$(mktemp -d)
mounted= app_pid= xvfb_pid=
# Ends one of our processes: TERM, a bounded wait, then KILL.
stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
cleanup() {
  stop "$app_pid"
  stop "$xvfb_pid"
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in dpkg-buildpackage dh lintian desktop-file-validate appstreamcli man \
  dpkg-deb readelf Xvfb xdotool import; do
  command -v "$tool" >/dev/null ||
    { echo "FAIL: needs $tool (tools/install-deps.sh installs it)" >&2; exit 1; }
done
arch=$(dpkg --print-architecture)

# A clean copy of the sources: what git tracks and what it would add, or
# everything but the build trees where there is no git.
copy_sources() {
  mkdir -p "$1"
  if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$src" && git ls-files -co --exclude-standard -z |
      tar --null -T - -cf -) | tar -xf - -C "$1"
  else
    (cd "$src" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$1"
  fi
}
# build_in DIR [fresh]: builds the package from a copy in DIR/veldrun (with
# fresh: every file dated now, as a fresh clone has it, and without the
# tests, DEB_BUILD_OPTIONS=nocheck); the outputs land in DIR.
build_in() {
  local options=parallel=5
  copy_sources "$1/veldrun"
  if [ "${2:-}" = fresh ]; then
    find "$1/veldrun" -exec touch -h {} +
    options="$options nocheck"
  fi
  if ! (cd "$1/veldrun" && DEB_BUILD_OPTIONS=$options dpkg-buildpackage -us -uc -b) \
    >"$1/build.log" 2>&1; then
    tail -n 40 "$1/build.log" >&2
    echo "FAIL: dpkg-buildpackage in $1 failed" >&2
    exit 1
  fi
}
first=$work/one
second=$work/second-build/elsewhere
build_in "$first"
build_in "$second" fresh

deb=$first/veldrun_${version}_$arch.deb
dbg=$first/veldrun-dbgsym_${version}_$arch.deb
changes=$first/veldrun_${version}_$arch.changes
for f in "$deb" "$dbg" "$changes"; do
  [ -f "$f" ] || { ls "$first" >&2; echo "FAIL: no $(basename "$f")" >&2; exit 1; }
done

# ---- The tests in the build ----------------------------------------------------
# ctest's summary in the first build's log; the second (nocheck) ran none.
ran=$(grep -E '^100% tests passed, 0 tests failed out of [0-9]+$' "$first/build.log")
if [ -n "$ran" ] && [ "${ran##* }" -gt 0 ]; then
  echo "the package build's tests: $ran"
else
  fail "the package build's log shows no passing test run: $(grep -E 'tests passed|tests failed|dh_auto_test' "$first/build.log")"
fi
grep -q -E 'tests passed|tests failed' "$second/build.log" &&
  fail "the build with DEB_BUILD_OPTIONS=nocheck ran the tests"

# ---- The same bytes -----------------------------------------------------------
for f in "$deb" "$dbg"; do
  name=$(basename "$f")
  one=$(sha256sum <"$f" | cut -d' ' -f1)
  two=$(sha256sum <"$second/$name" | cut -d' ' -f1)
  echo "sha256 $name: $one (in $first), $two (in $second)"
  [ "$one" = "$two" ] || fail "two builds of the same sources give different $name"
done

# ---- Debian's checks ----------------------------------------------------------
lintian -I -E --pedantic --tag-display-limit 0 "$changes" >"$work/lintian.log" 2>&1
echo "lintian:"
grep -E '^[EWIPXCON]: ' "$work/lintian.log"
if grep -q -E '^[EW]: ' "$work/lintian.log"; then
  fail "lintian reports errors or warnings"
fi
# What may remain, each for its reason: executable-in-usr-lib is an
# experimental tag for FHS 3.0's /usr/libexec; Debian's policy (4.6) still
# has a package's private programs in /usr/lib/<package>, where the
# program and the sample sites are. spelling-error-in-binary reads words
# out of every run of letters in the machine code (such as "wtH"), so for
# the compiled programs it is no finding about their texts.
unexpected=$(grep -E '^[IPX]: ' "$work/lintian.log" |
  grep -v -E '^X: veldrun: executable-in-usr-lib \[usr/lib/veldrun/(veldrun|sample_sites)\]$' |
  grep -v -E '^I: veldrun: spelling-error-in-binary [A-Za-z]+ [A-Za-z]+ \[usr/lib/veldrun/(veldrun|sample_sites)\]$')
[ -z "$unexpected" ] || fail "lintian has new notes: $unexpected"

root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
entry=$root/usr/share/applications/veldrun.desktop
out=$(desktop-file-validate "$entry" 2>&1)
status=$?
[ "$status" = 0 ] && [ -z "$out" ] ||
  fail "desktop-file-validate ended with $status: $out"
metainfo=$root/usr/share/metainfo/io.github.veldrun.veldrun.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
  fail "appstreamcli validate: $(cat "$work/appstream.log")"
appstreamcli validate-tree --no-net "$root" >"$work/appstream.log" 2>&1 ||
  fail "appstreamcli validate-tree: $(cat "$work/appstream.log")"
page=$root/usr/share/man/man1/veldrun.1.gz
# Under a UTF-8 locale and under plain C (ASCII) alike.
for locale in C.UTF-8 C; do
  out=$(LC_ALL=$locale MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -f "$page" ] && [ -z "$out" ] || fail "man --warnings on veldrun(1) under $locale: $out"
done

# ---- What the package holds ---------------------------------------------------
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for f in usr/bin/veldrun usr/lib/veldrun/veldrun usr/lib/veldrun/sample_sites \
  etc/veldrun/veldrun.ini usr/share/applications/veldrun.desktop \
  usr/share/metainfo/io.github.veldrun.veldrun.metainfo.xml \
  usr/share/man/man1/veldrun.1.gz usr/share/doc/veldrun/copyright \
  usr/share/doc/veldrun/README.Debian; do
  grep -q -x -F "./$f" "$work/contents" || fail "the package lacks /$f"
done
for size in 16 32 48 64 128 256; do
  grep -q -x -F "./usr/share/icons/hicolor/${size}x$size/apps/veldrun.png" "$work/contents" ||
    fail "the package lacks the ${size}x$size icon"
done
grep -q -x -F "./usr/share/icons/hicolor/scalable/apps/veldrun.svg" "$work/contents" ||
  fail "the package lacks the scalable icon"
for name in han_ame han_kumo han_rai han_chubu han_kyusyu han_rairai; do
  grep -q -x -F "./usr/share/veldrun/$name.gif" "$work/contents" ||
    fail "the package lacks the legend $name.gif"
done
outside=$(grep -v -e '^\./$' -e '^\./usr/' -e '^\./etc/$' -e '^\./etc/veldrun/' "$work/contents")
[ -z "$outside" ] || fail "the package installs outside /usr and /etc/veldrun: $outside"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)" = /etc/veldrun/veldrun.ini ] ||
  fail "the conffiles are not /etc/veldrun/veldrun.ini alone"

# Stripped and hardened; the symbols are in the -dbgsym package.
dpkg-deb -x "$dbg" "$work/dbgsym"
for bin in veldrun sample_sites; do
  f=$root/usr/lib/veldrun/$bin
  sections=$(readelf -S -W "$f")
  grep -q -E '\.symtab|\.debug_info' <<<"$sections" && fail "$bin is not stripped"
  id=$(readelf -n "$f" | awk '/Build ID:/ {print $3}')
  [ -f "$work/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
    fail "the -dbgsym package lacks $bin's symbols (build id $id)"
  header=$(readelf -h "$f") segments=$(readelf -l -W "$f") dynamic=$(readelf -d -W "$f")
  symbols=$(readelf --dyn-syms -W "$f")
  grep -q 'Type: *DYN' <<<"$header" || fail "$bin is not position-independent"
  grep -q GNU_RELRO <<<"$segments" || fail "$bin has no RELRO"
  grep -q -E 'BIND_NOW|FLAGS.*\bNOW\b' <<<"$dynamic" || fail "$bin is not bound now"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$bin has no stack protector"
  grep -q -E '__[a-z_]+_chk@' <<<"$symbols" || fail "$bin calls no fortified functions"
done

# The Depends line: the package of every library the programs link (found
# here the way the system finds them) is named, so is the font.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=" $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ') "
has() { [[ $names == *" $1 "* ]]; }
for bin in "$root/usr/lib/veldrun/veldrun" "$root/usr/lib/veldrun/sample_sites"; do
  for lib in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldd "$bin" | awk -v l="$lib" '$1 == l && $3 ~ /^\// {print $3; exit}')
    [ -n "$path" ] || { fail "cannot find $lib of $bin"; continue; }
    # The library as its package lists it (/lib may be a link to /usr/lib).
    owner=
    for p in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
      owner=$(dpkg -S "$p" 2>/dev/null | head -n 1 | cut -d: -f1)
      [ -n "$owner" ] && break
    done
    [ -n "$owner" ] || { fail "no package owns $path"; continue; }
    has "$owner" || fail "Depends lacks $owner (for $lib of $(basename "$bin"))"
  done
done
has fonts-ipafont-gothic || fail "Depends lacks fonts-ipafont-gothic"
# libcurl is loaded at the first request, not linked: not among the above.
has libcurl4 || fail "Depends lacks libcurl4"

# One version everywhere.
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
  fail "the package's version is $(dpkg-deb -f "$deb" Version), not $version"
out=$("$root/usr/bin/veldrun" --version 2>&1)
[ "$out" = "veldrun $version" ] || fail "--version said '$out'"
grep -q -F "<release version=\"$version\"" "$metainfo" ||
  fail "the metainfo's release is not $version"
grep -q "^\.TH VELDRUN 1 .*\"Veldrun $version\"" <<<"$(zcat "$page")" ||
  fail "the manual page is not of version $version"
grep -q -F "バージョン $version\"" "$src/res/veldrun.rc" ||
  fail "the About box does not say バージョン $version"

# ---- Installed ----------------------------------------------------------------
# In CI (a disposable machine, as root) the package goes into the machine
# itself and apt removes it; elsewhere dpkg installs it into a root of its
# own with a database of its own, which takes no root.
if [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ]; then
  inst=
  dpkg_() { dpkg "$@"; }
  # As the README says: apt installs the file, apt removes the package.
  first_install() { DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb"; }
  remove() { DEBIAN_FRONTEND=noninteractive apt-get remove -y -q veldrun; }
  echo "installing into this machine (CI)"
else
  inst=$work/inst
  mkdir -p "$inst/var/lib/dpkg/updates" "$inst/var/lib/dpkg/info"
  : >"$inst/var/lib/dpkg/status"
  dpkg_() {
    local fake=
    [ "$(id -u)" = 0 ] || fake=fakeroot
    $fake dpkg --force-not-root --force-depends --instdir="$inst" \
      --admindir="$inst/var/lib/dpkg" "$@"
  }
  first_install() { dpkg_ -i "$deb"; }
  remove() { dpkg_ -r veldrun; }
fi
first_install </dev/null >"$work/dpkg.log" 2>&1 || fail "the install: $(cat "$work/dpkg.log")"

mkdir -m 700 "$work/session"
shot() {
  local png=$1
  shift
  env -u VELDRUN_PROGRAM_PATH VELDRUN_BACKEND=headless \
    VELDRUN_SESSION_DIR="$work/session" VELDRUN_CLOCK="2024-06-01 12:00" \
    XDG_DATA_HOME="$work/data" VELDRUN_HEADLESS_SNAPSHOT="$png" \
    timeout 60 "$@" </dev/null 2>>"$work/run.log"
  local status=$?
  [ "$status" = 0 ] || fail "$* ended with status $status: $(cat "$work/run.log")"
  [ -s "$png" ] || fail "$* saved no screen"
}
shot "$work/built.png" "$build/veldrun/veldrun"
shot "$work/installed.png" "$inst/usr/bin/veldrun"
cmp -s "$work/built.png" "$work/installed.png" ||
  fail "the installed program's first screen differs from the build's"
[ "$(readlink "$work/data/veldrun/veldrun.ini")" = "$inst/etc/veldrun/veldrun.ini" ] ||
  fail "the user's veldrun.ini is not a link to the conffile"
shot "$work/demo.png" "$inst/usr/bin/veldrun" --demo
cmp -s "$work/built.png" "$work/demo.png" ||
  fail "the installed demo's first screen differs from the build's"
grep -q -F "veldrun: demo with the sample sites on http://127.0.0.1:" "$work/run.log" ||
  fail "the demo did not say where its sites were: $(cat "$work/run.log")"
if ps -eo args= | grep -q -x -F "$inst/usr/lib/veldrun/sample_sites 0"; then
  fail "the demo's sample sites are still running"
fi

# ---- A build without site addresses: a product pressed -------------------------
# The package built here names no site. The installed program on the real
# window (Xvfb; it takes no script) is given a tap on the fourth region and
# one on its second product: the box it shows is, pixel for pixel, the box
# the build's program shows for a refused connection (ダイアルアップに失敗しました。),
# and stderr says once that the build names no site.
png_pixel=$build/tests/window/png_pixel png_compare=$build/tests/demo/png_compare
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp -noreset \
  3>"$work/xvfb.display" 2>"$work/xvfb.log" &
xvfb_pid=$!
display=
for _ in $(seq 1 300); do
  display=$(head -n 1 "$work/xvfb.display" 2>/dev/null)
  [[ $display =~ ^[0-9]+$ ]] && [ "$(wc -l <"$work/xvfb.display")" -ge 1 ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
# press_product LOG SHOT COMMAND...: runs COMMAND on the X server, taps
# region 3's row and its second product, saves the screen as SHOT once the
# box's ok shows in the navigation bar and ends the program.
press_product() {
  local log=$1 shot=$2 wid= shown=
  shift 2
  env -u VELDRUN_BACKEND -u VELDRUN_PROGRAM_PATH -u VELDRUN_SCALE -u WAYLAND_DISPLAY \
    DISPLAY=":$display" SDL_VIDEODRIVER=x11 VELDRUN_SESSION_DIR="$work/session" \
    VELDRUN_CLOCK="2024-06-01 12:00" XDG_DATA_HOME="$work/data" \
    "$@" </dev/null >/dev/null 2>"$log" &
  app_pid=$!
  for _ in $(seq 1 300); do
    wid=$(DISPLAY=":$display" xdotool search --onlyvisible --name '^Veldrun$' 2>/dev/null | head -n 1)
    [ -n "$wid" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$wid" ]; then
    fail "$* showed no window: $(cat "$log")"
  else
    sleep 0.5 # the list drawn and taking taps
    DISPLAY=":$display" xdotool mousemove --window "$wid" 60 230 click 1
    sleep 0.5
    DISPLAY=":$display" xdotool mousemove --window "$wid" 180 540 click 1
    for _ in $(seq 1 300); do
      if DISPLAY=":$display" timeout 20 import -window "$wid" "$shot" 2>/dev/null &&
        "$png_pixel" "$shot" 420,12=2E4E8A >/dev/null; then
        shown=1
        break
      fi
      kill -0 "$app_pid" 2>/dev/null || break
      sleep 0.2
    done
    # Once more, the box drawn whole.
    sleep 0.5
    DISPLAY=":$display" timeout 20 import -window "$wid" "$shot" 2>/dev/null
    [ -n "$shown" ] || fail "$* showed no box after a product was pressed: $(cat "$log")"
  fi
  stop "$app_pid"
  app_pid=
}
if [ -z "$display" ]; then
  fail "Xvfb did not start: $(cat "$work/xvfb.log")"
else
  refused=$work/refused
  mkdir "$refused"
  cp "$build/veldrun/veldrun" "$src"/view/legends/*.gif "$refused"/
  { cat "$src/settings/veldrun.ini"; printf '[URL]\r\nurl=http://127.0.0.1:1/\r\n'; } \
    >"$refused/veldrun.ini"
  press_product "$work/refused.log" "$work/refused-box.png" "$refused/veldrun"
  press_product "$work/nosite.log" "$work/nosite-box.png" "$inst/usr/bin/veldrun"
  "$png_compare" "$work/refused-box.png" "$work/nosite-box.png" >"$work/compare.log" 2>&1 ||
    fail "the installed program's box for a build without sites is not ダイアルアップに失敗しました。 as the build's program shows it: $(cat "$work/compare.log")"
  said=$(grep -c -F 'this build names no site for region ' "$work/nosite.log")
  [ "$said" = 1 ] ||
    fail "stderr named the missing site $said times, not once: $(cat "$work/nosite.log")"
fi
stop "$xvfb_pid"
xvfb_pid=

# The administrator's edit (here: only the first region left) survives a
# reinstall and is what the user's program shows.
conf=$inst/etc/veldrun/veldrun.ini
printf '[REGION]\r\n1=\x93\x8c\x96\x6b\x92\x6e\x95\xfb\r\n' >"$conf"
cp "$conf" "$work/edited.ini"
dpkg_ -i "$deb" </dev/null >"$work/dpkg.log" 2>&1 || fail "dpkg -i again: $(cat "$work/dpkg.log")"
cmp -s "$conf" "$work/edited.ini" || fail "the reinstall put back the shipped veldrun.ini"
mkdir "$work/edited"
cp "$work/edited.ini" "$work/edited/veldrun.ini"
shot "$work/edited.png" env VELDRUN_PROGRAM_PATH="$work/edited/veldrun" \
  "$inst/usr/lib/veldrun/veldrun"
shot "$work/user.png" "$inst/usr/bin/veldrun"
cmp -s "$work/edited.png" "$work/user.png" && ! cmp -s "$work/edited.png" "$work/built.png" ||
  fail "the user's program does not show the administrator's edit"

# A user (nobody) whose data directory is a noexec mount: the demo runs, and
# after removal nothing executable is left there. This needs root (to mount
# and to change user).
home=$work/home
if [ "$(id -u)" != 0 ]; then
  echo "skipped the noexec home: needs root to mount it and to run as nobody"
  remove >"$work/remove.log" 2>&1 || fail "removal: $(cat "$work/remove.log")"
elif ! id nobody >/dev/null 2>&1 || ! command -v runuser >/dev/null; then
  echo "skipped the noexec home: no user nobody to run as"
  remove >"$work/remove.log" 2>&1 || fail "removal: $(cat "$work/remove.log")"
elif ! mkdir "$home" || ! mount -t tmpfs -o noexec,nosuid,nodev,size=16m,mode=755 tmpfs "$home"; then
  echo "skipped the noexec home: cannot mount a tmpfs here"
  remove >"$work/remove.log" 2>&1 || fail "removal: $(cat "$work/remove.log")"
else
  mounted=$home
  chmod 755 "$work"
  [ -n "$inst" ] && chmod -R a+rX "$inst"
  chown nobody "$home"
  mkdir -m 700 "$work/nobody-session"
  chown nobody "$work/nobody-session"
  # The mount refuses to run programs: a copied program would fail here.
  cp /bin/true "$home/probe" && chown nobody "$home/probe"
  if runuser -u nobody -- "$home/probe" 2>/dev/null; then
    fail "the tmpfs runs programs despite noexec"
  fi
  rm -f "$home/probe"
  runuser -u nobody -- env -u VELDRUN_PROGRAM_PATH HOME="$home" XDG_DATA_HOME="$home" \
    VELDRUN_BACKEND=headless VELDRUN_SESSION_DIR="$work/nobody-session" \
    VELDRUN_CLOCK="2024-06-01 12:00" VELDRUN_HEADLESS_SNAPSHOT="$home/demo.png" \
    timeout 60 "$inst/usr/bin/veldrun" --demo </dev/null >/dev/null 2>"$work/nobody.log" ||
    fail "the demo as nobody with a noexec home ended with $?: $(cat "$work/nobody.log")"
  # Its first screen shows the administrator's settings.
  cmp -s "$home/demo.png" "$work/edited.png" ||
    fail "the demo as nobody with a noexec home did not show its first screen"
  grep -q -F "veldrun: demo with the sample sites on http://127.0.0.1:" "$work/nobody.log" ||
    fail "the demo as nobody did not start its sample sites: $(cat "$work/nobody.log")"
  grep -q "^url=http://127.0.0.1:" <(tr -d '\r' <"$home/veldrun-demo/veldrun.ini") ||
    fail "the demo's settings do not name the sample sites"
  remove >"$work/remove.log" 2>&1 || fail "removal: $(cat "$work/remove.log")"
  left=$(find "$home" -type f -perm /111 -print; find "$home" -type l -exec test -x {} \; -print)
  [ -z "$left" ] || fail "executable files left in the home after removal: $left"
fi
[ ! -e "$inst/usr/lib/veldrun/veldrun" ] || fail "the removal left the program"
[ -f "$conf" ] || fail "the removal (not a purge) took the edited conffile"
if [ -z "$inst" ]; then
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q veldrun >"$work/purge.log" 2>&1 ||
    fail "apt-get purge veldrun: $(cat "$work/purge.log")"
  [ ! -e /etc/veldrun ] || fail "the purge left /etc/veldrun"
fi

if [ "$failures" -ne 0 ]; then
  keep=$build/test-output/package
  mkdir -p "$keep" && cp "$work"/*.png "$work"/*.log "$deb" "$keep"/ 2>/dev/null
  cp "$first/build.log" "$keep/" 2>/dev/null
  echo "$failures failure(s); kept in $keep" >&2
  exit 1
fi
echo "the package builds reproducibly, passes Debian's checks, installs and runs"
