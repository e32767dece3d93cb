#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again:
# packages already present are skipped, and apt-get runs only when something is missing.
set -euo pipefail

want=(
  cmake g++ pkg-config libgtest-dev libgmock-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav gstreamer1.0-x gstreamer1.0-tools libx11-dev
  xvfb x11-utils x11-apps imagemagick
  ffmpeg mediainfo mjpegtools
  clang-14 libclang-rt-14-dev
)
if [ "${WITH_WINDOWS:-0}" = 1 ]; then
  want+=(g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686)
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
