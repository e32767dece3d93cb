#!/usr/bin/env bash
# plughost.exe under Wine against the Linux plughost: the same job writes the same bytes, a refused
# job touches no file, messages name the file and the system's reason, the function listing,
# --json, flags and the dry run agree; info answers elementary streams from their headers.
# usage: plughost_wine_test.sh WINE_RUNNER WINDOWS_BIN LINUX_BIN
set -uo pipefail
runner="$1"; wbin="$2"; lbin="$3"
passed=0; failed=0
fail() { failed=$((failed + 1)); echo "FAILED $*"; }
expect() {  # what, expected, actual
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else fail "$1: expected '$2', got '$3'"; fi
}
for f in "$lbin/plughost" "$wbin/plughost.exe" "$wbin/pelmark32.dll" "$wbin/sample.m2v"; do
  [ -e "$f" ] || { echo "missing $f (build Linux into build/ first: scripts/build.sh)"; echo "0 passed, 1 failed"; exit 1; }
done
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/linux" "$tmp/windows"
# Runs plughost on one side in its own folder; standard output, with Windows line ends undone.
side() {  # side linux|windows ARGS...
  local which="$1"; shift
  if [ "$which" = linux ]; then (cd "$tmp/linux" && "$lbin/plughost" "$@")
  else (cd "$tmp/windows" && "$runner" "$wbin/plughost.exe" "$@"); fi | tr -d '\r'
}
json() {  # json FILE PYTHON-EXPRESSION-OF-d
  python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print($2)" "$1" 2>&1
}
ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=352x288:rate=25 -t 1 -c:v mpeg1video -b:v 1M -g 12 \
  -f mpeg1video "$tmp/mpeg1.m1v"

expect "version" "plughost" "$(side windows --version | head -1 | cut -d' ' -f1)"
expect "call pelmark32 lists the same functions" "$(side linux call pelmark32)" "$(side windows call pelmark32)"

# The main job on the bundled sample, from the folder beside each program.
side linux pulldown > /dev/null 2>&1; lrc=$?
side windows pulldown > /dev/null 2>&1; wrc=$?
expect "default job exit status" "0 0" "$lrc $wrc"
if cmp -s "$tmp/linux/pulldown.m2v" "$tmp/windows/pulldown.m2v"; then passed=$((passed + 1)); else
  fail "the default job wrote different bytes"; fi
# The main job keeps film progressive: ffprobe flags no frame interlaced.
expect "main job writes no interlaced frame" "0" \
  "$(ffprobe -v error -show_entries frame=interlaced_frame -of csv=p=0 "$tmp/windows/pulldown.m2v" | grep -c 1)"
# IN and OUT with no option: the same main job.
cp "$wbin/sample.m2v" "$tmp/windows/sample_in.m2v"
side windows pulldown sample_in.m2v main.m2v > /dev/null 2>&1
if cmp -s "$tmp/windows/main.m2v" "$tmp/windows/pulldown.m2v"; then passed=$((passed + 1)); else
  fail "pulldown IN OUT with no option is not the main job"; fi

# A refusal: pull-down on MPEG-1. The existing output keeps its bytes.
for s in linux windows; do
  printf 'an earlier result' > "$tmp/$s/kept.m2v"
  cp "$tmp/mpeg1.m1v" "$tmp/$s/in.m1v"
  side "$s" pulldown in.m1v kept.m2v --pulldown --json > "$tmp/$s.refused.json" 2> "$tmp/$s.refused.err"
  expect "$s refusal exit status" 2 $?
  expect "$s refusal keeps the output" "an earlier result" "$(cat "$tmp/$s/kept.m2v")"
  expect "$s refusal reason" "refused mpeg1_pulldown" "$(json "$tmp/$s.refused.json" "d['outcome'], d['refusals'][0]['reason']")"
done

# A hybrid disc that opens with interlaced 29.97 video, then film: read whole, the video kept and the
# film pulled down, the same bytes on both sides; the video alone is still refused.
ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=352x240:rate=30000/1001,setfield=tff -t 1 -c:v mpeg2video \
  -b:v 1M -g 12 -bf 2 -flags +ilme+ildct -top 1 -f mpeg2video "$tmp/video.m2v"
ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=352x240:rate=24000/1001 -t 1 -c:v mpeg2video -b:v 1M -g 12 \
  -bf 2 -f mpeg2video "$tmp/film.m2v"
for s in linux windows; do
  cat "$tmp/video.m2v" "$tmp/film.m2v" > "$tmp/$s/opens_with_video.m2v"
  cp "$tmp/video.m2v" "$tmp/$s/video_only.m2v"
  side "$s" pulldown opens_with_video.m2v opens_pd.m2v > /dev/null 2>&1
  expect "$s main job on a hybrid that opens with video" 0 $?
  side "$s" pulldown video_only.m2v video_pd.m2v > /dev/null 2>&1
  expect "$s main job on video alone" "2 no file" "$? $([ -e "$tmp/$s/video_pd.m2v" ] && echo file || echo no file)"
done
if cmp -s "$tmp/linux/opens_pd.m2v" "$tmp/windows/opens_pd.m2v"; then passed=$((passed + 1)); else
  fail "the hybrid that opens with video: different bytes"; fi
expect "its film pulled down" "1" \
  "$(ffprobe -v error -show_entries frame=repeat_pict -of csv=p=0 "$tmp/windows/opens_pd.m2v" | grep -c 1 | awk '{ print ($1 > 0) }')"

# A missing input: the editor's text, then the file and the system's reason.
for s in linux windows; do
  side "$s" pulldown typo.m2v out.m2v --json > "$tmp/$s.missing.json" 2>/dev/null
  expect "$s missing input exit status" 1 $?
  expect "$s missing input" "failed ['Unable to open file for reading.'] cannot read 'typo.m2v': No such file or directory" \
    "$(json "$tmp/$s.missing.json" "d['outcome'], d['reports'], d['messages'][0]")"
done

# --json of a finished job: the same variables on both sides.
for s in linux windows; do
  cp "$wbin/sample.m2v" "$tmp/$s/in.m2v"
  side "$s" pulldown in.m2v out.m2v --pulldown --frame-rate 29.97 --progressive-sequence clear --json \
    > "$tmp/$s.job.json" 2>/dev/null
done
expect "--json variables" "$(json "$tmp/linux.job.json" "d['outcome'], d['variables']")" \
  "$(json "$tmp/windows.job.json" "d['outcome'], d['variables']")"

# flags: the editor's read-only walk, the same picture list and summary on both sides.
for s in linux windows; do side "$s" flags in.m2v --json > "$tmp/$s.flags.json" 2>/dev/null; done
expect "flags --json" "$(json "$tmp/linux.flags.json" "d['pictures'], d['summary']")" \
  "$(json "$tmp/windows.flags.json" "d['pictures'], d['summary']")"
expect "flags cadence" "progressive" "$(json "$tmp/windows.flags.json" "d['summary']['cadence']")"

# The dry run: the same changes counted, and no file written.
for s in linux windows; do
  side "$s" pulldown in.m2v dry.m2v --pulldown --frame-rate 29.97 --progressive-sequence clear --dry-run --json \
    > "$tmp/$s.dry.json" 2>/dev/null
  expect "$s dry run writes nothing" "no" "$([ -e "$tmp/$s/dry.m2v" ] && echo yes || echo no)"
done
expect "dry run" "$(json "$tmp/linux.dry.json" "d['outcome'], d['fields'], d['first_pictures']")" \
  "$(json "$tmp/windows.dry.json" "d['outcome'], d['fields'], d['first_pictures']")"

# OUT "-": the stream alone on standard output (through a temporary file on Windows), the same bytes.
(cd "$tmp/windows" && "$runner" "$wbin/plughost.exe" pulldown in.m2v - --pulldown --frame-rate 29.97 \
  --progressive-sequence clear > "$tmp/windows.stdout.m2v" 2> "$tmp/windows.stdout.err")
expect "windows OUT - exit status" 0 $?
expect "windows OUT - writes the job's stream" "same" \
  "$(cmp -s "$tmp/windows.stdout.m2v" "$tmp/linux/out.m2v" && echo same || echo different)"
# Pull-down inside a VOB and a .ts, their time stamps rewritten: the same bytes on both sides, the
# input's size, and the removal gives the input back.
ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=352x240:rate=24000/1001 -f lavfi -i sine=frequency=440 \
  -t 2 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a ac3 -f dvd "$tmp/film.vob"
ffmpeg -v error -y -i "$tmp/film.vob" -c copy -f mpegts "$tmp/film.ts"
for k in vob ts; do
  for s in linux windows; do
    cp "$tmp/film.$k" "$tmp/$s/film.$k"
    side "$s" pulldown "film.$k" "pd.$k" > /dev/null 2>&1
    expect "$s main job on the $k exit status" 0 $?
    side "$s" pulldown "pd.$k" "back.$k" --remove-pulldown > /dev/null 2>&1
    expect "$s removal on the $k gives it back" "same" "$(cmp -s "$tmp/$s/back.$k" "$tmp/film.$k" && echo same || echo different)"
  done
  expect "main job on the $k: the same bytes" "same" \
    "$(cmp -s "$tmp/linux/pd.$k" "$tmp/windows/pd.$k" && echo same || echo different)"
  expect "main job on the $k: the input's size" "$(stat -c %s "$tmp/film.$k")" "$(stat -c %s "$tmp/windows/pd.$k")"
  expect "main job on the $k: time stamps changed" "different" \
    "$(cmp -s "$tmp/film.$k" "$tmp/windows/pd.$k" && echo same || echo different)"
done

# Containers: a .ts cut inside a group of pictures, edited from its first sequence header, and the
# second program of a multiplex; the same bytes and the same account of what was passed over.
ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=352x240:rate=30000/1001:duration=2 \
  -f lavfi -i sine=frequency=440:duration=2 -c:v mpeg2video -g 15 -c:a mp2 -f mpegts "$tmp/whole.ts"
dd if="$tmp/whole.ts" of="$tmp/cut.ts" bs=188 skip=137 2> /dev/null
ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=176x144:rate=25:duration=1 \
  -f lavfi -i testsrc2=size=352x240:rate=25:duration=1 -map 0:v -map 1:v -c:v mpeg2video \
  -program title=first:st=0 -program title=second:st=1 -f mpegts "$tmp/programs.ts"
for s in linux windows; do
  cp "$tmp/cut.ts" "$tmp/programs.ts" "$tmp/$s/"
  side "$s" pulldown cut.ts cut_out.ts --aspect 16:9 --json > "$tmp/$s.cut.json" 2>/dev/null
  expect "$s mid-stream .ts exit status" 0 $?
  side "$s" pulldown programs.ts second.ts --program 2 --aspect 16:9 > /dev/null 2>&1
  expect "$s second program exit status" 0 $?
  side "$s" flags programs.ts --json > "$tmp/$s.programs.json" 2>/dev/null
done
expect "mid-stream .ts passed over" "$(json "$tmp/linux.cut.json" "d['outcome'], d['passed_over']")" \
  "$(json "$tmp/windows.cut.json" "d['outcome'], d['passed_over']")"
expect "mid-stream .ts edited alike" "same" \
  "$(cmp -s "$tmp/linux/cut_out.ts" "$tmp/windows/cut_out.ts" && echo same || echo different)"
expect "second program edited alike" "same" \
  "$(cmp -s "$tmp/linux/second.ts" "$tmp/windows/second.ts" && echo same || echo different)"
expect "second program 16:9" "16:9" \
  "$(ffprobe -v error -select_streams p:2:v -show_entries stream=display_aspect_ratio -of default=nw=1:nk=1 \
      "$tmp/windows/second.ts" | head -1)"
expect "programs listed" "$(json "$tmp/linux.programs.json" "d['programs']")" \
  "$(json "$tmp/windows.programs.json" "d['programs']")"
# plughost.exe info answers a plain elementary stream from its headers, as the Linux probe does:
# interlaced 29.97, a stream of 6 s, soft 3:2 film (its repeated fields played), MPEG-1. The
# expected values are ffprobe's: its frame rate, and its frames' fields at that rate.
ff() { ffmpeg -v error -y -threads 1 -f lavfi -i "$1" "${@:3}" -b:v 2M -g 12 -bf 2 "$tmp/$2"; }
ff testsrc2=size=720x480:rate=30000/1001:duration=2,setfield=tff i29.m2v -flags +ilme+ildct -top 1 -c:v mpeg2video -f mpeg2video
ff testsrc2=size=352x240:rate=30000/1001:duration=6 p29_6s.m2v -c:v mpeg2video -f mpeg2video
ff testsrc2=size=720x480:rate=24000/1001:duration=2 film.m2v -c:v mpeg2video -f mpeg2video
side linux pulldown "$tmp/film.m2v" "$tmp/soft.m2v" > /dev/null 2>&1
for f in i29.m2v p29_6s.m2v soft.m2v mpeg1.m1v; do
  rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 "$tmp/$f")
  want=$(ffprobe -v error -select_streams v:0 -show_entries frame=repeat_pict -of default=nw=1:nk=1 "$tmp/$f" |
    awk -v r="$rate" '/^[0-9]+$/ { f += 2 + $1 } END { split(r, q, "/"); printf "%.3f %.3f", f * q[2] / (2 * q[1]), q[1] / q[2] }')
  for s in linux windows; do
    cp "$tmp/$f" "$tmp/$s/$f"
    side "$s" info "$f" --json > "$tmp/$s.$f.json" 2>/dev/null
    expect "$s info on $f: duration and frame rate" "$want" \
      "$(json "$tmp/$s.$f.json" "'%.3f %.3f' % (d['values']['duration'], d['values']['frame_rate'])")"
  done
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
