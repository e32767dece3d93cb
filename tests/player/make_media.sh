#!/usr/bin/env bash
# Makes the players' test media into the folder given (once per build).
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -v error -y "$@"; }
tone="-f lavfi -i sine=frequency=440:sample_rate=48000"
# Left half red, right half blue: where each half lands shows the crop and the placement.
halves="color=red:size=160x240:rate=25[l];color=blue:size=160x240:rate=25[r];[l][r]hstack"
ff -filter_complex "$halves" $tone -t 2 -c:v mpeg4 -q:v 2 -c:a libvorbis -threads 1 halves.mkv
# Long enough to seek to 90 seconds.
ff -f lavfi -i testsrc2=size=160x120:rate=5 $tone -t 100 -c:v mpeg4 -g 5 -c:a libvorbis -threads 1 long.mkv
ff $tone -t 2 -c:a pcm_s16le tone.wav
ff -filter_complex "$halves" $tone -t 30 -c:v mpeg4 -q:v 2 -c:a libvorbis -threads 1 halves_long.mkv
# An MPEG program stream: its time stamps start above 0.
ff -f lavfi -i testsrc2=size=352x288:rate=25 $tone -t 2 -c:v mpeg2video -b:v 2M -c:a mp2 -threads 1 -f vob program.mpg
# Streams GStreamer has no decoder for: DFPWM audio, SpeedHQ video.
ff -f lavfi -i testsrc2=size=320x240:rate=25 $tone -t 2 -c:v mpeg4 -c:a dfpwm -ac 1 -threads 1 undecodable_audio.mkv
ff -f lavfi -i testsrc2=size=320x240:rate=25 $tone -t 2 -c:v speedhq -c:a libvorbis -threads 1 undecodable_video.mkv
printf 'not a media file\n' > text.txt
