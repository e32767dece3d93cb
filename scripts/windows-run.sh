#!/usr/bin/env bash
# Runs one Windows program under Wine in the prefix $WINEPREFIX, bounded by a timeout
# ($PLUGIN_WINE_TIMEOUT seconds, default 300). CMake uses it to run the cross-built tests.
set -uo pipefail
: "${WINEPREFIX:?WINEPREFIX must name a prefix made by scripts/windows-prefix.sh}"
export WINEPREFIX WINEARCH=win32 WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Wine's own background processes, started by the first program, inherit its output; through
# files, a reader of this script's output sees the end as soon as the program has ended.
out="$(mktemp)"; err="$(mktemp)"
timeout -k 10 "${PLUGIN_WINE_TIMEOUT:-300}" wine "$@" > "$out" 2> "$err" < /dev/null
rc=$?
cat "$out"; cat "$err" >&2
rm -f "$out" "$err"
[ "$rc" != 124 ] || echo "windows-run: timed out: $*" >&2
exit "$rc"
