#!/usr/bin/env bash
# Starts the sample sites on a free port and asks for every request the
# program makes of every row, product and area of the region catalogue
# (site_requests, which fails naming a row the sites do not serve), as the
# program sends it: statuses, content types, the images' formats and sizes;
# then the pages' markers byte for byte, the server's limits (404, 405, 431,
# silent connections) and its log; then stops it with SIGTERM and expects a
# clean exit.
#   check.sh PATH/TO/sample_sites PATH/TO/site_requests
set -uo pipefail
server=$1 requests=$2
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
export VELDRUN_CLOCK="2024-06-01 12:07"
if ! "$requests" >"$work/table" 2>"$work/table.err"; then
  cat "$work/table.err" >&2
  fail "the sample sites do not serve every row of the region catalogue"
fi
. "$(dirname "$0")/start.sh"
start_sample_sites "$server" "$work/out" "$work/log"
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

# page_of R / image_of R: the first page and the first image the program
# asks region R's site for (from "/", as sent).
page_of() { grep -m 1 "^request $1 " "$work/table" | cut -d' ' -f6; }
image_of() {
  awk -v r="$1" '$1 == "request" && $2 == r { k = $3 " " $4; if (seen && k != key) exit;
    seen = 1; key = k; last = $6 } END { print last }' "$work/table"
}

# Every request of the catalogue over HTTP, answered as in the table; the
# last request of a product and area is its map, in its site's format.
declare -A site_type site_size
while read -r _ region type w h _; do
  site_type[$region]=$type site_size[$region]="$w $h"
done < <(grep '^site ' "$work/table")
mapfile -t lines < <(grep '^request ' "$work/table")
for ((i = 0; i < ${#lines[@]}; i++)); do
  read -r _ region slot area _ target status <<<"${lines[i]}"
  read -r _ r2 s2 a2 _ <<<"${lines[i + 1]:-x}"
  if [ "$region $slot $area" = "$r2 $s2 $a2" ]; then
    # A page, in its site's character set.
    got=$(curl -s -g -o "$work/body" -w '%{http_code} %{content_type}' \
      --max-time 20 "$base${target#/}")
    [[ $got == "$status text/html; charset="* ]] ||
      fail "$target (catalogue row $region, product slot $slot, area $area): got '$got', want a $status page"
  else
    case ${site_type[$region]} in
    image/jpeg) image "${target#/}" jpeg ;;
    image/png) image "${target#/}" png ${site_size[$region]} ;;
    image/gif) image "${target#/}" gif ${site_size[$region]} ;;
    esac
  fi
done
[ "${#lines[@]}" -gt 0 ] || fail "no requests in the catalogue's table"

# Region 1: a UTF-8 page per area and product; the image path stands before
# the end of the time text.
if get "$(page_of 1 | cut -c2-)" 200 "text/html; charset=UTF-8"; then
  time=$(grep -o '<font color="#0000FF"><b>[^<]*</b>' "$work/body" | head -n 1)
  [ "$time" = '<font color="#0000FF"><b>2024年06月01日 12時05分</b>' ] ||
    fail "region 1's page: time text '$time'"
  at_path=$(grep -b -o '/wdata' "$work/body" | head -n 1 | cut -d: -f1)
  at_end=$(grep -b -o '12時05分</b>' "$work/body" | head -n 1 | cut -d: -f1)
  [ -n "$at_path" ] && [ -n "$at_end" ] && [ "$at_path" -lt "$at_end" ] ||
    fail "region 1's page: no image path before the time's end"
fi
# A page for an area or product the site does not have names no image and
# carries no time.
page1=$(page_of 1 | cut -c2-)
get "${page1%%\?*}?area=10&type=1" 200 "text/html; charset=UTF-8" &&
  ! grep -q '/wdata' "$work/body" || fail "area 10 should name no image"
get "${page1%%\?*}?area=0&type=3" 200 "text/html; charset=UTF-8" &&
  ! grep -q '<b>' "$work/body" || fail "area 0 should carry no time"
get "/wdata/kanto/rain/10_202406011205.png" 404 "text/html; charset=UTF-8"
get "/wdata/kanto/snow/01_202406011205.png" 404 "text/html; charset=UTF-8"

# Region 2: the page's headDate names the images; without the time a name
# is not found.
if get "$(page_of 2 | cut -c2-)" 200 "text/html; charset=UTF-8"; then
  date=$(grep -o -P '(?<=headDate\t= ")[^"]*(?=";)' "$work/body" | head -n 1)
  [ "$date" = 202406011205 ] || fail "headDate is '$date'"
  image2=$(image_of 2)
  get "$(cut -c2- <<<"${image2/$date/}")" 404 "text/html; charset=UTF-8"
fi

# Region 4: the Shift-JIS page with its marker.
if get "$(page_of 4 | cut -c2-)" 200 "text/html; charset=Shift_JIS"; then
  marker=$'\x83\x66\x81\x5B\x83\x5E\x8D\x58\x90\x56\x8E\x9E\x8A\xD4\x81\x46'
  LC_ALL=C grep -q -F "${marker}2024/06/01 12:05</FONT>" "$work/body" ||
    fail "region 4's page: no Shift-JIS update time"
fi

# The root, unknown names, other methods, HEAD; for the limits below a GIF
# map of the table.
gif=$(grep -m 1 -E "^site [0-9]+ image/gif " "$work/table" | cut -d' ' -f2)
gif=$(image_of "$gif" | cut -c2-)
get "" 200 "text/html; charset=UTF-8"
get "nothing.jpg" 404 "text/html; charset=UTF-8"
get "all/other.cgi" 404 "text/html; charset=UTF-8"
got=$(curl -s -o /dev/null -w '%{http_code}' -X POST --data x "${base}$gif")
[ "$got" = 405 ] || fail "POST gave $got, want 405"
got=$(curl -s -I "${base}$gif" | tr -d '\r')
grep -q '^HTTP/1.1 200' <<<"$got" && grep -q '^Content-Type: image/gif' <<<"$got" &&
  grep -q '^Content-Length: [1-9]' <<<"$got" || fail "HEAD: '$got'"

# A request over 8 KiB is refused.
big=$(head -c 9000 /dev/zero | tr '\0' a)
got=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Big: $big" "${base}$gif")
[ "$got" = 431 ] || fail "a 9000-byte header gave $got, want 431"

# A connection that sends nothing (as the connection manager's check does)
# neither stops the server nor holds up others.
exec 3<>"/dev/tcp/127.0.0.1/$port"
get "$gif" 200 image/gif
exec 3>&-
exec 3<>"/dev/tcp/127.0.0.1/$port"
exec 3>&-
get "$gif" 200 image/gif
size=$(stat -c %s "$work/body")

# Stop: SIGTERM ends it with status 0.
kill -TERM "$pid"
wait "$pid"
status=$?
pid=
[ "$status" = 0 ] || fail "the server ended with status $status after SIGTERM"

# One line a request: method, target as sent, status, body bytes.
grep -q -x "GET /$gif 200 $size" "$work/log" || fail "no log line for /$gif ($size bytes)"
# A target as sent: a base URL and a name that join with two slashes.
double=$(grep -m 1 -o ' GET //[^ ]*' "$work/table" | cut -d' ' -f3)
[ -z "$double" ] || awk -v t="$double" '$1 == "GET" && $2 == t && $3 == 200 { f = 1 }
  END { exit !f }' "$work/log" || fail "no log line for the double-slash path $double as sent"
bad=$(grep -v -E -x '(GET|HEAD|POST|-) [^ ]+( [^ ]+)* [0-9]{3} [0-9]+' "$work/log")
[ -z "$bad" ] || fail "log lines out of format: $bad"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s); server log:" >&2
  tail -n 20 "$work/log" >&2
  exit 1
fi
echo "all routes answered as expected"
