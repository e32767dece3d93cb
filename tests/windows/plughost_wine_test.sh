#!/usr/bin/env bash
# plughost.exe under Wine against the Linux plughost: the same job writes the same bytes, a refused
# job touches no file, messages name the file and the system's reason, the function listing,
# --json, flags and the dry run agree.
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
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
