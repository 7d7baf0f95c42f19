# check_ini FILE: says on stderr how to convert a veldrun.ini that was saved
# as UTF-8. The program reads the file as Shift-JIS (code page 932), byte for
# byte, and would show its names garbled. A file with bytes past ASCII that
# is valid UTF-8 is taken for UTF-8 even where the same bytes also read as
# Shift-JIS ("関東地方" in UTF-8 does): Japanese text in Shift-JIS is almost
# never valid UTF-8. Plain ASCII and other files are left alone. Messages
# start with "$me: ". Sourced by tools/run-own.sh; the build writes it into
# the installed launcher.
check_ini() {
  [ -f "$1" ] && [ -r "$1" ] || return 0
  command -v iconv >/dev/null 2>&1 || return 0
  [ -n "$(LC_ALL=C tr -d '\000-\177' <"$1" | head -c 1)" ] || return 0
  iconv -f UTF-8 -t UTF-8 <"$1" >/dev/null 2>&1 || return 0
  echo "$me: $1 is UTF-8 text, but Veldrun reads it as Shift-JIS (code page 932): its Japanese names would show garbled" >&2
  echo "$me: convert it with: iconv -f UTF-8 -t CP932 '$1' > '$1.sjis' && mv '$1.sjis' '$1'" >&2
}
