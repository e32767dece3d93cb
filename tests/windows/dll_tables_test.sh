#!/usr/bin/env bash
# The DLLs' export tables hold exactly DLL_Init and the script functions under their plain names,
# and their import tables name only DLLs that every Windows installation has.
# usage: dll_tables_test.sh OBJDUMP PELMARK32_DLL DARVION32_DLL
set -uo pipefail
objdump="$1"; pelmark="$2"; darvion="$3"
failed=0; passed=0

pelmark_names="DLL_Init SETPULLDOWN DOPULLDOWN CANCELPULLDOWN GETPULLDOWNPOS AVSERROR DXGETINFO"
darvion_names="DLL_Init DXV_OPEN DXV_CLOSE DXV_FULLSCREEN DXV_STATE DXV_PLAY DXV_PAUSE DXV_STOP
  DXV_PUTWINDOW DXV_PUTSOURCE DXV_PUTDESTIN DXV_GETDUR DXV_GETPOS DXV_SETPOS DXV_GETSIZE DXV_OPENWINDOW
  DXA_OPEN DXA_CLOSE DXA_STATE DXA_PLAY DXA_PAUSE DXA_STOP DXA_GETDUR DXA_GETPOS DXA_SETPOS
  DXA_GETVOLUME DXA_SETVOLUME DX_GETINFO DX_SARDISPLAY"
system_dlls="kernel32.dll msvcrt.dll user32.dll gdi32.dll advapi32.dll ole32.dll oleaut32.dll avifil32.dll"

check() {  # name, expected, actual
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else
    failed=$((failed + 1)); printf 'FAILED %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"; fi
}
sorted() { tr ' \n' '\n\n' | sed '/^$/d' | sort | tr '\n' ' '; }

for pair in "$pelmark:$pelmark_names" "$darvion:$darvion_names"; do
  dll="${pair%%:*}"; names="${pair#*:}"
  dump="$("$objdump" -p "$dll")" || { echo "FAILED cannot read $dll"; failed=$((failed + 1)); continue; }
  exports="$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sorted)"
  check "$(basename "$dll") exports" "$(printf '%s' "$names" | sorted)" "$exports"
  unexpected=""
  for imp in $(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    case " $system_dlls " in *" $imp "*) ;; *) unexpected="$unexpected $imp" ;; esac
  done
  check "$(basename "$dll") imports only system DLLs" "" "$unexpected"
  # 32-bit code
  check "$(basename "$dll") is i386" "pei-i386" "$(printf '%s\n' "$dump" | sed -n 's/.*file format //p' | head -1)"
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
