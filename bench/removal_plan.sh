#!/usr/bin/env bash
# What the read before a removal of pull-down costs: a removal reads the whole file once before its
# walk, to plan which sequences are film. Times, in interleaved rounds on a pulled-down stream of
# more than 1 GB held in the page cache, the removal (`--remove-pulldown`: the read, then the job),
# its dry run (the read, then the walk without writing), the main job on the film (no read before
# it) and `cp`, for this build and an older one; prints the medians. For this build also the main
# job on the film after 20 s of interlaced 29.97 video (a hybrid disc that opens with video, which
# an older build refuses): the read of the whole file, then the job.
#
#   bench/removal_plan.sh                                   # after ./scripts/build.sh
#   OLD=/work/base/build/bin/plughost ROUNDS=9 SIZE_MB=1100 bench/removal_plan.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
new="${PLUGHOST:-$root/build/bin/plughost}"
old="${OLD:-}"
rounds="${ROUNDS:-7}"
size_mb="${SIZE_MB:-1100}"
[ -x "$new" ] || { echo "no $new: run ./scripts/build.sh first" >&2; exit 2; }
[ -z "$old" ] || [ -x "$old" ] || { echo "no $old" >&2; exit 2; }
[ "$rounds" -ge 7 ] || { echo "ROUNDS must be at least 7 for a median worth reading" >&2; exit 2; }
command -v ffmpeg > /dev/null || { echo "needs ffmpeg (scripts/setup.sh installs it)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/removal-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# One piece without a sequence end code, so that copies of it chain into one valid stream.
ffmpeg -v error -f lavfi -i testsrc2=size=720x480:rate=24000/1001 -t 20 -c:v mpeg2video -b:v 8M \
  -maxrate 9M -bufsize 1835k -g 12 -bf 2 -threads 1 -f mpeg2video piece.m2v
piece=$(stat -c %s piece.m2v)
: > film.m2v
for ((i = 0; i < (size_mb * 1000000 + piece - 1) / piece; i++)); do cat piece.m2v; done >> film.m2v
ffmpeg -v error -f lavfi -i testsrc2=size=720x480:rate=30000/1001,setfield=tff -t 20 -c:v mpeg2video -b:v 8M \
  -maxrate 9M -bufsize 1835k -g 12 -bf 2 -flags +ilme+ildct -top 1 -threads 1 -f mpeg2video video.m2v
cat video.m2v film.m2v > hybrid.m2v
"$new" pulldown film.m2v pd.m2v > /dev/null
size=$(stat -c %s pd.m2v)
printf 'input: %d bytes, %d rounds\n' "$size" "$rounds"
cat film.m2v pd.m2v hybrid.m2v > /dev/null  # warm the page cache

seconds() {  # seconds COMMAND...: wall time of the command, its output thrown away
  local t0=$EPOCHREALTIME
  "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

builds=("$new")
[ -z "$old" ] || builds+=("$old")
declare -A times
for ((r = 1; r <= rounds; r++)); do
  times[cp]+=" $(seconds cp pd.m2v cp.out)"; rm -f cp.out
  for b in "${!builds[@]}"; do
    p="${builds[$b]}"
    times[removal$b]+=" $(seconds "$p" pulldown pd.m2v back.m2v --remove-pulldown)"; rm -f back.m2v
    times[dry$b]+=" $(seconds "$p" pulldown pd.m2v back.m2v --remove-pulldown --dry-run)"
    times[main$b]+=" $(seconds "$p" pulldown film.m2v out.m2v)"; rm -f out.m2v
  done
  times[hybrid]+=" $(seconds "$new" pulldown hybrid.m2v out.m2v)"; rm -f out.m2v
  printf 'round %d done\n' "$r"
done
printf 'median of %d rounds: cp %s s\n' "$rounds" "$(median <<< "${times[cp]}")"
for b in "${!builds[@]}"; do
  printf '%s: removal %s s, removal --dry-run %s s, main job %s s\n' "${builds[$b]}" \
    "$(median <<< "${times[removal$b]}")" "$(median <<< "${times[dry$b]}")" "$(median <<< "${times[main$b]}")"
done
printf '%s: main job on the hybrid that opens with video %s s\n' "$new" "$(median <<< "${times[hybrid]}")"
