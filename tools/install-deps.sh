#!/usr/bin/env bash
# Installs the Debian packages Veldrun needs. Safe to run again: it installs
# only what is missing.
#   tools/install-deps.sh        building, running and testing (tools/test.sh)
#   tools/install-deps.sh run    building and running only (tools/run.sh)
set -euo pipefail

# Building the program and the sample sites, and showing them.
run_packages=(
  build-essential cmake pkg-config
  libsdl2-dev libpixman-1-dev libfreetype-dev libfontconfig-dev
  fonts-ipafont-gothic
  libcurl4-openssl-dev libpng-dev libjpeg62-turbo-dev libgif-dev
  binutils-mingw-w64-x86-64
)
# The tests, the fuzzers, the benchmarks and the real-window checks (Mesa's
# EGL and its software rasteriser, llvmpipe, for weston's GL renderer and
# for the program's Wayland window under Xvfb).
test_packages=(
  libgtest-dev libbenchmark-dev libx11-dev libxdamage-dev libxtst-dev
  clang clang-format
  xvfb xdotool x11-utils imagemagick curl openssl weston
  libegl-mesa0 libgl1-mesa-dri
  dpkg-dev
  fonts-dejavu-core fonts-droid-fallback
)
# Building the Debian package and checking it as Debian does.
packaging=(
  debhelper fakeroot lintian desktop-file-utils appstream man-db librsvg2-bin
)

case ${1:-all} in
  run) packages=("${run_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}" "${packaging[@]}") ;;
  *) echo "usage: tools/install-deps.sh [run]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo=
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: there is no sudo here; as root, run: apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  sudo=sudo
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${missing[@]}"
