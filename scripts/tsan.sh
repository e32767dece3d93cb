#!/usr/bin/env bash
# The editor's job tests, the players' tests (a careless host's among them) and the binding's tests
# built with ThreadSanitizer into build-tsan/ and run; any report fails the run. gcc, whose runtime
# is a shared library that the plug-ins link to as well. Suppressions, for code that is not ours
# only, are in scripts/tsan.supp.
# Extra arguments go to ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-tsan"
"$root/scripts/setup.sh"
launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root"
fi
if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc \
     -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
     -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread "${launcher[@]}" \
     > "$build.configure.log" 2>&1; then
  cat "$build.configure.log"; exit 1
fi
rm -f "$build.configure.log"
targets=(pelmark32 darvion32 plughost pulldown_host_tests pulldown_rough_host_tests host_tests
         player_sequence_tests playback_library_tests careless_host_tests pulldown_block_runs_tests)
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
jobs="${TSAN_JOBS:-$jobs}"
cmake --build "$build" -j "$jobs" --target "${targets[@]}" > "$build/build.log" 2>&1 || { tail -50 "$build/build.log"; exit 1; }
# halt_on_error: a report ends its test program with exit code 66, so ctest counts it as failed.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp"
cd "$build"
# The tests of the programs built above, by name.
editor='EditorJob|EditorUnload|RoughHost|Pipes/StillPipes|Cases/(RefusedAtStart|FileErrors)|Cells/Arguments|Streams/JobResults|Inputs/Rejected|Helpers/ScannedRunsTest'
others='BothLibraries/BindingTest|RawLayout|CommandLineHost|PlayerSequence|Playback|VideoWindow|CarelessHost'
# Left out: the players' memory check (the sanitizer's own memory is what it would measure) and
# the picture check of a playing window (the slowed decoder shows its frames too late).
skipped='OpenAndCloseCyclesLeaveNothingBehind|PictureFollowsWindowSourceAndDestination'
ctest --output-on-failure -j "$jobs" -R "^($editor|$others)\\." -E "$skipped" "$@"
