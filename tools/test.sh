#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   tools/test.sh            release build (build/release)
#   tools/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer (build/sanitize)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

mode=${1:-release}
case "$mode" in
  release)  dir=build/release;  flags=(-DCMAKE_BUILD_TYPE=Release -DVD_BUILD_BENCH=ON) ;;
  sanitize) dir=build/sanitize; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVD_SANITIZE=ON -DVD_BUILD_BENCH=OFF) ;;
  *) echo "usage: tools/test.sh [release|sanitize]" >&2; exit 2 ;;
esac

jobs=$(nproc)
# Tests on, whatever an earlier tools/run.sh configured.
cmake -S . -B "$dir" -DVD_WERROR=ON -DVD_BUILD_TESTS=ON "${flags[@]}"
cmake --build "$dir" -j"$jobs"

# Any sanitizer report fails the test that caused it.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
ctest --test-dir "$dir" --output-on-failure -j"$jobs"
