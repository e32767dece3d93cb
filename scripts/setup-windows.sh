#!/usr/bin/env bash
# Installs the cross toolchain and Wine (with i386 media plug-ins) for the Windows build and its tests.
# Safe to run again: apt-get runs only when a package is missing.
set -euo pipefail

want=(
  g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686 cmake googletest ffmpeg
  wine wine32:i386 wine64
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 gstreamer1.0-libav:i386
  # the MPEG program stream demuxer and the MPEG video parser that elementary streams need
  gstreamer1.0-plugins-bad:i386
)

sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive

# i386 packages need the architecture first; apt must then learn its package lists.
updated=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  updated=1
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$updated" = 1 ] || $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
