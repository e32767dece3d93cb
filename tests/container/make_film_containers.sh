#!/usr/bin/env bash
# Makes the film containers of the timing tests into OUTDIR: 23.976 progressive film with AC-3 audio
# in a DVD VOB, a .ts and an .m2ts (ffmpeg), 25 fps progressive video in a VOB, film from mpeg2enc in
# a program stream, and a VOB whose groups of 15 pictures do not line up with the 3:2 cadence (its
# navigation packets are filled in by the test). make_film_containers.sh OUTDIR
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -v error -y -threads 1 "$@"; }
film=(-f lavfi -i "testsrc2=size=352x240:rate=24000/1001:duration=4" -f lavfi -i "sine=frequency=440:duration=4")
ff "${film[@]}" -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a ac3 -b:a 192k -f dvd film.vob
ff -i film.vob -c copy -f mpegts film.ts
ff -i film.vob -c copy -f mpegts -mpegts_m2ts_mode 1 film.m2ts
ff -f lavfi -i "testsrc2=size=352x288:rate=25:duration=4" -f lavfi -i "sine=frequency=440:duration=4" \
  -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a ac3 -b:a 192k -f dvd pal.vob
ff "${film[@]}" -c:v mpeg2video -b:v 2M -g 15 -bf 2 -flags +cgop -sc_threshold 1000000000 -c:a ac3 -b:a 192k -f dvd film_g15.vob
ff -f lavfi -i "testsrc2=size=352x480:rate=24000/1001:duration=4" -pix_fmt yuv420p -f yuv4mpegpipe - |
  mpeg2enc -v 0 -f 8 -F 1 -a 2 -o mpeg2enc.m2v
ff -fflags +genpts -r 24000/1001 -i mpeg2enc.m2v -f lavfi -i "sine=frequency=440:duration=4" -c:v copy -c:a ac3 -f vob mpeg2enc.mpg
rm -f mpeg2enc.m2v
touch stamp
