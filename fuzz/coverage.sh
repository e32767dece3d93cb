#!/usr/bin/env bash
# Replays the fuzz corpus (grown by fuzz/run.sh), the seeds and the kept inputs through a coverage
# build of the editor and prints the line, branch and function coverage of src/pulldown.
# FUZZ_TARGET=fuzz_avi_reader does the same for the RIFF/AVI reader of src/platform/avifile.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz-coverage"
"$root/scripts/setup.sh"
mkdir -p "$build"
cmake -S "$root/fuzz" -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DFUZZ_COVERAGE=ON \
  > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j 8 > "$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
rm -f "$build"/*.profraw
if [ "${FUZZ_TARGET:-fuzz_job}" = fuzz_avi_reader ]; then
  [ -d "$root/build-fuzz/seeds-fuzz_avi_reader" ] || "$root/fuzz/make_avi_seeds.sh" "$root/build-fuzz/seeds-fuzz_avi_reader"
  mkdir -p "$root/build-fuzz/corpus-fuzz_avi_reader"
  LLVM_PROFILE_FILE="$build/replay-%p.profraw" "$build/fuzz_avi_reader" -runs=0 \
    "$root/build-fuzz/corpus-fuzz_avi_reader" "$root/build-fuzz/seeds-fuzz_avi_reader" "$root/fuzz/avi-seeds" \
    "$root/fuzz/avi-regressions" > "$build/replay.log" 2>&1
  llvm-profdata-14 merge -sparse "$build"/*.profraw -o "$build/replay.profdata"
  llvm-cov-14 report "$build/fuzz_avi_reader" -instr-profile="$build/replay.profdata" \
    "$root"/src/platform/avifile/avi_reader.cpp "$root"/src/platform/avifile/streams.cpp
  exit 0
fi
[ -d "$root/build-fuzz/seeds" ] || "$root/fuzz/make_seeds.sh" "$root/build-fuzz/seeds"
mkdir -p "$root/build-fuzz/corpus"
FUZZ_JOB_DIR=/dev/shm LLVM_PROFILE_FILE="$build/replay-%p.profraw" "$build/fuzz_job" -runs=0 \
  "$root/build-fuzz/corpus" "$root/build-fuzz/seeds" "$root/fuzz/seeds" "$root/fuzz/regressions" \
  > "$build/replay.log" 2>&1
llvm-profdata-14 merge -sparse "$build"/*.profraw -o "$build/replay.profdata"
llvm-cov-14 report "$build/fuzz_job" -instr-profile="$build/replay.profdata" "$root"/src/pulldown/*.cpp
