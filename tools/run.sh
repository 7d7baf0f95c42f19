#!/usr/bin/env bash
# Installs what is missing, builds Veldrun and starts it in a desktop window
# from its program directory (build/release/veldrun).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j"$(nproc)" --target veldrun
exec build/release/veldrun/veldrun "$@"
