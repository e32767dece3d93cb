#!/usr/bin/env bash
# plughost.exe under Wine onto a small full file system: an existing output stays as it was, a new
# path keeps the partial, a disk full before the first byte leaves no file, and nothing else is
# left beside the output. Skipped where a tmpfs cannot be mounted.
# usage: output_rule_wine_test.sh WINE_RUNNER WINDOWS_BIN
set -uo pipefail
runner="$1"; wbin="$2"
passed=0; failed=0
fail() { failed=$((failed + 1)); echo "FAILED $*"; }
expect() {  # what, expected, actual
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else fail "$1: expected '$2', got '$3'"; fi
}
tmp="$(mktemp -d)"
disk="$tmp/disk"
mkdir "$disk"
trap 'umount "$disk" 2> /dev/null; rm -rf "$tmp"' EXIT
if ! mount -t tmpfs -o size=64k tmpfs "$disk" 2> /dev/null; then
  echo "mounting a small tmpfs is not permitted here: skipped"; echo "0 passed, 0 failed"; exit 0
fi
for i in 1 2 3 4; do cat "$wbin/sample.m2v"; done > "$tmp/in.m2v"
head -c 20000 "$wbin/sample.m2v" > "$tmp/old.m2v"
job() { "$runner" "$wbin/plughost.exe" pulldown "$tmp/in.m2v" "$disk/out.m2v" --frame-rate 23.976 --force > "$tmp/log" 2>&1; }

# An existing output under a disk that fills up, and one under a disk already full.
for full in no yes; do
  rm -f "$disk"/* "$disk"/.[!.]* 2> /dev/null
  cp "$tmp/old.m2v" "$disk/out.m2v"
  [ "$full" = yes ] && cat /dev/zero > "$disk/filler" 2> /dev/null
  job; rc=$?
  expect "existing output, disk full at start $full: exit status" 1 "$rc"
  if cmp -s "$tmp/old.m2v" "$disk/out.m2v"; then passed=$((passed + 1)); else fail "existing output changed (full $full)"; fi
  expect "existing output, disk full at start $full: files" "$(ls -A "$disk" | grep -v filler | tr '\n' ' ')" "out.m2v "
done

# A new path: the partial under the output's name, or no file when not a byte could be written.
rm -f "$disk"/* "$disk"/.[!.]* 2> /dev/null
job; rc=$?
expect "new path: exit status" 1 "$rc"
size=$(stat -c %s "$disk/out.m2v" 2> /dev/null || echo 0)
if [ "$size" -gt 0 ] && cmp -s -n "$size" "$disk/out.m2v" "$tmp/in.m2v"; then passed=$((passed + 1)); else
  fail "new path: no partial of the input ($size bytes)"; fi
expect "new path: files" "out.m2v " "$(ls -A "$disk" | tr '\n' ' ')"
rm -f "$disk"/* "$disk"/.[!.]* 2> /dev/null
cat /dev/zero > "$disk/filler" 2> /dev/null
job; rc=$?
expect "new path on a full disk: exit status" 1 "$rc"
expect "new path on a full disk: files" "filler " "$(ls -A "$disk" | tr '\n' ' ')"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
