#!/usr/bin/env bash
# Makes a fresh 32-bit Wine prefix in the folder $1 (which must not exist yet) with the settings
# media need without a display or a sound card.
set -euo pipefail
prefix="$1"
[ ! -e "$prefix" ] || { echo "windows-prefix: $prefix exists" >&2; exit 1; }
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
timeout -k 10 300 wineboot -i > /dev/null 2>&1
add() { timeout -k 10 120 wine reg add "$@" /f > /dev/null; }
# Windows work without X.
add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null
# The GDI renderer: there is no i386 OpenGL, and the video renderer crashes without it.
add 'HKCU\Software\Wine\Direct3D' /v renderer /t REG_SZ /d gdi
# No crash dialog, which would hang a run.
add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
# Audio renders into a null device, in real time, without a sound card.
add 'HKCU\Software\Wine\Drivers\winealsa.drv' /v ALSAOutputDevices /t REG_MULTI_SZ /d null
timeout -k 10 120 wineserver -w
