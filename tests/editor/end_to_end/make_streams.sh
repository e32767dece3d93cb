#!/usr/bin/env bash
# Makes the test streams into OUTDIR: make_streams.sh OUTDIR. -threads 1 keeps the bytes repeatable.
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
src() {  # src SIZE RATE SECONDS: the test picture
  echo "testsrc2=size=$1:rate=$2:duration=$3"
}
ff() {  # ff NAME INPUT ENCODER-ARGS...
  local name="$1" input="$2"
  shift 2
  ffmpeg -v error -y -f lavfi -i "$input" -threads 1 "$@" "$name.tmp"
  mv "$name.tmp" "$name"
}
m2v=(-c:v mpeg2video -b:v 3M -maxrate 4M -bufsize 1835k -g 12 -bf 2 -f mpeg2video)

ff p23.m2v "$(src 720x480 24000/1001 2)" "${m2v[@]}" -aspect 4:3
ff i29_tff.m2v "$(src 720x480 30000/1001 2),setfield=tff" "${m2v[@]}" -aspect 4:3 -flags +ilme+ildct -top 1
ff i29_bff.m2v "$(src 720x480 30000/1001 2),setfield=bff" "${m2v[@]}" -aspect 4:3 -flags +ilme+ildct -top 0
# The same video with time codes that go on from p23's end (2.002 s, 00:00:02:00 at 29.97): the
# video part of a hybrid disc after that film.
ff i29_tff_after_film.m2v "$(src 720x480 30000/1001 2),setfield=tff" "${m2v[@]}" -aspect 4:3 -flags +ilme+ildct -top 1 \
  -timecode 00:00:02:00
ff i29_bff_after_film.m2v "$(src 720x480 30000/1001 2),setfield=bff" "${m2v[@]}" -aspect 4:3 -flags +ilme+ildct -top 0 \
  -timecode 00:00:02:00
# Film whose time codes go on from the end of 2 s of 29.97 video (60 frames, 2.002 s: 00:00:02:00 at
# 23.976): a hybrid disc that opens with video.
ff p23_after_video.m2v "$(src 720x480 24000/1001 2)" "${m2v[@]}" -aspect 4:3 -timecode 00:00:02:00
ff p25_169.m2v "$(src 720x576 25 2)" "${m2v[@]}" -aspect 16:9
# A sequence display extension and a quantiser matrix in every sequence header.
ff p23_ext.m2v "$(src 720x480 24000/1001 2)" "${m2v[@]}" -aspect 4:3 -seq_disp_ext always \
  -intra_matrix 8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,34,37,40,22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29,35,38,46,56,69,83
# Twenty seconds of interlaced PAL 16:9, for time codes against the playing time.
ff pal_long.m2v "$(src 352x576 25 20),setfield=tff" -c:v mpeg2video -b:v 1M -g 12 -bf 2 -aspect 16:9 \
  -flags +ilme+ildct -top 1 -f mpeg2video
ff mpeg1.m1v "$(src 352x288 25 2)" -c:v mpeg1video -b:v 1500k -g 12 -bf 2 -f mpeg1video
# A minute and more of small closed groups of pictures, for time codes past 00:01:00:00.
ff long.m2v "$(src 176x144 24000/1001 63)" -c:v mpeg2video -b:v 300k -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -f mpeg2video

# Time codes that do not start at zero: a broadcast's 01:00:00;00 at 29.97 and a 59.94 stream that
# crosses an hour in drop-frame numbering.
ff tc_df.m2v "$(src 352x240 30000/1001 2)" "${m2v[@]}" -timecode '01:00:00;00'
ff tc_5994.m2v "$(src 352x240 60000/1001 1)" "${m2v[@]}" -timecode '10:59:59;56'

# Twenty seconds each of 29.97 interlaced, 59.94 progressive and film in groups of 15, for time
# codes against the playing time; ten minutes of 29.97 in closed groups of 18, for drop-frame labels
# at 1 minute (1800 frames) and 10 minutes (17982 frames).
ff i29_long.m2v "$(src 352x480 30000/1001 20),setfield=tff" -c:v mpeg2video -b:v 1M -g 15 -bf 2 -aspect 4:3 \
  -flags +ilme+ildct -top 1 -f mpeg2video
ff p59_long.m2v "$(src 352x240 60000/1001 20)" -c:v mpeg2video -b:v 1M -g 30 -bf 2 -f mpeg2video
ff film15.m2v "$(src 352x240 24000/1001 20)" -c:v mpeg2video -b:v 1M -g 15 -bf 2 -f mpeg2video
# Four seconds of progressive 24 and 29.97, for pull-down from every rate.
ff p24.m2v "$(src 352x240 24 4)" -c:v mpeg2video -b:v 1M -g 12 -bf 2 -f mpeg2video
ff p29.m2v "$(src 352x240 30000/1001 4)" -c:v mpeg2video -b:v 1M -g 15 -bf 2 -f mpeg2video
ff drop10.m2v "$(src 128x96 30000/1001 601)" -c:v mpeg2video -b:v 100k -g 18 -bf 0 -flags +cgop \
  -sc_threshold 1000000000 -f mpeg2video

# mpeg2enc: soft 3:2 flags, one sequence header for the whole stream, a sequence end code.
y4m() {  # y4m SIZE RATE SECONDS [FILTER]
  ffmpeg -v error -f lavfi -i "$(src "$1" "$2" "$3")${4:-}" -pix_fmt yuv420p -f yuv4mpegpipe -
}
y4m 720x480 24000/1001 2 | mpeg2enc -v 0 -f 3 -p -b 4000 -o soft32.m2v.tmp
mv soft32.m2v.tmp soft32.m2v
# The same film without pull-down, to be joined with interlaced video as a hybrid disc holds them.
y4m 720x480 24000/1001 2 | mpeg2enc -v 0 -f 3 -b 4000 -o enc_film.m2v.tmp
mv enc_film.m2v.tmp enc_film.m2v
# Two more of its outputs, to be joined to others: PAL 25 fps MPEG-2, and MPEG-1.
y4m 720x576 25 1 | mpeg2enc -v 0 -f 3 -b 5000 -o enc_pal.m2v.tmp
mv enc_pal.m2v.tmp enc_pal.m2v
y4m 352x288 25 2 | mpeg2enc -v 0 -f 0 -b 1500 -o enc_mpeg1.m1v.tmp
mv enc_mpeg1.m1v.tmp enc_mpeg1.m1v
# Not video at all: a WAV file, whose first 00 00 01 lies in its format chunk.
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -threads 1 -c:a pcm_s16le -f wav tone.wav.tmp
mv tone.wav.tmp tone.wav
touch stamp
