#!/usr/bin/env bash
# Writes the fuzz seeds into the folder given: small real streams made with ffmpeg and mpeg2enc
# (-threads 1 for repeatable bytes), each behind a few choices of the four settings bytes.
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

src() { echo "testsrc2=size=96x64:rate=$1"; }
ff() { ffmpeg -nostdin -v error -y -f lavfi -i "$(src "$1")" -frames:v 10 "${@:2}" -threads 1; }

ff 24000/1001 -c:v mpeg2video -q:v 20 -g 6 -bf 2 -f mpeg2video "$tmp/p23976.m2v"
printf '\x00\x00\x01\xb7' >> "$tmp/p23976.m2v"
ff 30000/1001 -vf setfield=tff -flags +ilme+ildct -top 1 -c:v mpeg2video -q:v 20 -g 6 -bf 2 -f mpeg2video "$tmp/i2997.m2v"
ff 25 -c:v mpeg2video -q:v 20 -g 5 -aspect 16:9 -flags +cgop -sc_threshold 1000000000 -seq_disp_ext always \
   -intra_matrix "$(seq -s, 8 71)" -f mpeg2video "$tmp/a25.m2v"
ff 25 -c:v mpeg1video -q:v 20 -g 5 -f mpeg1video "$tmp/mpeg1.m1v"
ffmpeg -nostdin -v error -f lavfi -i "$(src 24000/1001)" -frames:v 10 -pix_fmt yuv420p -f yuv4mpegpipe - |
  mpeg2enc -v 0 -f 3 -b 500 -p -o "$tmp/soft32.m2v" 2>/dev/null

# Settings bytes: frame-rate text index; remove|order<<1|timecode<<3|prog_seq<<4|prog_frame<<6;
# drop|(aspect+1)<<2|pulldown<<6; padding (32768 - n zero bytes in front).
variants=(
  '\x00\x08\x46\x00'  # 23.976, time codes, drop, pull-down
  '\x02\x65\x04\x00'  # 29.97, remove, bottom first, clear progressive_sequence, set progressive_frame
  '\x01\x98\x10\x00'  # 25, aspect 3, time codes, set progressive_sequence, clear progressive_frame
  '\x03\x02\x44\x28'  # "29.970", top first, pull-down, headers across a block boundary
)
for f in "$tmp"/*; do
  name="$(basename "$f")"
  i=0
  for v in "${variants[@]}"; do
    { printf "$v"; cat "$f"; } > "$out/${name%.*}-$i"
    i=$((i + 1))
  done
done
