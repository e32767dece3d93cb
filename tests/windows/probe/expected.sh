#!/usr/bin/env bash
# What ffprobe finds in the test media, one line per file, for the test under Wine:
# NAME DURATION WIDTH HEIGHT FRAME_RATE ("-" where the file has no video stream).
set -euo pipefail
cd "$1"
for f in movie.avi movie.mp4 movie.mkv sound.wav sound.mp3 undecodable_audio.mkv undecodable_video.mkv; do
  dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
  v=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,avg_frame_rate -of csv=p=0 "$f" | tr , ' ')
  echo "$f $dur ${v:-- - -}"
done
