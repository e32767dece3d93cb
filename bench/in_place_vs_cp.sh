#!/usr/bin/env bash
# Wall time of an aspect edit in place (`plughost pulldown FILE --in-place --aspect ...`) of a DVD
# VOB of more than 1 GB held in the page cache, against `cp` of the same file (to a new file, and
# over an earlier copy) and `plughost flags --json`, in interleaved rounds; prints the median
# ratios (target: at most 0.5), the bytes the edit writes (its changes and its
# journal, counted from its write calls) and its peak memory on a small and on the large file (it
# should not grow with the file). Each round flips the aspect between 16:9 and 4:3, so every round
# changes every sequence header. KIND=m2v times an elementary stream instead.
#
#   bench/in_place_vs_cp.sh            # after ./scripts/build.sh
#   ROUNDS=11 SIZE_MB=2000 KIND=m2v PLUGHOST=/path/to/plughost bench/in_place_vs_cp.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
plughost="${PLUGHOST:-$root/build/bin/plughost}"
rounds="${ROUNDS:-9}"
size_mb="${SIZE_MB:-1100}"
kind="${KIND:-vob}"
[ -x "$plughost" ] || { echo "no $plughost: run ./scripts/build.sh first" >&2; exit 2; }
[ "$rounds" -ge 7 ] || { echo "ROUNDS must be at least 7 for a median worth reading" >&2; exit 2; }
for tool in ffmpeg strace /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "needs $tool (scripts/setup.sh installs it)" >&2; exit 2; }
done
case "$kind" in
  vob) format=(-f dvd) audio=(-f lavfi -i sine=frequency=440) codec=(-c:a mp2 -b:a 192k) ;;
  m2v) format=(-f mpeg2video) audio=() codec=() ;;
  *) echo "KIND is vob or m2v" >&2; exit 2 ;;
esac

work="$(mktemp -d "${TMPDIR:-/tmp}/in-place-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

ffmpeg -v error -f lavfi -i testsrc2=size=720x480:rate=30000/1001 "${audio[@]}" -t 20 -c:v mpeg2video -b:v 8M \
  -maxrate 9M -bufsize 1835k -g 15 -bf 2 -flags +ilme+ildct -aspect 4:3 "${codec[@]}" -threads 1 "${format[@]}" \
  "piece.$kind"
piece=$(stat -c %s "piece.$kind")
repeat() { for ((i = 0; i < $1; i++)); do cat "piece.$kind"; done > "$2"; }
repeat $(( (size_mb * 1000000 + piece - 1) / piece )) "big.$kind"
repeat $(( (100 * 1000000 + piece - 1) / piece )) "small.$kind"
size=$(stat -c %s "big.$kind")
printf 'input: %d bytes (%d copies of a %d-byte %s), %d rounds\n' "$size" $((size / piece)) "$piece" "$kind" "$rounds"

# The aspect the file has, in a file: the timed edits run in subshells.
echo 4:3 > aspect
flip() { local a; a=$([ "$(cat aspect)" = 16:9 ] && echo 4:3 || echo 16:9); echo "$a" > aspect; echo "$a"; }
edit() {  # edit FILE [OPTIONS]: flips the aspect, so that each edit changes every sequence header
  local file="$1"; shift
  "$plughost" pulldown "$file" --in-place --aspect "$(flip)" "$@" > edit.log 2>&1 ||
    { echo "the edit failed:" >&2; cat edit.log >&2; exit 1; }
  grep -q "bytes changed" edit.log || { echo "the edit changed nothing:" >&2; cat edit.log >&2; exit 1; }
}
seconds() {
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

cat "big.$kind" > /dev/null
# Once untimed: the edit in place gives the copy's bytes.
"$plughost" pulldown "big.$kind" "copy.$kind" --aspect 16:9 > /dev/null 2>&1
edit "big.$kind"
cmp -s "big.$kind" "copy.$kind" || { echo "the edit in place differs from the copy" >&2; exit 1; }
rm -f "copy.$kind"

# cp to a new file (removed untimed), as the other benches time it; cp over the last round's copy,
# which first frees the old file's pages, as a second run of a copy does; and flags --json, the
# read-only pass the issue measures against cp.
flags_json() { "$plughost" flags --json "$1" > /dev/null 2>&1; }
cp "big.$kind" over.out
cp_times="" over_times="" flags_times="" edit_times="" ratios="" over_ratios=""
for ((r = 1; r <= rounds; r++)); do
  c=$(seconds cp "big.$kind" cp.out); rm -f cp.out
  o=$(seconds cp "big.$kind" over.out)
  f=$(seconds flags_json "big.$kind")
  e=$(seconds edit "big.$kind")
  ratio=$(awk -v e="$e" -v c="$c" 'BEGIN { printf "%.2f", e / c }')
  over_ratio=$(awk -v e="$e" -v c="$o" 'BEGIN { printf "%.2f", e / c }')
  printf 'round %d: cp %6.3f s   cp over a copy %6.3f s   flags --json %6.3f s   edit in place %6.3f s   ratio %s (%s)\n' \
    "$r" "$c" "$o" "$f" "$e" "$ratio" "$over_ratio"
  cp_times+=" $c" over_times+=" $o" flags_times+=" $f" edit_times+=" $e" ratios+=" $ratio" over_ratios+=" $over_ratio"
done
rm -f over.out
printf 'median of %d rounds: cp %s s, cp over a copy %s s, flags --json %s s, edit in place %s s\n' "$rounds" \
  "$(median <<< "$cp_times")" "$(median <<< "$over_times")" "$(median <<< "$flags_times")" "$(median <<< "$edit_times")"
printf 'edit in place: %s x cp to a new file, %s x cp over a copy (target <= 0.5)\n' "$(median <<< "$ratios")" \
  "$(median <<< "$over_ratios")"

# The bytes written, from the write calls: the changes (into the file) and the journal.
strace -f -y -e trace=write,pwrite64 -o writes.txt "$plughost" pulldown "big.$kind" --in-place --aspect "$(flip)" \
  --json > edit.json 2> /dev/null
changed=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["changed_bytes"])' edit.json)
written() { { grep -F "$1>" writes.txt || true; } | grep -o '= [0-9]*$' | awk '{ s += $2 } END { print s + 0 }'; }
into_file=$(written "big.$kind")
journal=$(written in-place-journal)
printf 'written: %d bytes into the file (%d changed bytes reported) and %d bytes of journal, of %d\n' \
  "$into_file" "$changed" "$journal" "$size"

peak() { /usr/bin/time -f %M -o rss.txt "$plughost" pulldown "$1" --in-place --aspect "$(flip)" > /dev/null 2>&1; cat rss.txt; }
printf 'peak memory: %s KB on %d bytes, %s KB on %d bytes\n' "$(peak "small.$kind")" "$(stat -c %s "small.$kind")" \
  "$(peak "big.$kind")" "$size"
