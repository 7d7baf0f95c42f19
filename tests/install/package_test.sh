#!/usr/bin/env bash
# The Debian package: CPack makes veldrun_<version>_<arch>.deb from the
# build; it holds the install laid out under /usr, its Depends line names
# the packages of the libraries the binaries link (as dpkg-shlibdeps found
# them) and the fonts, and the program extracted from it (dpkg-deb -x into a
# temporary root) shows, through its launcher, the same first screen as the
# build's own program directory, also with --demo.
#   package_test.sh BUILD_DIR SOURCE_DIR CPACK VERSION
set -uo pipefail
build=$1 src=$2 cpack=$3 version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in dpkg-deb dpkg-shlibdeps dpkg objdump; do
  command -v "$tool" >/dev/null ||
    { echo "FAIL: needs $tool (tools/install-deps.sh installs it)" >&2; exit 1; }
done

arch=$(dpkg --print-architecture)
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" \
  >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack failed" >&2
  exit 1
fi
deb=$work/out/veldrun_${version}_$arch.deb
if [ ! -f "$deb" ]; then
  ls "$work/out" >&2
  echo "FAIL: no $(basename "$deb")" >&2
  exit 1
fi

# The contents: the program directory, the launcher, the desktop entry and
# the icons, all under /usr.
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for f in usr/bin/veldrun usr/lib/veldrun/veldrun usr/lib/veldrun/veldrun.ini \
  usr/lib/veldrun/sample_sites usr/share/applications/veldrun.desktop \
  usr/share/icons/hicolor/64x64/apps/veldrun.png \
  usr/share/icons/hicolor/32x32/apps/veldrun.png; do
  grep -q -x -F "./$f" "$work/contents" || fail "the package lacks /$f"
done
for name in han_ame han_kumo han_rai han_chubu han_kyusyu han_rairai; do
  grep -q -x -F "./usr/lib/veldrun/$name.gif" "$work/contents" ||
    fail "the package lacks the legend $name.gif"
done
outside=$(grep -v -e '^\./$' -e '^\./usr/' "$work/contents")
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"
grep -q -F './usr/local/' "$work/contents" && fail "the package installs to /usr/local"

# The Depends line: the package of every library the binaries link (found
# here the way the system finds them) is named, so is the font.
for want in Package:veldrun "Version:$version" "Architecture:$arch"; do
  field=${want%%:*}
  [ "$(dpkg-deb -f "$deb" "$field")" = "${want#*:}" ] ||
    fail "$field is '$(dpkg-deb -f "$deb" "$field")', not '${want#*:}'"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=" $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ') "
has() { [[ $names == *" $1 "* ]]; }
for bin in veldrun/veldrun tools/sample_sites/sample_sites; do
  for lib in $(objdump -p "$build/$bin" | awk '$1 == "NEEDED" {print $2}'); do
    path=$(ldd "$build/$bin" | awk -v l="$lib" '$1 == l && $3 ~ /^\// {print $3; exit}')
    [ -n "$path" ] || { fail "cannot find $lib of $bin"; continue; }
    # The library as its package lists it (/lib may be a link to /usr/lib).
    owner=
    for p in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
      owner=$(dpkg -S "$p" 2>/dev/null | head -n 1 | cut -d: -f1)
      [ -n "$owner" ] && break
    done
    [ -n "$owner" ] || { fail "no package owns $path"; continue; }
    has "$owner" || fail "Depends lacks $owner (for $lib of $bin)"
  done
done
for pkg in libsdl2-2.0-0 libcurl4 libpixman-1-0 libfreetype6 libfontconfig1 \
  libpng16-16 libjpeg62-turbo libgif7 fonts-ipafont-gothic; do
  has "$pkg" || fail "Depends lacks $pkg"
done

# Extracted into a root of its own: the desktop entry names the installed
# launcher, and the program runs from there.
root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
grep -q -x -F 'Exec=/usr/bin/veldrun' "$root/usr/share/applications/veldrun.desktop" ||
  fail "the desktop entry's Exec is not /usr/bin/veldrun"
out=$("$root/usr/bin/veldrun" --version 2>&1)
[ "$out" = "veldrun $version" ] || fail "the packaged launcher's --version said '$out'"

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
shot "$work/packaged.png" "$root/usr/bin/veldrun"
cmp -s "$work/built.png" "$work/packaged.png" ||
  fail "the packaged program's first screen differs from the build's"
# The demo runs the sample sites beside the program and stops them after.
shot "$work/demo.png" "$root/usr/bin/veldrun" --demo
cmp -s "$work/built.png" "$work/demo.png" ||
  fail "the packaged demo's first screen differs from the build's"
grep -q -F "veldrun: demo with the sample sites on http://127.0.0.1:" "$work/run.log" ||
  fail "the demo did not say where its sites were: $(cat "$work/run.log")"
if ps -eo args= | grep -q -x -F "$root/usr/lib/veldrun/sample_sites 0"; then
  fail "the demo's sample sites are still running"
fi
[ -x "$work/data/veldrun-demo/veldrun" ] && grep -q -a '^url=http://127.0.0.1:' \
  "$work/data/veldrun-demo/veldrun.ini" || fail "the demo's program directory is not laid out"

if [ "$failures" -ne 0 ]; then
  keep=$build/test-output/package
  mkdir -p "$keep" && cp "$work"/*.png "$deb" "$keep"/ 2>/dev/null
  echo "$failures failure(s); kept in $keep" >&2
  exit 1
fi
echo "the package installs and runs"
