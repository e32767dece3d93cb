#!/usr/bin/env bash
# Wall time of `plughost flags` (the editor's read-only walk, listing every picture) and of
# `plughost pulldown --dry-run` against the real job on the same stream of SIZE_MB held in the page
# cache, with `cp` for scale; and the peak memory of flags on a small and on the large input (it
# should not grow with the input).
#
#   bench/flags_speed.sh            # after ./scripts/build.sh
#   ROUNDS=5 SIZE_MB=1100 bench/flags_speed.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
plughost="${PLUGHOST:-$root/build/bin/plughost}"
rounds="${ROUNDS:-3}"
size_mb="${SIZE_MB:-1100}"
[ -x "$plughost" ] || { echo "no $plughost: run ./scripts/build.sh first" >&2; exit 2; }
for tool in ffmpeg /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "needs $tool (scripts/setup.sh installs it)" >&2; exit 2; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/flags-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -v error -f lavfi -i testsrc2=size=720x480:rate=24000/1001 -t 20 -c:v mpeg2video -b:v 8M \
  -maxrate 9M -bufsize 1835k -g 12 -bf 2 -threads 1 -f mpeg2video piece.m2v
piece=$(stat -c %s piece.m2v)
repeat() { : > "$2"; for ((i = 0; i < $1; i++)); do cat piece.m2v; done >> "$2"; }
repeat $(( (size_mb * 1000000 + piece - 1) / piece )) big.m2v
repeat $(( (100 * 1000000 + piece - 1) / piece )) small.m2v
size=$(stat -c %s big.m2v)
cat big.m2v > /dev/null
job=(--pulldown --frame-rate 29.97 --timecodes --progressive-sequence clear)
seconds() { local t0=$EPOCHREALTIME; "$@" > /dev/null 2>&1; local t1=$EPOCHREALTIME; awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'input: %d bytes, %d rounds\n' "$size" "$rounds"
c_t="" f_t="" j_t="" d_t="" p_t=""
for ((r = 1; r <= rounds; r++)); do
  c=$(seconds cp big.m2v cp.out); rm -f cp.out
  f=$(seconds "$plughost" flags big.m2v)
  j=$(seconds "$plughost" flags --json big.m2v)
  d=$(seconds "$plughost" pulldown big.m2v out.m2v --dry-run "${job[@]}")
  p=$(seconds "$plughost" pulldown big.m2v out.m2v "${job[@]}"); rm -f out.m2v
  printf 'round %d: cp %s s  flags %s s  flags --json %s s  dry run %s s  job %s s\n' "$r" "$c" "$f" "$j" "$d" "$p"
  c_t+=" $c" f_t+=" $f" j_t+=" $j" d_t+=" $d" p_t+=" $p"
done
printf 'median: cp %s s, flags %s s, flags --json %s s, dry run %s s, job %s s\n' "$(median <<< "$c_t")" \
  "$(median <<< "$f_t")" "$(median <<< "$j_t")" "$(median <<< "$d_t")" "$(median <<< "$p_t")"
peak() { /usr/bin/time -f %M -o rss.txt "$plughost" flags "$1" > /dev/null 2>&1; cat rss.txt; }
printf 'peak memory of flags: %s KB on %d bytes, %s KB on %d bytes\n' "$(peak small.m2v)" "$(stat -c %s small.m2v)" \
  "$(peak big.m2v)" "$size"
