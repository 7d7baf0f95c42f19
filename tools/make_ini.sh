#!/usr/bin/env bash
# Writes a settings file as the program reads it from its UTF-8 source:
# Shift-JIS (code page 932) bytes with CR LF line ends, as the device's own
# files are. Without arguments it writes settings/veldrun.ini, the file
# shipped beside the program, from settings/veldrun.ini.utf8.
#   tools/make_ini.sh [SOURCE.utf8 [OUTPUT.ini]]
# SOURCE may have LF or CR LF line ends; OUTPUT defaults to SOURCE without
# its .utf8 suffix (or with .ini added).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 2 ]; then
  echo "usage: tools/make_ini.sh [SOURCE.utf8 [OUTPUT.ini]]" >&2
  exit 2
fi
src=${1:-$root/settings/veldrun.ini.utf8}
if [ $# -ge 2 ]; then
  out=$2
elif [ $# -eq 1 ]; then
  case $src in
  *.utf8) out=${src%.utf8} ;;
  *) out=$src.ini ;;
  esac
else
  out=$root/settings/veldrun.ini
fi
if [ ! -f "$src" ]; then
  echo "make_ini: no file $src" >&2
  exit 1
fi
if ! iconv -f UTF-8 -t UTF-8 <"$src" >/dev/null 2>&1; then
  echo "make_ini: $src is not UTF-8 text" >&2
  exit 1
fi
if [ "$(readlink -f "$src")" = "$(readlink -f "$out" 2>/dev/null || echo "$out")" ]; then
  echo "make_ini: the output would overwrite its source $src" >&2
  exit 1
fi
tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
# CR LF whatever the source had; a character Shift-JIS lacks stops it.
if ! LC_ALL=C sed 's/\r$//; s/$/\r/' "$src" | iconv -f UTF-8 -t CP932 >"$tmp"; then
  echo "make_ini: $src has characters that Shift-JIS (code page 932) lacks" >&2
  exit 1
fi
chmod 644 "$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "make_ini: wrote $out"
