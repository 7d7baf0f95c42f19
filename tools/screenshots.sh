#!/usr/bin/env bash
# Draws the README's screenshots (docs/screenshots/) afresh: the program on
# the headless backend against the sample sites, at a fixed clock, so that
# the same tree always gives the same pictures.
#   tools/screenshots.sh
#       builds build/release's generator and writes docs/screenshots/,
#       replacing only the files whose pixels changed
#   tools/screenshots.sh --check SCREENSHOTS SAMPLE_SITES PNG_COMPARE OUT_DIR
#       (the test) draws them into OUT_DIR/screenshots/ and fails with a
#       line naming each committed screenshot that differs
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
committed=$src/docs/screenshots

if [ "${1:-}" = --check ]; then
  [ $# = 5 ] || { echo "usage: $0 --check SCREENSHOTS SAMPLE_SITES PNG_COMPARE OUT_DIR" >&2; exit 2; }
  check=1 generator=$2 sites=$3 compare=$4 dest=$5/screenshots
else
  [ $# = 0 ] || { echo "usage: $0 [--check ...]" >&2; exit 2; }
  build=$src/build/release
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j5 --target screenshots sample_sites png_compare
  check=0 generator=$build/tests/screenshots compare=$build/tests/demo/png_compare
  sites=$build/tools/sample_sites/sample_sites dest=
fi

# What a developer may have exported to try the program is not ours.
for v in $(compgen -e VELDRUN_ || true); do unset "$v"; done
# The program's clock and the sample sites': they publish the observation
# the program asks for at that time.
clock="2026-12-22 06:51"

work=$(mktemp -d "${TMPDIR:-/tmp}/veldrun-screenshots.XXXXXX")
sites_pid=
cleanup() {
  if [ -n "$sites_pid" ]; then
    kill "$sites_pid" 2>/dev/null || true
    wait "$sites_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

. "$src/tools/sample_sites/start.sh"
VELDRUN_CLOCK=$clock start_sample_sites "$sites" "$work/sites.out" "$work/sites.log" ||
  { echo "screenshots: the sample sites did not start: $(cat "$work/sites.log")" >&2; exit 1; }
url=$sites_url

# Drawn aside first: a committed file whose pixels are the same keeps its
# bytes.
[ "$check" = 1 ] || dest=$work/drawn
[ "$check" = 0 ] || rm -rf "$dest"
mkdir -p "$dest"
if ! "$generator" "$url" "$clock" "$dest" >"$work/generator.log" 2>&1; then
  cat "$work/generator.log" >&2
  echo "screenshots: the program did not show every screen" >&2
  exit 1
fi
if [ "$check" = 0 ]; then
  mkdir -p "$committed"
  changed=0
  for made in "$dest"/*.png; do
    name=${made##*/}
    if [ -e "$committed/$name" ] && "$compare" "$committed/$name" "$made" >/dev/null 2>&1; then
      continue
    fi
    cp "$made" "$committed/$name"
    echo "screenshots: drew docs/screenshots/$name afresh"
    changed=$((changed + 1))
  done
  echo "screenshots: $changed of $(ls "$dest"/*.png | wc -l) pictures in docs/screenshots/ changed"
  exit 0
fi

failed=0
for made in "$dest"/*.png; do
  name=${made##*/}
  if [ ! -e "$committed/$name" ]; then
    echo "screenshots: docs/screenshots/$name is missing; tools/screenshots.sh draws it" >&2
    failed=1
  elif ! result=$("$compare" "$committed/$name" "$made" 2>&1); then
    echo "screenshots: docs/screenshots/$name differs from what the program shows now ($result); tools/screenshots.sh draws it afresh (the new one: $made)" >&2
    failed=1
  fi
done
for old in "$committed"/*.png; do
  [ -e "$dest/${old##*/}" ] ||
    { echo "screenshots: docs/screenshots/${old##*/} is no longer drawn" >&2; failed=1; }
done
[ "$failed" = 0 ] && echo "screenshots: docs/screenshots/ is what the program shows"
exit "$failed"
