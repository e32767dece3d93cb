#!/usr/bin/env bash
# Wall time of the media probe (`plughost info`, one process per probe, GStreamer's start-up
# included) against `ffprobe -show_format -show_streams` on the same files: the small test media of
# every container, and large files whose duration needs a pass over the whole stream (an elementary
# stream and a program stream of SIZE_MB each). Prints the median over ROUNDS per file.
#
#   bench/probe_info.sh                # after ./scripts/build.sh
#   ROUNDS=9 SIZE_MB=1000 bench/probe_info.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
plughost="${PLUGHOST:-$root/build/bin/plughost}"
rounds="${ROUNDS:-5}"
size_mb="${SIZE_MB:-300}"
[ -x "$plughost" ] || { echo "no $plughost: run ./scripts/build.sh first" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/probe-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$root/tests/probe/make_media.sh" "$work"
cd "$work"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 20 \
  -c:v mpeg2video -b:v 8M -c:a mp2 -threads 1 -f vob piece.mpg
# Copies of an elementary stream (or of a program stream) chain into one longer valid stream.
repeat() {  # repeat PIECE OUT
  local n=$(( (size_mb * 1000000 + $(stat -c %s "$1") - 1) / $(stat -c %s "$1") ))
  for ((i = 0; i < n; i++)); do cat "$1"; done > "$2"
}
repeat elementary.m2v large.m2v
repeat piece.mpg large.mpg

median_ms() {  # median_ms COMMAND...
  local times=()
  for ((r = 0; r < rounds; r++)); do
    local t0=$(date +%s%N)
    "$@" > /dev/null 2>&1 || true
    times+=($(( ($(date +%s%N) - t0) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (rounds + 1) / 2 ))p"
}

printf '%-24s %12s %10s %10s\n' file bytes "info ms" "ffprobe ms"
for f in elementary.m2v program.mpg movie.mp4 movie.mkv movie.avi sound.wav sound.mp3 \
         undecodable_audio.mkv text.txt large.m2v large.mpg; do
  cat "$f" > /dev/null  # page cache
  printf '%-24s %12d %10d %10d\n' "$f" "$(stat -c %s "$f")" "$(median_ms "$plughost" info "$f")" \
    "$(median_ms ffprobe -v error -show_format -show_streams "$f")"
done
