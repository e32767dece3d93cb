#!/usr/bin/env bash
# Makes the videos of the players' table of real material into the folder given (once per build):
# interlaced, soft-telecined, wide, odd-sized and size-changing streams, each small.
# Arguments: the folder, the command-line host (for the editor's own pull-down output; without
# one that file is left out).
set -euo pipefail
out="$1"
plughost="${2:-}"
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -v error -y "$@"; }

# A moving test pattern in the top-left quarter, the rest of the picture one colour: the colour
# tells each video from the one before, the pattern gives the decoder real motion.
# Arguments: size, rate, colour, then an optional filter (the field order).
picture() {
  local w=${1%x*} h=${1#*x}
  echo "color=c=$3:size=$1:rate=$2[bg];testsrc2=size=$((w / 2))x$((h / 2)):rate=$2[fg];[bg][fg]overlay=0:0,format=yuv420p${4:+,$4}[v]"
}
# An MPEG-2 elementary stream. Arguments: filter graph, seconds, bit rate, file, then encoder options.
m2v() { ff -filter_complex "$1" -map '[v]' -t "$2" -c:v mpeg2video -b:v "$3" -g 12 -bf 2 -threads 1 "${@:5}" -f mpeg2video "$4"; }
interlaced() { echo -flags +ilme+ildct -top "$1"; }

m2v "$(picture 352x480 30000/1001 0x2050D0 setfield=tff)" 2 2M interlaced_tff.m2v $(interlaced 1)
m2v "$(picture 352x480 30000/1001 0xD05020 setfield=bff)" 2 2M interlaced_bff.m2v $(interlaced 0)
m2v "$(picture 720x576 25 0x20B040 setfield=tff)" 2 2M pal_wide.m2v $(interlaced 1) -aspect 16:9
m2v "$(picture 718x478 30000/1001 0xC0C020 setfield=tff)" 2 2M odd_718x478.m2v $(interlaced 1)
m2v "$(picture 16x16 25 0x20C0C0)" 2 100k tiny_16x16.m2v $(interlaced 1)
m2v "$(picture 240x720 25 0xC020C0 setfield=tff)" 2 2M portrait.m2v $(interlaced 1)
m2v "$(picture 1920x1080 30000/1001 0x8080F0 setfield=tff)" 0.5 15M hd_1080i.m2v $(interlaced 1) -aspect 16:9
# A 720x480 picture of 16:9 shape (the command-line host's window takes that shape).
m2v "$(picture 720x480 30000/1001 0x2050D0)" 2 2M wide_720x480.m2v -aspect 16:9
# The picture size changes in the middle: two streams one after the other.
m2v "$(picture 352x480 25 0x2050D0 setfield=tff)" 1 2M first_part.m2v $(interlaced 1)
m2v "$(picture 176x144 25 0xF0A000)" 1 1M second_part.m2v
cat first_part.m2v second_part.m2v > size_change.m2v
rm first_part.m2v second_part.m2v
# An MPEG program stream with interlaced video only.
ff -filter_complex "$(picture 352x480 30000/1001 0x3090B0 setfield=tff)" -map '[v]' -t 2 -c:v mpeg2video -b:v 2M \
  -g 12 -bf 2 -threads 1 $(interlaced 1) -f vob program.mpg
# Interlaced H.264, and a picture of 2 by 2 pixels.
ff -filter_complex "$(picture 352x480 30000/1001 0x60F060 setfield=tff)" -map '[v]' -t 2 -c:v libx264 \
  -flags +ilme+ildct -x264-params tff=1 -threads 1 interlaced_h264.mkv
ff -f lavfi -i color=c=0xF02020:size=2x2:rate=25 -t 2 -pix_fmt yuv420p -c:v libx264 -threads 1 tiny_2x2.mkv
# Soft 3:2 pull-down: 23.976 progressive pictures flagged to show as 29.97 fields, by mpeg2enc
# and by the editor itself.
ff -filter_complex "$(picture 352x480 24000/1001 0xF06000)" -map '[v]' -t 2 -f yuv4mpegpipe - |
  mpeg2enc -v 0 -f 3 -F 1 -p -b 2000 -o mpeg2enc_32.m2v 2>/dev/null  # it warns of the rates it sets
if [ -x "$plughost" ]; then
  m2v "$(picture 352x480 24000/1001 0x40A0F0)" 2 2M film.m2v
  "$plughost" pulldown film.m2v editor_32.m2v --pulldown --frame-rate 29.97 --progressive-sequence clear >/dev/null
  rm film.m2v
fi
