#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
packages=(
  cmake make g++ pkg-config python3
  libgtest-dev libbenchmark-dev
  libraw-dev liblcms2-dev libopenexr-dev libjpeg62-turbo-dev libtiff-dev
  libcurl4-openssl-dev libcminpack-dev zlib1g-dev libimage-exiftool-perl
)
# The sanitizer build with clang and the fuzz targets need clang and its
# OpenMP runtime; the normal build does not. "install-deps.sh clang" adds them.
if [ "${1:-}" = clang ]; then
  packages+=(clang libomp-14-dev)
fi
# Nothing to do when every package is there already.
if dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -qv 'install ok installed' ||
   [ "$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | wc -l)" -ne "${#packages[@]}" ]; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${packages[@]}"
fi
