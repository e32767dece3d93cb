#!/usr/bin/env bash
# What ffprobe finds in the test media, one line per file, for the test under Wine:
# NAME DURATION WIDTH HEIGHT FRAME_RATE ("-" where the file has no video stream). An elementary
# stream has no duration of its own: its pictures are counted (none of these repeats a field).
set -euo pipefail
cd "$1"
for f in movie.avi movie.mp4 movie.mkv sound.wav sound.mp3 undecodable_audio.mkv undecodable_video.mkv \
  elementary.m2v interlaced.m2v program.mpg; do
  dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
  v=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,avg_frame_rate -of csv=p=0 "$f" | tr , ' ')
  if [ "$dur" = N/A ]; then
    frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$f")
    dur=$(echo "$frames $v" | awk '{ split($4, r, "/"); printf "%.6f", $1 * r[2] / r[1] }')
  fi
  echo "$f $dur ${v:-- - -}"
done
