#!/usr/bin/env bash
# Makes the probe's test media into the folder given (once per build).
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -v error -y "$@"; }
video() { echo -f lavfi -i "testsrc2=size=$1:rate=$2"; }
tone="-f lavfi -i sine=frequency=440:sample_rate=48000"

ff $(video 720x480 24000/1001) -t 2 -c:v mpeg2video -b:v 4M -g 12 -bf 2 -threads 1 -f mpeg2video elementary.m2v
ff $(video 720x576 25) $tone -t 3 -c:v mpeg2video -b:v 4M -aspect 16:9 -c:a mp2 -threads 1 -f vob program.mpg
# Interlaced, top field first, 16:9.
ff $(video 720x480 30000/1001) -vf setfield=tff -t 2 -c:v mpeg2video -b:v 4M -g 12 -bf 2 -flags +ilme+ildct -top 1 \
  -aspect 16:9 -threads 1 -f mpeg2video interlaced.m2v
# Longer than a minute: the end of its duration is read near the end of the file.
ff $(video 160x120 25) $tone -t 75 -c:v mpeg2video -b:v 300k -c:a mp2 -b:a 64k -threads 1 -f vob long_program.mpg
ff $(video 320x240 30000/1001) $tone -t 3 -c:v libx264 -pix_fmt yuv420p -c:a aac -threads 1 movie.mp4
ff $(video 640x360 25) $tone -t 2 -c:v libx264 -pix_fmt yuv420p -c:a libvorbis -threads 1 movie.mkv
ff $(video 352x288 25) $tone -t 2 -c:v mpeg4 -c:a libmp3lame -threads 1 movie.avi
ff $tone -t 2.5 -c:a pcm_s16le sound.wav
ff $tone -t 2.5 -c:a libmp3lame -threads 1 sound.mp3
# Streams GStreamer has no decoder for: DFPWM audio, SpeedHQ video.
ff $(video 320x240 25) $tone -t 2 -c:v mpeg4 -c:a dfpwm -ac 1 -threads 1 undecodable_audio.mkv
ff $(video 320x240 25) $tone -t 2 -c:v speedhq -c:a libmp3lame -threads 1 undecodable_video.mkv
ff $tone -t 2 -c:a dfpwm -ac 1 undecodable_only.mka
ff $(video 320x240 25) $tone -t 2 -map 0 -map 1 -map 1 -c:v mpeg4 -c:a:0 libmp3lame -c:a:1 dfpwm -ac 1 -threads 1 \
  one_undecodable_audio.mkv
printf 'not a media file\n' > text.txt
# A name that is not UTF-8: the byte 0xE9 alone.
cp sound.wav "$(printf 'caf\351.wav')"
# Elementary streams whose pictures display different numbers of fields, for the duration counted
# from their headers: both field orders, PAL, MPEG-1, a rate with frame_rate_extension (12 = 24 / 2),
# soft 3:2 from mpeg2enc (repeat_first_field in an interlaced sequence).
m2v="-c:v mpeg2video -b:v 3M -maxrate 4M -bufsize 1835k -g 12 -bf 2 -threads 1 -f mpeg2video"
ff -f lavfi -i "testsrc2=size=720x480:rate=30000/1001:duration=2,setfield=tff" $m2v -flags +ilme+ildct -top 1 es_tff.m2v
ff -f lavfi -i "testsrc2=size=720x480:rate=30000/1001:duration=2,setfield=bff" $m2v -flags +ilme+ildct -top 0 es_bff.m2v
ff -f lavfi -i "testsrc2=size=720x576:rate=25:duration=2" $m2v -aspect 16:9 es_pal.m2v
ff -f lavfi -i "testsrc2=size=352x288:rate=25:duration=2" -c:v mpeg1video -b:v 1500k -g 12 -bf 2 -threads 1 \
  -f mpeg1video es_mpeg1.m1v
ff -f lavfi -i "testsrc2=size=352x288:rate=12:duration=2" $m2v es_12fps.m2v
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=720x480:rate=24000/1001:duration=2" -pix_fmt yuv420p \
  -f yuv4mpegpipe - | mpeg2enc -v 0 -f 3 -p -b 4000 -o es_soft32.m2v
# Two sequences at different rates, one after the other.
cat elementary.m2v es_pal.m2v > es_joined.m2v
# A sequence header and nothing after it: no picture to count.
head -c 12 elementary.m2v > es_header_only.m2v
