#!/usr/bin/env bash
# Makes the container test files into OUTDIR, each beside its video as ffmpeg extracts it (.es):
# make_containers.sh OUTDIR. Small packets split headers across packets.
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -v error -y -threads 1 "$@"; }
ff -f lavfi -i "testsrc2=size=352x240:rate=30000/1001:duration=2" -f lavfi -i "sine=frequency=440:duration=2" \
  -c:v mpeg2video -b:v 2M -g 15 -flags +ilme+ildct -timecode 01:00:00:00 -c:a mp2 -f vob base.vob
ff -i base.vob -c copy -f vob vob.vob
ff -i base.vob -c copy -f dvd dvd.vob
ff -i base.vob -c copy -f mpeg -packetsize 256 small_packets.mpg
ff -i base.vob -c copy -f mpegts -mpegts_flags +resend_headers ts.ts
ff -i base.vob -c copy -f mpegts -mpegts_m2ts_mode 1 m2ts.m2ts
ff -f lavfi -i "testsrc2=size=352x288:rate=25:duration=2" -f lavfi -i "sine=frequency=440:duration=2" \
  -c:v mpeg1video -b:v 1500k -c:a mp2 -f mpeg mpeg1.mpg
# Two video streams: the second is picked by number.
ff -f lavfi -i "testsrc2=size=176x144:rate=25:duration=1" -i base.vob -map 0:v -map 1:v -c:v mpeg2video \
  -f mpegts two_videos.ts
ff -f lavfi -i "testsrc2=size=176x144:rate=25:duration=1" -i base.vob -map 0:v -map 1:v -c:v mpeg2video \
  -f vob two_videos.vob
# Two programs, each with its own video (the second's with the audio), as a broadcast multiplex has.
ff -f lavfi -i "testsrc2=size=176x144:rate=25:duration=1" -f lavfi -i "testsrc2=size=352x240:rate=30000/1001:duration=1" \
  -f lavfi -i "sine=frequency=440:duration=1" -map 0:v -map 1:v -map 2:a -c:v mpeg2video -g 12 -c:a mp2 \
  -program title=first:st=0 -program title=second:st=1:st=2 -f mpegts two_programs.ts
# Containers without MPEG-1/2 video: audio only, and MPEG-4 part 2 video.
ff -f lavfi -i "sine=frequency=440:duration=1" -c:a mp2 -f mpegts audio_only.ts
ff -f lavfi -i "testsrc2=size=176x144:rate=25:duration=1" -c:v mpeg4 -f mpegts mpeg4_video.ts
for f in vob.vob dvd.vob small_packets.mpg ts.ts m2ts.m2ts mpeg1.mpg; do
  ff -i "$f" -map 0:v:0 -c copy -f rawvideo "$f.es"
done
for f in two_videos.ts two_videos.vob two_programs.ts; do
  ff -i "$f" -map 0:v:1 -c copy -f rawvideo "$f.1.es"
done
# Zero bytes before the first pack header, which a program stream may have.
{ printf '\0\0\0\0\0\0'; cat vob.vob; } > zeros_in_front.vob
rm -f base.vob
touch stamp
