#!/usr/bin/env bash
# Runs Veldrun with your own settings file: builds if needed (release,
# build/release), lays out the program directory build/own/ (the program,
# the legends and a copy of PATH/TO/veldrun.ini, taken afresh on every run)
# and starts Veldrun there in a desktop window. A file saved as UTF-8 is
# copied as it is, with a word on stderr on how to convert it.
#   tools/run-own.sh PATH/TO/veldrun.ini [arguments for veldrun: --scale N, ...]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: tools/run-own.sh PATH/TO/veldrun.ini [arguments for veldrun]" >&2
  exit 2
fi
if [ ! -f "$1" ]; then
  if [ -e "$1" ]; then
    echo "run-own: $1 is not a file" >&2
  else
    echo "run-own: $1: no such file" >&2
  fi
  echo "usage: tools/run-own.sh PATH/TO/veldrun.ini [arguments for veldrun]" >&2
  exit 2
fi
ini=$(readlink -f "$1")
shift
cd "$(dirname "$0")/.."
me=run-own
. tools/ini_check.sh

program=build/release/veldrun
if [ ! -f build/release/CMakeCache.txt ]; then
  bash tools/install-deps.sh run
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVD_BUILD_TESTS=OFF -DVD_BUILD_BENCH=OFF
fi
cmake --build build/release -j"$(nproc)" --target veldrun

own=build/own
mkdir -p "$own"
cp -f "$program/veldrun" "$program"/han_*.gif "$own"/
# The file as it is: veldrun.ini is Shift-JIS and is read byte for byte.
check_ini "$ini"
cp -f "$ini" "$own/veldrun.ini"
exec "$own/veldrun" "$@"
