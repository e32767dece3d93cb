#!/usr/bin/env bash
# plughost.exe pulldown FILE --in-place under Wine: the file ends as the Linux copy job's output
# (pull-down added and removed in a VOB and a .ts of film, time stamps included), a dry run counts
# what Linux counts, the journal's folder is synced after the journal is made and after it goes, a
# second job is refused while one runs, and SIGKILL at random points of 20 runs (an elementary
# stream, and pull-down in a VOB), each followed by a run of plughost.exe on the file, leaves the
# original or the whole edit, never anything between.
# usage: in_place_wine_test.sh WINE_RUNNER WINDOWS_BIN LINUX_BIN   (WINEPREFIX set, as the runner needs)
set -uo pipefail
runner="$1"; wbin="$2"; lbin="$3"
passed=0; failed=0
fail() { failed=$((failed + 1)); echo "FAILED $*"; }
expect() {  # what, expected, actual
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else fail "$1: expected '$2', got '$3'"; fi
}
for f in "$lbin/plughost" "$wbin/plughost.exe"; do
  [ -e "$f" ] || { echo "missing $f (build Linux into build/ first: scripts/build.sh)"; echo "0 passed, 1 failed"; exit 1; }
done
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
win() { "$runner" "$wbin/plughost.exe" "$@" | tr -d '\r'; }
same() { cmp -s "$1" "$2" && echo same || echo different; }
json() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print($2)" "$1" 2>&1; }

# A DVD program stream with sound, an interlaced elementary stream with many pictures, and film
# with sound in a VOB and a .ts (pull-down added: their time stamps rewritten).
ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=352x240:rate=30000/1001:duration=3 -f lavfi \
  -i sine=frequency=440:duration=3 -c:v mpeg2video -b:v 2M -g 15 -flags +ilme+ildct -aspect 4:3 -c:a mp2 -f dvd movie.vob
ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=128x96:rate=30000/1001:duration=300 -c:v mpeg2video \
  -b:v 200k -g 18 -bf 0 -f mpeg2video many.m2v
ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=352x240:rate=24000/1001:duration=120 -f lavfi \
  -i sine=frequency=440:duration=120 -c:v mpeg2video -b:v 400k -g 12 -bf 2 -c:a ac3 -b:a 64k -f dvd film.vob
ffmpeg -v error -y -i film.vob -c copy -f mpegts film.ts
"$lbin/plughost" pulldown film.vob pulled.vob > /dev/null 2>&1

for name in movie.vob many.m2v film.vob film.ts pulled.vob; do
  case "$name" in
    many.m2v) options="--progressive-frame clear --progressive-sequence clear --field-order top" ;;
    film.*) options="--pulldown" ;;
    pulled.vob) options="--remove-pulldown" ;;
    *) options="--aspect 16:9 --timecodes" ;;
  esac
  "$lbin/plughost" pulldown "$name" "copy-$name" $options > /dev/null 2>&1
  cp "$name" "dry-$name"
  win pulldown "dry-$name" --in-place --dry-run $options --json > dry.json 2> /dev/null
  "$lbin/plughost" pulldown "dry-$name" --in-place --dry-run $options --json > linux-dry.json 2> /dev/null
  expect "$name dry run counts as on Linux" "$(json linux-dry.json "d['changes'], d['changed_bytes']")" \
    "$(json dry.json "d['changes'], d['changed_bytes']")"
  expect "$name dry run touches nothing" same "$(same "$name" "dry-$name")"
  cp "$name" "edit-$name"
  win pulldown "edit-$name" --in-place $options > edit.log 2>&1
  expect "$name edit exit status" 0 $?
  expect "$name edit in place equals the Linux copy" same "$(same "edit-$name" "copy-$name")"
  expect "$name leaves no journal" "" "$(ls -A | grep -F "in-place-journal")"
done
expect "the VOB's new aspect" "16:9" \
  "$(ffprobe -v error -select_streams v:0 -show_entries stream=display_aspect_ratio -of csv=p=0 edit-movie.vob | cut -d, -f1)"
frames() { ffprobe -v error -select_streams v:0 -show_entries frame=pts,pkt_dts,repeat_pict -of csv "$1" | md5sum; }
expect "the VOB pulled down in place: ffprobe's frames as the copy's" "$(frames copy-film.vob)" "$(frames edit-film.vob)"
repeats=$(ffprobe -v error -select_streams v:0 -show_entries frame=repeat_pict -of csv=p=0 edit-film.vob)
expect "the VOB pulled down in place: every other frame repeats a field" "$(grep -c '^[01]' <<< "$repeats")" \
  "$((2 * $(grep -c '^1' <<< "$repeats")))"
expect "the removal in place gives the film back" same "$(same edit-pulled.vob film.vob)"

# The journal's folder synced: after the journal is made and after it is removed.
if strace -o /dev/null true 2> /dev/null; then
  cp film.vob synced.vob
  strace -f -y -e trace=fsync,fdatasync -o sync.trace "$runner" "$wbin/plughost.exe" pulldown synced.vob --in-place \
    > /dev/null 2>&1
  expect "the synced edit equals the Linux copy" same "$(same synced.vob copy-film.vob)"
  expect "folder syncs of the journal's making and removal" 2 "$(grep -c "sync([0-9]*<$tmp>)" sync.trace)"
fi

# Kills: the Windows process itself, as wine runs it, at random points of the job's time.
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# kill_rounds ORIGINAL EDITED FILE OPTIONS...: 20 kills of the job on FILE, each followed by a run.
kill_rounds() {
  local original="$1" edited="$2" file="$3"; shift 3
  local job=(pulldown "$file" --in-place "$@")
  cp "$original" "$file"
  local t0=$EPOCHREALTIME; wine "$wbin/plughost.exe" "${job[@]}" > /dev/null 2>&1; local t1=$EPOCHREALTIME
  expect "$file: the edit killed below is the copy's" same "$(same "$file" "$edited")"
  local span; span=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) * 1.2 }')
  local originals=0 edits=0 undone=0 round delay pid said
  for ((round = 1; round <= 20; round++)); do
    cp "$original" "$file"
    delay=$(awk -v s="$span" -v r="$RANDOM" 'BEGIN { printf "%.3f", s * r / 32767 }')
    wine "$wbin/plughost.exe" "${job[@]}" > /dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    kill -9 "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    said=$(win flags "$file" --limit 1 2>&1 > /dev/null)
    case "$said" in *"were undone"*) undone=$((undone + 1)) ;; esac
    if cmp -s "$file" "$original"; then originals=$((originals + 1))
    elif cmp -s "$file" "$edited"; then edits=$((edits + 1))
    else fail "$file round $round, killed after $delay s: the file is neither the original nor the edit ($said)"; fi
    [ -z "$(ls -A | grep -F "in-place-journal")" ] || fail "$file round $round: a journal is left after the next run"
  done
  passed=$((passed + 1))
  echo "$file killed 20 times after up to $span s: $originals originals ($undone undone by the next run), $edits whole edits"
}
kill_rounds many.m2v copy-many.m2v killed.m2v --progressive-frame clear --progressive-sequence clear --field-order top
# Pull-down in a VOB, joined four times: its time stamps and navigation packets rewritten too.
cat film.vob film.vob film.vob film.vob > films.vob
"$lbin/plughost" pulldown films.vob copy-films.vob > /dev/null 2>&1
kill_rounds films.vob copy-films.vob killed.vob --pulldown

# A second job while the first runs is refused: the first is stopped (SIGSTOP) once it holds the
# file open, the second tried, the first let go on to its end.
cp many.m2v busy.m2v
wine "$wbin/plughost.exe" pulldown busy.m2v --in-place --aspect 16:9 --timecodes > first.log 2>&1 &
pid=$!
held=no
for _ in $(seq 500); do
  kill -STOP "$pid" 2> /dev/null || break
  # Held for reading and writing (the checks before the job open it for reading only).
  for fd in /proc/"$pid"/fd/*; do
    [ "$(readlink "$fd" 2> /dev/null)" = "$tmp/busy.m2v" ] || continue
    flags=$(awk '/^flags:/ { print $2 }' "/proc/$pid/fdinfo/${fd##*/}" 2> /dev/null)
    [ -n "$flags" ] && [ $((8#$flags & 3)) = 2 ] && held=yes
  done
  [ "$held" = yes ] && break
  kill -CONT "$pid"; sleep 0.005
done
if [ "$held" = yes ]; then
  second=$(win pulldown busy.m2v --in-place --aspect 4:3 2>&1)
  expect "a second job while one runs" "2" "$?"
  case "$second" in *"another in-place job is editing"*) passed=$((passed + 1)) ;;
    *) fail "the second job's refusal: $second" ;; esac
  kill -CONT "$pid"
fi
wait "$pid"
expect "the first job finishes" "0 yes" "$? $held"
cp many.m2v first.m2v
"$lbin/plughost" pulldown first.m2v --in-place --aspect 16:9 --timecodes > /dev/null 2>&1
expect "the first job's edit stands" same "$(same busy.m2v first.m2v)"

# plughost.exe undo with nothing to undo.
expect "undo with nothing left" "no unfinished in-place edit of 'busy.m2v': nothing to undo" "$(win undo busy.m2v)"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
