#!/usr/bin/env bash
# Installs every Debian package Kiln needs to build, test and run. Safe to run again: when
# everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config make
  libsdl2-dev libegl-dev libgl-dev libgles-dev libgl1-mesa-dri libegl-mesa0 libglew-dev
  xvfb xauth xdotool x11-utils openbox xclip
  libssl-dev openssl libcurl4-openssl-dev zlib1g-dev libdeflate-dev libbz2-dev bzip2 liblzma-dev xz-utils gzip
  libsqlite3-dev sqlite3 libfreetype-dev libpng-dev libstb-dev libtommath-dev libjsoncpp-dev
  vorbis-tools
  fonts-dejavu-core
  libglm-dev
  glslang-tools
  libgtest-dev libgmock-dev libbenchmark-dev clang clang-tidy libclang-rt-14-dev lld
  liblua5.4-dev
  python3 util-linux iproute2 procps
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log"
  echo "install-deps: apt-get failed" >&2
  exit 1
fi
rm -f "$log"
