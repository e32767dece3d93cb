#!/usr/bin/env bash
# Wall time of the main pull-down job (3:2 pull-down, new time codes, frame rate 29.97, progressive_sequence
# cleared) through `plughost pulldown`, against `cp` of the same file, measured side by side in interleaved
# rounds on a stream of more than 1 GB held in the page cache; prints the median ratio (target: at most 1.15), the
# ratio of ffmpeg's mpeg2_metadata filter (which rewrites the frame rate of every sequence header) to
# the job, and the peak memory of the job on a small and on the large input (it should not grow with
# the input). For scale it also times a plain copy in 32 KB reads and writes (dd), the block size the
# editor works in, and the probe of the large stream (`plughost info`).
#
#   bench/pulldown_vs_cp.sh            # after ./scripts/build.sh
#   ROUNDS=9 SIZE_MB=2000 PLUGHOST=/path/to/plughost bench/pulldown_vs_cp.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
plughost="${PLUGHOST:-$root/build/bin/plughost}"
rounds="${ROUNDS:-7}"
size_mb="${SIZE_MB:-1100}"
[ -x "$plughost" ] || { echo "no $plughost: run ./scripts/build.sh first" >&2; exit 2; }
[ "$rounds" -ge 7 ] || { echo "ROUNDS must be at least 7 for a median worth reading" >&2; exit 2; }
for tool in ffmpeg /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "needs $tool (scripts/setup.sh installs it)" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/pulldown-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# One piece without a sequence end code, so that copies of it chain into one valid stream: every
# group of pictures keeps its sequence header.
ffmpeg -v error -f lavfi -i testsrc2=size=720x480:rate=24000/1001 -t 20 -c:v mpeg2video -b:v 8M \
  -maxrate 9M -bufsize 1835k -g 12 -bf 2 -threads 1 -f mpeg2video piece.m2v
piece=$(stat -c %s piece.m2v)
repeat() {  # repeat COUNT OUT
  : > "$2"
  for ((i = 0; i < $1; i++)); do cat piece.m2v; done >> "$2"
}
repeat $(( (size_mb * 1000000 + piece - 1) / piece )) big.m2v
repeat $(( (100 * 1000000 + piece - 1) / piece )) small.m2v
size=$(stat -c %s big.m2v)
printf 'input: %d bytes (%d copies of a %d-byte stream), %d rounds\n' "$size" $((size / piece)) "$piece" "$rounds"

job() {  # job IN OUT
  "$plughost" pulldown "$1" "$2" --pulldown --frame-rate 29.97 --timecodes --progressive-sequence clear > job.log 2>&1 ||
    { echo "the job failed:" >&2; cat job.log >&2; exit 1; }
}
seconds() {  # seconds COMMAND...: wall time of the command
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

cat big.m2v > /dev/null  # warm the page cache
job big.m2v out.m2v      # and check the job runs, once untimed
rm -f out.m2v

metadata() {  # metadata IN OUT: the same frame-rate rewrite through ffmpeg's bitstream filter
  ffmpeg -v error -y -i "$1" -c:v copy -bsf:v mpeg2_metadata=frame_rate=30000/1001 -f mpeg2video "$2"
}

cp_times="" job_times="" ratios="" dd_ratios="" ff_ratios=""
for ((r = 1; r <= rounds; r++)); do
  # Each output is removed right after its timing, so no write-back of one run overlaps the next.
  c=$(seconds cp big.m2v cp.out); rm -f cp.out
  j=$(seconds job big.m2v out.m2v); rm -f out.m2v
  d=$(seconds dd if=big.m2v of=dd.out bs=32k status=none); rm -f dd.out
  f=$(seconds metadata big.m2v ff.out); rm -f ff.out
  ratio=$(awk -v j="$j" -v c="$c" 'BEGIN { printf "%.2f", j / c }')
  dd_ratio=$(awk -v d="$d" -v c="$c" 'BEGIN { printf "%.2f", d / c }')
  ff_ratio=$(awk -v f="$f" -v j="$j" 'BEGIN { printf "%.2f", f / j }')
  printf 'round %d: cp %6.3f s   pulldown %6.3f s   ratio %s   (32 KB dd %6.3f s, %s x cp; mpeg2_metadata %6.3f s, %s x pulldown)\n' \
    "$r" "$c" "$j" "$ratio" "$d" "$dd_ratio" "$f" "$ff_ratio"
  cp_times+=" $c" job_times+=" $j" ratios+=" $ratio" dd_ratios+=" $dd_ratio" ff_ratios+=" $ff_ratio"
done
printf 'median of %d rounds: cp %s s, pulldown %s s, ratio %s x cp (target <= 1.15)\n' "$rounds" \
  "$(median <<< "$cp_times")" "$(median <<< "$job_times")" "$(median <<< "$ratios")"
printf 'median: ffmpeg mpeg2_metadata %s x pulldown; a 32 KB dd copy %s x cp\n' \
  "$(median <<< "$ff_ratios")" "$(median <<< "$dd_ratios")"
# On a busy machine the fastest round of each is the least disturbed.
best() { tr ' ' '\n' | sed '/^$/d' | sort -g | head -1; }
printf 'best: cp %s s, pulldown %s s, ratio %s\n' "$(best <<< "$cp_times")" "$(best <<< "$job_times")" \
  "$(awk -v j="$(best <<< "$job_times")" -v c="$(best <<< "$cp_times")" 'BEGIN { printf "%.2f", j / c }')"

info() { "$plughost" info "$1" > /dev/null; }
probe_times=""
for ((r = 1; r <= 3; r++)); do
  probe_times+=" $(seconds info big.m2v)"
done
printf 'probe of the large stream (plughost info): %s s median of 3, %s s per GB\n' "$(median <<< "$probe_times")" \
  "$(awk -v t="$(median <<< "$probe_times")" -v s="$size" 'BEGIN { printf "%.3f", t * 1e9 / s }')"

peak() {  # peak IN: maximum resident set of one job, in KB
  /usr/bin/time -f %M -o rss.txt "$plughost" pulldown "$1" out.m2v --pulldown --frame-rate 29.97 --timecodes --progressive-sequence clear \
    > /dev/null 2>&1 || { echo "the job failed" >&2; exit 1; }
  rm -f out.m2v
  cat rss.txt
}
printf 'peak memory: %s KB on %d bytes, %s KB on %d bytes\n' \
  "$(peak small.m2v)" "$(stat -c %s small.m2v)" "$(peak big.m2v)" "$size"
