#!/usr/bin/env bash
# The host guide's example as a reader would use it: the one C block of docs/host-guide.md, compiled
# against the binding header alone, runs a job with the built library on the bundled sample.
# usage: guide_example.sh SOURCE_DIR LIBRARY
set -euo pipefail
source_dir="$1" library="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "host guide: $*" >&2; exit 1; }

awk '/^```c$/ { inside = 1; blocks++; next } /^```$/ { inside = 0 } inside' "$source_dir/docs/host-guide.md" > "$tmp/host.c"
[ "$(grep -c '^```c$' "$source_dir/docs/host-guide.md")" = 1 ] || fail "the guide holds more or less than one C block"
[ -s "$tmp/host.c" ] || fail "no C block in the guide"
cc -std=c11 -Wall -Wextra -Werror -I "$source_dir/include" "$tmp/host.c" -o "$tmp/host" -ldl || fail "the example does not compile"
"$tmp/host" "$library" "$source_dir/samples/sample.m2v" "$tmp/out.m2v" > "$tmp/host.log" || { cat "$tmp/host.log"; fail "the example's job did not finish"; }
grep -q '^status: Start process\.\.\.$' "$tmp/host.log" || { cat "$tmp/host.log"; fail "no start reported"; }
grep -q '^status: Process finished after' "$tmp/host.log" || { cat "$tmp/host.log"; fail "no finish reported"; }
grep -q "^input size $(stat -c %s "$source_dir/samples/sample.m2v") bytes" "$tmp/host.log" || { cat "$tmp/host.log"; fail "the results are not the sample's"; }
rate="$(ffprobe -v error -show_entries stream=avg_frame_rate -of default=nw=1:nk=1 "$tmp/out.m2v")"
[ "$rate" = "30000/1001" ] || fail "the example's output plays at $rate"
echo "host guide: the example ran a job to its end ($(grep -c '^progress:' "$tmp/host.log") progress lines)"
