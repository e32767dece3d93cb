#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLLs, the command-line host and the Wine tests into build-windows/
# (pelmark32.dll and darvion32.dll land in build-windows/bin). The Linux build in build/, when
# present, gives the Wine tests their Linux counterparts to compare with.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
"./scripts/setup-windows.sh"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/windows-run.sh" \
  -DPLUGIN_LINUX_BUILD="$root/build" > build-windows-configure.log 2>&1 ||
  { cat build-windows-configure.log; exit 1; }
rm -f build-windows-configure.log
cmake --build build-windows -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))"
