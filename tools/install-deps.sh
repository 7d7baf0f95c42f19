#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Veldrun
# needs. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libsdl2-dev libpixman-1-dev libfreetype-dev libfontconfig-dev
  fonts-ipafont-gothic
  libcurl4-openssl-dev libpng-dev libjpeg62-turbo-dev libgif-dev
  libgtest-dev libbenchmark-dev libxdamage-dev
  binutils-mingw-w64-x86-64
  clang
  xvfb xdotool x11-utils imagemagick curl openssl
  dpkg-dev
)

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
  sudo=sudo
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${missing[@]}"
