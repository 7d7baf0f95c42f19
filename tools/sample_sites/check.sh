#!/usr/bin/env bash
# Starts the sample sites on a free port and asks for every route the
# program uses, as the program builds it from the base URL: statuses,
# content types, the pages' markers byte for byte, the images' formats and
# sizes; then the server's limits (404, 405, 431, silent connections) and
# its log; then stops it with SIGTERM and expects a clean exit.
#   check.sh PATH/TO/sample_sites
set -uo pipefail
server=$1
if ! command -v curl >/dev/null; then
  echo "FAIL: this check needs the curl command (Debian package curl)" >&2
  exit 1
fi
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A fixed clock: the observation is the five minutes it falls in.
. "$(dirname "$0")/start.sh"
VELDRUN_CLOCK="2024-06-01 12:07" start_sample_sites "$server" "$work/out" "$work/log"
pid=$sites_pid
if [ -z "$sites_url" ]; then
  echo "FAIL: no address line from the server (got '$(head -n 1 "$work/out")')" >&2
  cat "$work/log" >&2
  exit 1
fi
base=$sites_url port=$sites_port
echo "server at $base"

# get URL-TAIL STATUS TYPE: fetches base+tail into $work/body.
get() {
  local tail=$1 status=$2 type=$3 got
  got=$(curl -s -g -o "$work/body" -w '%{http_code} %{content_type}' \
    --max-time 20 "$base$tail") || {
    fail "$tail: curl could not fetch it"
    return 1
  }
  if [ "$got" != "$status $type" ]; then
    fail "$tail: got '$got', want '$status $type'"
    return 1
  fi
  return 0
}

magic() { head -c "$1" "$work/body" | od -An -tx1 | tr -d ' \n'; }
# Big-endian and little-endian 16/32-bit numbers at a byte offset.
be32() { od -An -tu1 -j "$1" -N 4 "$work/body" | awk '{print $1*16777216+$2*65536+$3*256+$4}'; }
le16() { od -An -tu1 -j "$1" -N 2 "$work/body" | awk '{print $1+$2*256}'; }

# image TAIL FORMAT [WIDTH HEIGHT]
image() {
  local tail=$1 format=$2 w=${3:-} h=${4:-}
  case $format in
    jpeg) get "$tail" 200 image/jpeg || return
          [ "$(magic 3)" = ffd8ff ] || fail "$tail: not a JPEG" ;;
    png) get "$tail" 200 image/png || return
         [ "$(magic 8)" = 89504e470d0a1a0a ] || fail "$tail: not a PNG"
         [ "$(be32 16)x$(be32 20)" = "${w}x${h}" ] || fail "$tail: PNG is $(be32 16)x$(be32 20), want ${w}x${h}" ;;
    gif) get "$tail" 200 image/gif || return
         [ "$(head -c 4 "$work/body")" = GIF8 ] || fail "$tail: not a GIF"
         [ "$(le16 6)x$(le16 8)" = "${w}x${h}" ] || fail "$tail: GIF is $(le16 6)x$(le16 8), want ${w}x${h}" ;;
  esac
}

# Region 0: the area images under their own names.
for area in tohoku-zen aomori iwate akita miyagi yamagata fukushima niigata; do
  image "$area.jpg" jpeg
done

# Region 1: a UTF-8 page per area (from 1) and product (1 to 4); the image
# path stands before the end of the time text; the base URL and the path
# join with two slashes.
for area in 1 2 3 4 5 6 7 8 9; do
  for type in 1 2 3 4; do
    tail="cgi-bin/image.cgi?area=$area&type=$type"
    get "$tail" 200 "text/html; charset=UTF-8" || continue
    path=$(grep -o '/wdata[^"]*' "$work/body" | head -n 1)
    time=$(grep -o '<font color="#0000FF"><b>[^<]*</b>' "$work/body" | head -n 1)
    [ "$time" = '<font color="#0000FF"><b>2024年06月01日 12時05分</b>' ] ||
      fail "$tail: time text '$time'"
    at_path=$(grep -b -o '/wdata' "$work/body" | head -n 1 | cut -d: -f1)
    at_end=$(grep -b -o '12時05分</b>' "$work/body" | head -n 1 | cut -d: -f1)
    [ -n "$path" ] && [ -n "$at_end" ] && [ "$at_path" -lt "$at_end" ] ||
      fail "$tail: no image path before the time's end"
    image "/${path#/}" png 600 450
  done
done
get "cgi-bin/image.cgi?area=10&type=1" 200 "text/html; charset=UTF-8" &&
  ! grep -q '/wdata' "$work/body" || fail "area 10 should name no image"
get "cgi-bin/image.cgi?area=0&type=3" 200 "text/html; charset=UTF-8" &&
  ! grep -q '<b>' "$work/body" || fail "area 0 should carry no time"
get "/wdata/kanto/rain/10_202406011205.png" 404 "text/html; charset=UTF-8"
get "/wdata/kanto/snow/01_202406011205.png" 404 "text/html; charset=UTF-8"

# Region 2: the page's headDate names the images.
if get "wdThunderOUT_N0.html" 200 "text/html; charset=UTF-8"; then
  date=$(grep -o -P '(?<=headDate\t= ")[^"]*(?=";)' "$work/body" | head -n 1)
  [ "$date" = 202406011205 ] || fail "headDate is '$date'"
  for n in 0 1 2 3 4 5; do
    image "Thunder_${date}_1_$n.png" png 480 400
  done
  get "Thunder_${date}_1_6.png" 404 "text/html; charset=UTF-8"
fi
get "Thunder__1_3.png" 404 "text/html; charset=UTF-8"

# Region 3: one image per product.
image C_JKYO00.gif gif 550 400
image JKYU00.gif gif 550 400

# Region 4: the Shift-JIS page with its marker, and the images with the
# program's time query.
if get "all/main.cgi" 200 "text/html; charset=Shift_JIS"; then
  marker=$'\x83\x66\x81\x5B\x83\x5E\x8D\x58\x90\x56\x8E\x9E\x8A\xD4\x81\x46'
  LC_ALL=C grep -q -F "${marker}2024/06/01 12:05</FONT>" "$work/body" ||
    fail "main.cgi: no Shift-JIS update time"
fi
for area in all_new f_o_new n_s_new k_m_new kago_new; do
  image "rai_image/$area.jpg?20240601120712" jpeg
done

# The root, unknown names, other methods, HEAD.
get "" 200 "text/html; charset=UTF-8"
get "nothing.jpg" 404 "text/html; charset=UTF-8"
get "all/other.cgi" 404 "text/html; charset=UTF-8"
got=$(curl -s -o /dev/null -w '%{http_code}' -X POST --data x "${base}JKYU00.gif")
[ "$got" = 405 ] || fail "POST gave $got, want 405"
got=$(curl -s -I "${base}JKYU00.gif" | tr -d '\r')
grep -q '^HTTP/1.1 200' <<<"$got" && grep -q '^Content-Type: image/gif' <<<"$got" &&
  grep -q '^Content-Length: [1-9]' <<<"$got" || fail "HEAD: '$got'"

# A request over 8 KiB is refused.
big=$(head -c 9000 /dev/zero | tr '\0' a)
got=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Big: $big" "${base}JKYU00.gif")
[ "$got" = 431 ] || fail "a 9000-byte header gave $got, want 431"

# A connection that sends nothing (as the connection manager's check does)
# neither stops the server nor holds up others.
exec 3<>"/dev/tcp/127.0.0.1/$port"
get "aomori.jpg" 200 image/jpeg
exec 3>&-
exec 3<>"/dev/tcp/127.0.0.1/$port"
exec 3>&-
get "aomori.jpg" 200 image/jpeg
size=$(stat -c %s "$work/body")

# Stop: SIGTERM ends it with status 0.
kill -TERM "$pid"
wait "$pid"
status=$?
pid=
[ "$status" = 0 ] || fail "the server ended with status $status after SIGTERM"

# One line a request: method, target as sent, status, body bytes.
grep -q -x "GET /aomori.jpg 200 $size" "$work/log" || fail "no log line for /aomori.jpg ($size bytes)"
grep -q -x "GET //wdata/kanto/rain/01_202406011205.png 200 [0-9]*" "$work/log" ||
  fail "no log line for the double-slash image path"
bad=$(grep -v -E -x '(GET|HEAD|POST|-) [^ ]+( [^ ]+)* [0-9]{3} [0-9]+' "$work/log")
[ -z "$bad" ] || fail "log lines out of format: $bad"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s); server log:" >&2
  tail -n 20 "$work/log" >&2
  exit 1
fi
echo "all routes answered as expected"
