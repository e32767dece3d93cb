#!/usr/bin/env bash
# Cross-builds the Windows DLLs and runs their tests under Wine in a fresh 32-bit prefix made in a
# temporary folder, removed afterwards. Every Wine run is bounded by a timeout.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/windows-build.sh"
tmp="$(mktemp -d)"
export WINEPREFIX="$tmp/prefix"
cleanup() {
  WINEPREFIX="$tmp/prefix" timeout -k 5 30 wineserver -k > /dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
"$root/scripts/windows-prefix.sh" "$WINEPREFIX"
# A running wineserver keeps each test's start short.
WINEDEBUG=-all timeout -k 5 30 wineserver -p 600 || true
cd "$root/build-windows"
# One test at a time: Wine processes that open audio at the same moment sometimes get no audio
# renderer, which the media tests would read as a file without sound.
ctest --output-on-failure -j 1 "$@"
