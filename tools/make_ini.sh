#!/usr/bin/env bash
# Writes settings/veldrun.ini, the settings file shipped beside the program,
# from its UTF-8 source settings/veldrun.ini.utf8: Shift-JIS (code page 932)
# bytes with CR LF line ends, as the device's own files are.
set -euo pipefail
cd "$(dirname "$0")/.."
src=settings/veldrun.ini.utf8
out=settings/veldrun.ini
if LC_ALL=C grep -q $'\r' "$src"; then
  echo "make_ini: $src must have LF line ends" >&2
  exit 1
fi
tmp=$out.tmp
trap 'rm -f "$tmp"' EXIT
LC_ALL=C sed 's/$/\r/' "$src" | iconv -f UTF-8 -t CP932 > "$tmp"
mv "$tmp" "$out"
echo "make_ini: wrote $out"
