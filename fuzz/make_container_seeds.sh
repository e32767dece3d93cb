#!/usr/bin/env bash
# Seeds for the container readers: the start of small program and transport streams made with
# ffmpeg, each behind the byte that picks its kind: make_container_seeds.sh OUTDIR.
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -v error -y -threads 1 "$@"; }
ff -f lavfi -i "testsrc2=size=64x64:rate=25:duration=0.4" -f lavfi -i "sine=duration=0.4" -c:v mpeg2video \
  -c:a mp2 -f vob "$tmp/a.vob"
ff -i "$tmp/a.vob" -c copy -f mpeg -packetsize 128 "$tmp/b.mpg"
ff -i "$tmp/a.vob" -c copy -f dvd "$tmp/c.vob"
ff -i "$tmp/a.vob" -c copy -f mpegts "$tmp/d.ts"
ff -i "$tmp/a.vob" -c copy -f mpegts -mpegts_m2ts_mode 1 "$tmp/e.m2ts"
seed() {  # seed KIND-BYTE FILE NAME
  { printf "\\x$1"; head -c 3000 "$2"; } > "$out/$3"
}
seed 33 "$tmp/a.vob" vob      # program, first video, long buffers
seed 03 "$tmp/b.mpg" mpg      # program, stream 0, short buffers
seed f3 "$tmp/c.vob" dvd
seed 0d "$tmp/d.ts" ts        # transport, first video
seed 9e "$tmp/e.m2ts" m2ts    # 192-byte packets
