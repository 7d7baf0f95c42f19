#!/usr/bin/env bash
# The tree's C++ in the style of .clang-format.
#   tools/format.sh          formats every tracked C++ file in place
#   tools/format.sh --check  changes nothing; fails naming each file that
#                            is not formatted (CI runs this)
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
case ${1:-} in
  --check) clang-format --dry-run --Werror "${files[@]}" ;;
  '') clang-format -i "${files[@]}" ;;
  *) echo "usage: tools/format.sh [--check]" >&2; exit 2 ;;
esac
