#!/usr/bin/env bash
# Wall time of an edit of the video inside a transport stream against `cp` of the same file, in
# interleaved rounds on a .ts of more than 1 GB held in the page cache; prints the median ratio (target:
# at most 1.2) and the peak memory of the job on a small and on the large input (it should not grow
# with the input). The job is the main one (`plughost pulldown IN.ts OUT.ts`: soft pull-down of 23.976
# film, the video's headers edited where they lie and every PTS and DTS rewritten in place);
# JOB=aspect times `--aspect 16:9` on 29.97 interlaced video instead (no time stamp changes).
# KIND=vob times a DVD program stream instead.
#
#   bench/container_vs_cp.sh            # after ./scripts/build.sh
#   ROUNDS=9 SIZE_MB=2000 KIND=vob JOB=aspect PLUGHOST=/path/to/plughost bench/container_vs_cp.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
plughost="${PLUGHOST:-$root/build/bin/plughost}"
rounds="${ROUNDS:-7}"
size_mb="${SIZE_MB:-1100}"
kind="${KIND:-ts}"
job_kind="${JOB:-pulldown}"
[ -x "$plughost" ] || { echo "no $plughost: run ./scripts/build.sh first" >&2; exit 2; }
[ "$rounds" -ge 7 ] || { echo "ROUNDS must be at least 7 for a median worth reading" >&2; exit 2; }
for tool in ffmpeg /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "needs $tool (scripts/setup.sh installs it)" >&2; exit 2; }
done
case "$kind" in
  ts) format=(-f mpegts) ;;
  vob) format=(-f dvd) ;;
  *) echo "KIND is ts or vob" >&2; exit 2 ;;
esac

work="$(mktemp -d "${TMPDIR:-/tmp}/container-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# One piece with video and audio; copies of it laid end to end are one container whose video
# restarts at each copy's first packet.
case "$job_kind" in
  pulldown) video=(rate=24000/1001 -g 12) options=() ;;
  aspect) video=(rate=30000/1001 -g 15 -flags +ilme+ildct) options=(--aspect 16:9) ;;
  *) echo "JOB is pulldown or aspect" >&2; exit 2 ;;
esac
ffmpeg -v error -f lavfi -i "testsrc2=size=720x480:${video[0]}" -f lavfi -i sine=frequency=440 -t 20 \
  -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k "${video[@]:1}" -bf 2 -c:a mp2 -b:a 192k \
  -threads 1 "${format[@]}" "piece.$kind"
piece=$(stat -c %s "piece.$kind")
repeat() {  # repeat COUNT OUT
  for ((i = 0; i < $1; i++)); do cat "piece.$kind"; done > "$2"
}
repeat $(( (size_mb * 1000000 + piece - 1) / piece )) "big.$kind"
repeat $(( (100 * 1000000 + piece - 1) / piece )) "small.$kind"
size=$(stat -c %s "big.$kind")
printf 'input: %d bytes (%d copies of a %d-byte %s), %d rounds, job: %s\n' "$size" $((size / piece)) "$piece" "$kind" \
  "$rounds" "$job_kind"

job() {  # job IN OUT
  "$plughost" pulldown "$1" "$2" "${options[@]}" > job.log 2>&1 || { echo "the job failed:" >&2; cat job.log >&2; exit 1; }
}
seconds() {  # seconds COMMAND...: wall time of the command
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

cat "big.$kind" > /dev/null  # warm the page cache
job "big.$kind" "out.$kind"  # and check the job runs, once untimed
[ "$(stat -c %s "out.$kind")" = "$size" ] || { echo "the output's size differs from the input's" >&2; exit 1; }
if [ "$job_kind" = pulldown ]; then  # the time stamps were rewritten: PTS steps are the new durations
  ffprobe -v error -read_intervals %+2 -select_streams v:0 -show_entries frame=pts,pkt_duration \
    -of compact=p=0:nk=1 "out.$kind" | grep . | sort -t'|' -k1 -n |
    awk -F'|' 'n++ && ($1 - p > d + 1 || $1 - p < d - 1) { bad++ } { p = $1; d = $2 }
      END { if (bad || n < 40) { print "PTS steps differ from the durations" > "/dev/stderr"; exit 1 } }'
fi
rm -f "out.$kind"

cp_times="" job_times="" ratios=""
for ((r = 1; r <= rounds; r++)); do
  # Each output is removed right after its timing, so no write-back of one run overlaps the next.
  c=$(seconds cp "big.$kind" cp.out); rm -f cp.out
  j=$(seconds job "big.$kind" "out.$kind"); rm -f "out.$kind"
  ratio=$(awk -v j="$j" -v c="$c" 'BEGIN { printf "%.2f", j / c }')
  printf 'round %d: cp %6.3f s   edit in the container %6.3f s   ratio %s\n' "$r" "$c" "$j" "$ratio"
  cp_times+=" $c" job_times+=" $j" ratios+=" $ratio"
done
printf 'median of %d rounds: cp %s s, edit %s s, ratio %s x cp (target <= 1.2)\n' "$rounds" \
  "$(median <<< "$cp_times")" "$(median <<< "$job_times")" "$(median <<< "$ratios")"

peak() {  # peak IN: maximum resident set of one job, in KB
  /usr/bin/time -f %M -o rss.txt "$plughost" pulldown "$1" "out.$kind" "${options[@]}" > /dev/null 2>&1 ||
    { echo "the job failed" >&2; exit 1; }
  rm -f "out.$kind"
  cat rss.txt
}
printf 'peak memory: %s KB on %d bytes, %s KB on %d bytes\n' \
  "$(peak "small.$kind")" "$(stat -c %s "small.$kind")" "$(peak "big.$kind")" "$size"
