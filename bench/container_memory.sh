#!/usr/bin/env bash
# Peak memory (maximum resident set) of `plughost pulldown IN OUT --aspect 16:9` and of `plughost flags
# IN` on containers whose mix of video and other streams differs: a .ts and a DVD VOB holding one second
# of video followed by a long AC-3 tail (the video's last block is looked past across the whole tail),
# and the same with video throughout. The target is at most 16 MB whatever the mix. With BASELINE set
# to another plughost, each figure is measured for both, in interleaved rounds; the median of ROUNDS
# is printed.
#
#   bench/container_memory.sh                      # after ./scripts/build.sh
#   BASELINE=/work/base/build/bin/plughost TAIL_SECONDS=2000 ROUNDS=3 bench/container_memory.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
plughost="${PLUGHOST:-$root/build/bin/plughost}"
baseline="${BASELINE:-}"
rounds="${ROUNDS:-3}"
tail_seconds="${TAIL_SECONDS:-2000}"  # of 640 kbit/s AC-3: 2000 s make a file of about 160 MB
[ -x "$plughost" ] || { echo "no $plughost: run ./scripts/build.sh first" >&2; exit 2; }
for tool in ffmpeg /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "needs $tool (scripts/setup.sh installs it)" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/container-memory.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

ff() { ffmpeg -v fatal -y -threads 1 "$@"; }
ff -f lavfi -i testsrc2=size=720x480:rate=30000/1001:duration=1 -f lavfi -i "sine=frequency=440:duration=$tail_seconds" \
  -c:v mpeg2video -b:v 4M -c:a ac3 -b:a 640k -f mpegts tail.ts
ff -i tail.ts -c copy -f dvd tail.vob
ff -f lavfi -i testsrc2=size=720x480:rate=30000/1001:duration=120 -f lavfi -i sine=frequency=440:duration=120 \
  -c:v mpeg2video -b:v 8M -c:a ac3 -b:a 640k -f mpegts mixed.ts
ff -i mixed.ts -c copy -f dvd mixed.vob

peak() {  # peak PLUGHOST WORDS...: maximum resident set in KB
  local tool="$1"
  shift
  /usr/bin/time -f %M -o rss.txt "$tool" "$@" > /dev/null 2>&1 || { echo "failed: $tool $*" >&2; exit 1; }
  rm -f out.bin
  cat rss.txt
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-10s %10s %-8s %14s %14s\n' file MB command "peak KB" "baseline KB"
for f in tail.ts tail.vob mixed.ts mixed.vob; do
  for command in pulldown flags; do
    words=(flags "$f")
    [ "$command" = pulldown ] && words=(pulldown "$f" out.bin --aspect 16:9)
    new="" old=""
    for ((r = 1; r <= rounds; r++)); do
      new+=" $(peak "$plughost" "${words[@]}")"
      [ -n "$baseline" ] && old+=" $(peak "$baseline" "${words[@]}")"
    done
    printf '%-10s %10.1f %-8s %14s %14s\n' "$f" "$(stat -c %s "$f" | awk '{ print $1 / 1e6 }')" "$command" \
      "$(median <<< "$new")" "$([ -n "$baseline" ] && median <<< "$old" || echo -)"
  done
done
