#!/usr/bin/env bash
# Wall time of the main pull-down job through the Windows DLL (plughost.exe under Wine) against two
# Windows copies of the same stream of more than 1 GB in the page cache, under the same Wine server,
# in interleaved rounds: CopyFileW, and a plain ReadFile/WriteFile loop of 1 MB pieces. Prints the
# median ratios (target: the job no slower than the 1 MB copy loop) and, for scale, the same loop in
# 256 KB pieces (the size of the job's runs: runs of 1 MB made the job slower under Wine) and the
# Linux job against cp. plughost.exe hears the job's end at once (it waits on the library's items,
# not on a timer), so the times are the job's.
#
# KIND=ts times the main job inside a transport stream with audio instead (plughost.exe's own
# container edit: the video's headers edited where they lie and every PTS and DTS rewritten).
#
#   ./scripts/windows-build.sh && bench/windows_pulldown_vs_copy.sh
#   ROUNDS=9 SIZE_MB=2000 KIND=ts bench/windows_pulldown_vs_copy.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
wbin="${WINDOWS_BIN:-$root/build-windows/bin}"
plughost="${PLUGHOST:-$root/build/bin/plughost}"
rounds="${ROUNDS:-7}"
size_mb="${SIZE_MB:-1100}"
kind="${KIND:-m2v}"
[ -x "$wbin/plughost.exe" ] || { echo "no $wbin/plughost.exe: run ./scripts/windows-build.sh first" >&2; exit 2; }
[ "$rounds" -ge 5 ] || { echo "ROUNDS must be at least 5 for a median worth reading" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/windows-bench.XXXXXX")"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  timeout -k 5 30 wineserver -k > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
"$root/scripts/windows-prefix.sh" "$WINEPREFIX" > /dev/null 2>&1
timeout -k 5 30 wineserver -p 600 || true  # one server for every round
i686-w64-mingw32-g++ -std=c++17 -O2 -static -o win_copy.exe "$root/bench/win_copy.cpp"
cp "$wbin/plughost.exe" "$wbin/pelmark32.dll" .
cp "$wbin"/*.dll . 2> /dev/null || true

# One piece without a sequence end code, so that copies of it chain into one valid stream.
case "$kind" in
  m2v) audio=() format=(-f mpeg2video) ;;
  ts) audio=(-f lavfi -i sine=frequency=440) format=(-c:a mp2 -f mpegts) ;;
  *) echo "KIND is m2v or ts" >&2; exit 2 ;;
esac
ffmpeg -v error -f lavfi -i testsrc2=size=720x480:rate=24000/1001 "${audio[@]}" -t 20 -c:v mpeg2video -b:v 8M \
  -maxrate 9M -bufsize 1835k -g 12 -bf 2 -threads 1 "${format[@]}" "piece.$kind"
piece=$(stat -c %s "piece.$kind")
for ((i = 0; i < (size_mb * 1000000 + piece - 1) / piece; i++)); do cat "piece.$kind"; done > "big.$kind"
size=$(stat -c %s "big.$kind")
printf 'input: %d bytes of %s, %d rounds\n' "$size" "$kind" "$rounds"

options=(--pulldown --frame-rate 29.97 --timecodes --progressive-sequence clear)
wjob() { wine plughost.exe pulldown "big.$kind" "out.$kind" "${options[@]}" > job.log 2>&1 || { cat job.log >&2; exit 1; }; }
ljob() { "$plughost" pulldown "big.$kind" "out.$kind" "${options[@]}" > job.log 2>&1 || { cat job.log >&2; exit 1; }; }
copyfile() { wine win_copy.exe copyfile "big.$kind" copy.out; }
loop() { wine win_copy.exe loop "big.$kind" copy.out; }
loop256() { wine win_copy.exe loop "big.$kind" copy.out 256; }
seconds() {
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

cat "big.$kind" > /dev/null
wjob; rm -f "out.$kind"  # once untimed: the job runs, and Wine has loaded what it needs
cf_r="" loop_r="" l256_r="" cp_r="" jobs="" cfs="" loops=""
for ((r = 1; r <= rounds; r++)); do
  # Each output is removed right after its timing, so no write-back of one run overlaps the next.
  j=$(seconds wjob); rm -f "out.$kind"
  c=$(seconds copyfile); rm -f copy.out
  l=$(seconds loop); rm -f copy.out
  q=$(seconds loop256); rm -f copy.out
  lj=$(seconds ljob); rm -f "out.$kind"
  k=$(seconds cp "big.$kind" copy.out); rm -f copy.out
  printf 'round %d: DLL job %6.3f s   CopyFileW %6.3f s (%s)   1 MB loop %6.3f s (%s)   256 KB loop %6.3f s (%s)   Linux job %6.3f s, cp %6.3f s (%s)\n' \
    "$r" "$j" "$c" "$(ratio "$j" "$c")" "$l" "$(ratio "$j" "$l")" "$q" "$(ratio "$j" "$q")" "$lj" "$k" "$(ratio "$lj" "$k")"
  jobs+=" $j" cfs+=" $c" loops+=" $l"
  cf_r+=" $(ratio "$j" "$c")" loop_r+=" $(ratio "$j" "$l")" l256_r+=" $(ratio "$j" "$q")" cp_r+=" $(ratio "$lj" "$k")"
done
printf 'median of %d rounds: DLL job %s s, CopyFileW %s s, 1 MB loop %s s\n' "$rounds" "$(median <<< "$jobs")" \
  "$(median <<< "$cfs")" "$(median <<< "$loops")"
printf 'median ratios: DLL job %s x CopyFileW, %s x the 1 MB loop (target <= 1.00), %s x the 256 KB loop; Linux job %s x cp\n' \
  "$(median <<< "$cf_r")" "$(median <<< "$loop_r")" "$(median <<< "$l256_r")" "$(median <<< "$cp_r")"
