#!/usr/bin/env bash
# Runs two builds of plughost over a wide set of streams and compares everything they give:
# standard output, standard error, exit status and the checksum of each output file, for flags,
# info, pulldown jobs, dry runs and --json. A refactor that keeps behaviour shows no difference.
#   bench/compare_builds.sh OLD_PLUGHOST NEW_PLUGHOST [WORKDIR]
# The streams are made once into WORKDIR/streams (ffmpeg and mpeg2enc); FILTER=regex limits the cases.
set -uo pipefail
old="$(realpath "$1")" new="$(realpath "$2")"
work="$(realpath -m "${3:-/tmp/compare_builds}")"
streams="$work/streams"
mkdir -p "$streams"

src() { echo "testsrc2=size=$1:rate=$2:duration=$3"; }
ff() {  # ff NAME INPUT ARGS...: made once
  local name="$1" input="$2"
  shift 2
  [ -s "$streams/$name" ] && return
  ffmpeg -v error -y -f lavfi -i "$input" -threads 1 "$@" "$streams/$name.tmp" && mv "$streams/$name.tmp" "$streams/$name"
}
enc() {  # enc NAME SIZE RATE SECONDS MPEG2ENC-ARGS...
  local name="$1" size="$2" rate="$3" seconds="$4"
  shift 4
  [ -s "$streams/$name" ] && return
  ffmpeg -v error -f lavfi -i "$(src "$size" "$rate" "$seconds")" -pix_fmt yuv420p -f yuv4mpegpipe - |
    mpeg2enc -v 0 "$@" -o "$streams/$name.tmp" && mv "$streams/$name.tmp" "$streams/$name"
}
m2v=(-c:v mpeg2video -b:v 2M -g 12 -bf 2 -f mpeg2video)
ff p23.m2v "$(src 720x480 24000/1001 2)" "${m2v[@]}" -aspect 4:3
ff p23_ext.m2v "$(src 720x480 24000/1001 1)" "${m2v[@]}" -aspect 4:3 -seq_disp_ext always
ff i29_tff.m2v "$(src 720x480 30000/1001 2),setfield=tff" "${m2v[@]}" -flags +ilme+ildct -top 1
ff i29_bff.m2v "$(src 720x480 30000/1001 2),setfield=bff" "${m2v[@]}" -flags +ilme+ildct -top 0
ff p25_169.m2v "$(src 720x576 25 2)" "${m2v[@]}" -aspect 16:9
ff i25_169.m2v "$(src 720x576 25 2),setfield=tff" "${m2v[@]}" -aspect 16:9 -flags +ilme+ildct -top 1
ff odd.m2v "$(src 702x466 25 1)" "${m2v[@]}"
ff r24.m2v "$(src 352x240 24 1)" "${m2v[@]}"
ff r2997p.m2v "$(src 352x240 30000/1001 1)" "${m2v[@]}"
ff r30.m2v "$(src 352x240 30 1)" "${m2v[@]}"
ff r50.m2v "$(src 352x288 50 1)" "${m2v[@]}"
ff r5994.m2v "$(src 352x240 60000/1001 1)" "${m2v[@]}"
ff r60.m2v "$(src 352x240 60 1)" "${m2v[@]}"
ff tc_df.m2v "$(src 352x240 30000/1001 2)" "${m2v[@]}" -timecode 01:00:00\;00
ff tc_5994.m2v "$(src 352x240 60000/1001 1)" "${m2v[@]}" -timecode 10:59:59\;56
ff tc_ndf.m2v "$(src 352x288 25 1)" "${m2v[@]}" -timecode 01:00:00:00
ff tc_film.m2v "$(src 352x240 24000/1001 2)" "${m2v[@]}" -timecode 00:59:59:20
ff mpeg1.m1v "$(src 352x288 25 1)" -c:v mpeg1video -b:v 1500k -g 12 -bf 2 -f mpeg1video
ff mpeg1_ntsc.m1v "$(src 352x240 30000/1001 1)" -c:v mpeg1video -b:v 1500k -g 12 -bf 2 -f mpeg1video
enc soft32.m2v 720x480 24000/1001 2 -f 3 -p -b 4000
enc enc_pal.m2v 720x576 25 1 -f 3 -b 5000
enc enc_mpeg1.m1v 352x288 25 1 -f 0 -b 1500
enc enc_film.m2v 720x480 24000/1001 1 -f 3 -b 4000
if [ ! -s "$streams/joined.m2v" ]; then
  cat "$streams/soft32.m2v" "$streams/i29_tff.m2v" "$streams/enc_pal.m2v" > "$streams/joined.m2v"
  cat "$streams/p23.m2v" "$streams/i29_bff.m2v" > "$streams/hybrid.m2v"
  cat "$streams/mpeg1.m1v" "$streams/p25_169.m2v" > "$streams/mpeg1_mpeg2.m2v"
  head -c 150000 "$streams/p23.m2v" > "$streams/cut.m2v"
  { head -c 6 /dev/zero; cat "$streams/p23.m2v"; } > "$streams/zeros_ahead.m2v"
  printf 'not video at all\n' > "$streams/text.txt"
fi
ff av.vob "$(src 720x480 30000/1001 2),setfield=tff" -f lavfi -i sine=duration=2 -c:v mpeg2video -b:v 3M \
  -flags +ilme+ildct -c:a mp2 -f vob
ff av.ts "$(src 720x576 25 2)" -f lavfi -i sine=duration=2 -c:v mpeg2video -b:v 3M -aspect 16:9 -c:a mp2 -f mpegts

# The cases: one command line each, IN for the stream, OUT for the output's name.
cases=(
  "flags IN" "flags IN --json" "flags IN --limit 3" "info IN" "info IN --json"
  "pulldown IN OUT" "pulldown IN OUT --json" "pulldown IN OUT --dry-run" "pulldown IN OUT --dry-run --json"
  "pulldown IN OUT --remove-pulldown" "pulldown IN OUT --remove-pulldown --dry-run"
  "pulldown IN OUT --timecodes" "pulldown IN OUT --timecodes --drop-frame" "pulldown IN OUT --drop-frame"
  "pulldown IN OUT --field-order top" "pulldown IN OUT --field-order bottom --dry-run"
  "pulldown IN OUT --progressive-frame clear" "pulldown IN OUT --progressive-sequence set"
  "pulldown IN OUT --aspect 16:9" "pulldown IN OUT --aspect 2.21:1 --json" "pulldown IN OUT --frame-rate 25 --timecodes"
  "pulldown IN OUT --pulldown --force" "pulldown IN OUT --frame-rate 59.94 --timecodes --drop-frame --dry-run"
)
run() {  # run PLUGHOST DIR CASE STREAM: the outcome into DIR
  local bin="$1" dir="$2" words="$3" in="$4"
  rm -rf "$dir" && mkdir -p "$dir"
  local line="${words//IN/$in}"
  line="${line//OUT/out.m2v}"
  # shellcheck disable=SC2086
  (cd "$dir" && timeout 120 "$bin" $line > stdout 2> stderr < /dev/null; echo $? > status)
  [ -f "$dir/out.m2v" ] && md5sum < "$dir/out.m2v" > "$dir/output.md5"
  rm -f "$dir/out.m2v"
}
differences=0 compared=0
for f in "$streams"/*; do
  case "$f" in *.tmp) continue ;; esac
  for c in "${cases[@]}"; do
    name="$(basename "$f") $c"
    [[ -n "${FILTER:-}" && ! "$name" =~ $FILTER ]] && continue
    run "$old" "$work/old" "$c" "$f"
    run "$new" "$work/new" "$c" "$f"
    compared=$((compared + 1))
    # The binaries' own paths and versions may differ; nothing else may.
    if ! diff -r "$work/old" "$work/new" > "$work/diff" 2>&1; then
      differences=$((differences + 1))
      echo "DIFFERENT: $name"
      head -20 "$work/diff"
    fi
  done
done
echo "$compared runs compared, $differences different"
[ "$differences" -eq 0 ]
