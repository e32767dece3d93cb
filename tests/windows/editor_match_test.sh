#!/usr/bin/env bash
# The editor in pelmark32.dll under Wine against the Linux build on the same streams: for each case
# both write the same bytes and the host sees the same variables and items in the same order.
# Outputs replace an existing longer file. ffprobe checks what the Windows build wrote.
# usage: editor_match_test.sh WINE_RUNNER WINDOWS_BIN LINUX_BIN
set -uo pipefail
runner="$1"; wbin="$2"; lbin="$3"
passed=0; failed=0
fail() { failed=$((failed + 1)); echo "FAILED $*"; }
pass() { passed=$((passed + 1)); }
expect() {  # what, expected, actual
  if [ "$2" = "$3" ]; then pass; else fail "$1: expected '$2', got '$3'"; fi
}
for f in "$lbin/pulldown_job" "$lbin/libpelmark32.so" "$wbin/pulldown_job.exe" "$wbin/pelmark32.dll"; do
  [ -e "$f" ] || { echo "missing $f (build Linux into build/ first: scripts/build.sh)"; echo "0 passed, 1 failed"; exit 1; }
done
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
win() { local p="$1"; echo "Z:${p//\//\\}"; }

ff() { ffmpeg -v error -y -f lavfi "$@" -threads 1; }
ff -i testsrc2=size=352x240:rate=24000/1001 -t 2 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -f mpeg2video "$tmp/prog.m2v"
ff -i testsrc2=size=720x576:rate=25 -t 1 -vf setfield=tff -c:v mpeg2video -flags +ilme+ildct -top 1 \
  -aspect 16:9 -b:v 4M -g 12 -bf 2 -f mpeg2video "$tmp/inter.m2v"
ff -i testsrc2=size=352x288:rate=25 -t 1 -c:v mpeg1video -b:v 1M -g 12 -f mpeg1video "$tmp/mpeg1.m1v"
ff -i testsrc2=size=352x240:rate=24000/1001 -t 1 -c:v mpeg2video -b:v 2M -g 6 -bf 2 -flags +cgop -sc_threshold 1000000000 \
  -seq_disp_ext always -f mpeg2video "$tmp/closed.m2v"
printf 'not a stream\n%.0s' $(seq 1 50) > "$tmp/junk.bin"
# A hybrid disc: the film, then interlaced video whose time codes go on from the film's end; pulled
# down by the Linux build, its removal is to give it back byte for byte.
ff -i testsrc2=size=352x240:rate=30000/1001 -t 1 -vf setfield=tff -c:v mpeg2video -flags +ilme+ildct -top 1 \
  -b:v 2M -g 12 -bf 2 -timecode 00:00:02:00 -f mpeg2video "$tmp/video.m2v"
cat "$tmp/prog.m2v" "$tmp/video.m2v" > "$tmp/hybrid.m2v"
"$lbin/pulldown_job" "$lbin/libpelmark32.so" "$tmp/hybrid.m2v" "$tmp/hybrid_pd.m2v" 29.97 0 0 1 2 1 0 0 1 > /dev/null 2>&1
# Streams joined with cat, each with its sequence end code (ffmpeg writes none): the job walks on
# over every end code with more after it.
end_code() { printf '\000\000\001\267'; }
{ cat "$tmp/prog.m2v"; end_code; cat "$tmp/inter.m2v"; end_code; } > "$tmp/joined.m2v"
{ cat "$tmp/mpeg1.m1v"; end_code; cat "$tmp/closed.m2v"; end_code; } > "$tmp/mixed.m2v"
{ cat "$tmp/prog.m2v"; end_code; printf 'junk after the end code'; head -c 5000 /dev/zero; } > "$tmp/tail.m2v"

# name input rate remove field timecode pseq pframe drop aspect pull
cases="
copy       prog.m2v   23.976 0 0 0 0 0 0 0 0
rate       prog.m2v   29.97  0 0 0 0 0 0 0 0
pulldown   prog.m2v   29.97  0 0 0 0 0 0 0 1
flags      inter.m2v  25     0 2 1 2 2 2 3 0
timecode   closed.m2v 23.976 0 1 1 1 1 0 2 0
remove     closed.m2v 23.976 1 0 0 0 0 0 0 0
hybrid     hybrid_pd.m2v 23.976 1 2 1 1 1 0 0 0
refuse     prog.m2v   23.976 1 0 0 0 0 0 0 1
mpeg1      mpeg1.m1v  25     0 0 0 0 0 0 0 0
notmpeg    junk.bin   25     0 0 0 0 0 0 0 0
missing    absent.m2v 25     0 0 0 0 0 0 0 0
joined     joined.m2v 29.97  0 0 1 0 0 0 0 1
mixed      mixed.m2v  25     0 1 0 2 1 0 3 0
tail       tail.m2v   23.976 0 0 0 0 0 0 0 0
"
while read -r name input rate rm fo tc ps pf drop aspect pull; do
  [ -n "$name" ] || continue
  in="$tmp/$input"; lout="$tmp/$name.linux.m2v"; wout="$tmp/$name.windows.m2v"
  head -c 300000 /dev/urandom > "$tmp/$name.before"
  cp "$tmp/$name.before" "$lout"; cp "$tmp/$name.before" "$wout"
  "$lbin/pulldown_job" "$lbin/libpelmark32.so" "$in" "$lout" "$rate" $rm $fo $tc $ps $pf $drop $aspect $pull \
    > "$tmp/$name.linux.log" 2>&1
  lrc=$?
  "$runner" "$wbin/pulldown_job.exe" "$(win "$wbin/pelmark32.dll")" "$(win "$in")" "$(win "$wout")" "$rate" \
    $rm $fo $tc $ps $pf $drop $aspect $pull > "$tmp/$name.windows.raw" 2>&1
  wrc=$?
  # Text-mode output on Windows ends lines with CR LF; the elapsed time may differ.
  for side in linux windows; do
    src="$tmp/$name.$side.log"; [ "$side" = windows ] && src="$tmp/$name.windows.raw"
    tr -d '\r' < "$src" | sed 's/\(Process finished after  \).*"/\1..."/' > "$tmp/$name.$side.txt"
  done
  if [ "$lrc" != 0 ] || [ "$wrc" != 0 ]; then fail "$name: job runner exit codes linux $lrc windows $wrc";
    cat "$tmp/$name.windows.txt"; continue; fi
  if cmp -s "$lout" "$wout"; then pass; else fail "$name: output bytes differ"; cmp "$lout" "$wout" | head -3; fi
  if diff -u "$tmp/$name.linux.txt" "$tmp/$name.windows.txt" > "$tmp/$name.diff"; then pass; else
    fail "$name: host events differ"; cat "$tmp/$name.diff"; fi
done <<< "$cases"
if cmp -s "$tmp/hybrid.m2v" "$tmp/hybrid.windows.m2v" && grep -q "Note: the removal left" "$tmp/hybrid.windows.txt"; then
  pass; else fail "hybrid: the removal did not give the original back with its note"; fi

# The command-line host as a Windows program: the same job gives the same file and exit status.
# (plughost refuses this job, which leaves progressive_sequence set, unless --force.)
"$lbin/plughost" pulldown "$tmp/prog.m2v" "$tmp/host.linux.m2v" --pulldown --frame-rate 29.97 --timecodes \
  --force > /dev/null 2>&1 < /dev/null
lrc=$?
"$runner" "$wbin/plughost.exe" pulldown "$(win "$tmp/prog.m2v")" "$(win "$tmp/host.windows.m2v")" --pulldown \
  --frame-rate 29.97 --timecodes --force > "$tmp/host.windows.txt" 2>&1
expect "plughost.exe pulldown finished" "0" "$?"
expect "plughost pulldown finished" "0" "$lrc"
if cmp -s "$tmp/host.linux.m2v" "$tmp/host.windows.m2v"; then pass; else fail "plughost pulldown: output bytes differ"; fi

# The host process exits while a job runs: the exit neither hangs nor crashes.
"$runner" "$wbin/pulldown_job.exe" "$(win "$wbin/pelmark32.dll")" "$(win "$tmp/inter.m2v")" "$(win "$tmp/exit.m2v")" \
  25 0 0 0 0 0 0 0 0 exit-at-start > "$tmp/exit.txt" 2>&1
expect "exit while a job runs" "0" "$?"

# What the Windows build wrote, read by an independent decoder.
probe() { ffprobe -v error -show_entries "$1" -of csv=p=0 "$2" 2>/dev/null | tr -d ', ' | sed '/^$/d' | sort -u | tr '\n' ' '; }
expect "copy keeps the frame rate" "24000/1001 " "$(probe stream=avg_frame_rate "$tmp/copy.windows.m2v")"
expect "rate rewrites the frame rate" "30000/1001 " "$(probe stream=avg_frame_rate "$tmp/rate.windows.m2v")"
# Left a progressive sequence, pull-down to 29.97 repeats whole frames: shown once or twice (2).
expect "pulldown repeats frames" "0 2 " "$(probe frame=repeat_pict "$tmp/pulldown.windows.m2v")"
expect "flags: bottom field first" "bb " "$(probe stream=field_order "$tmp/flags.windows.m2v")"
expect "flags: aspect code 3" "16:9 " "$(probe stream=display_aspect_ratio "$tmp/flags.windows.m2v")"
# Joined streams come out whole: every frame of every part, the tail after the last end code kept.
frames() { ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1" 2>/dev/null | tr -d ',\n'; }
for name in joined mixed tail; do
  expect "$name: every frame is kept" "$(frames "$tmp/$name.m2v")" "$(frames "$tmp/$name.windows.m2v")"
done
expect "tail: the copy is the input" same "$(cmp -s "$tmp/tail.m2v" "$tmp/tail.windows.m2v" && echo same)"
# A job that ends before its first write leaves the file at the output path as it was.
for name in missing refuse; do
  expect "$name: the existing output is left as it was" same "$(cmp -s "$tmp/$name.before" "$tmp/$name.windows.m2v" && echo same)"
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
