#!/usr/bin/env bash
# Builds the editor's fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/ and runs it for SECONDS (default 60) on the seeds (streams made with ffmpeg and
# mpeg2enc, and the hand-built ones in fuzz/seeds), the kept regression inputs and the corpus grown
# by earlier runs. Fails when the target finds a broken invariant or a crash.
#   FUZZ_WORKERS=N     N fuzzing processes sharing the corpus (at most one a processor; default 1)
#   FUZZ_RUNS=N        N executions in all instead of SECONDS, shared by the workers (separate
#                      processes, so the count holds on any number of processors); prints the total
#   FUZZ_KEEP_GOING=1  with several workers, keep fuzzing after a crash (inputs go to build-fuzz/artifacts)
#   FUZZ_ARGS="..."    more libFuzzer options, e.g. -use_value_profile=1 -max_len=65536
#   FUZZ_TARGET=fuzz_rate_text  fuzz the reading of the frame-rate text instead of whole jobs
#   FUZZ_TARGET=fuzz_avi_reader fuzz the RIFF/AVI reader of the script check's AVIFile instead
#   FUZZ_TARGET=fuzz_container  fuzz the program and transport stream readers instead
#   FUZZ_SCAN=portable|sse2|avx2|avx512  the editor's start-code search for the run (default: the best there is)
set -euo pipefail
main() {
  seconds="${1:-60}"
  root="$(cd "$(dirname "$0")/.." && pwd)"
  build="$root/build-fuzz"
  scan="${FUZZ_SCAN:-auto}"
  export FUZZ_SCAN="$scan"
  "$root/scripts/setup.sh"

  if ! cmake -S "$root/fuzz" -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
       > "$build.configure.log" 2>&1; then
    cat "$build.configure.log"; exit 1
  fi
  rm -f "$build.configure.log"
  cmake --build "$build" -j 8 > "$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }

  target="${FUZZ_TARGET:-fuzz_job}"
  mkdir -p "$build/artifacts"  # the corpus and the kept inputs are shared by every build
  if [ "$target" = fuzz_job ]; then
    [ -d "$build/seeds" ] || "$root/fuzz/make_seeds.sh" "$build/seeds"
    mkdir -p "$build/corpus"
    inputs=("$build/corpus" "$build/seeds" "$root/fuzz/seeds" "$root/fuzz/regressions")
    options=(-max_len=16384 -dict="$root/fuzz/video.dict")
  elif [ "$target" = fuzz_avi_reader ]; then
    [ -d "$build/seeds-$target" ] || "$root/fuzz/make_avi_seeds.sh" "$build/seeds-$target"
    mkdir -p "$build/corpus-$target"
    inputs=("$build/corpus-$target" "$build/seeds-$target" "$root/fuzz/avi-seeds" "$root/fuzz/avi-regressions")
    options=(-max_len=16384 -dict="$root/fuzz/avi.dict")
  elif [ "$target" = fuzz_container ]; then
    [ -d "$build/seeds-$target" ] || "$root/fuzz/make_container_seeds.sh" "$build/seeds-$target"
    mkdir -p "$build/corpus-$target"
    inputs=("$build/corpus-$target" "$build/seeds-$target" "$root/fuzz/container-regressions")
    options=(-max_len=3072)
  else
    mkdir -p "$build/corpus-$target" "$build/seeds-$target"
    for t in 23.976 25 29.97 " 25" +2.5e1 0x19 0x1.9p4 nan inf 1e400 1e-400; do
      printf '%s' "$t" > "$build/seeds-$target/$(printf '%s' "$t" | od -An -tx1 | tr -d ' \n')"
    done
    inputs=("$build/corpus-$target" "$build/seeds-$target" "$root/fuzz/container-regressions")
    options=(-max_len=64)
  fi
  jobdir=/dev/shm
  [ -w "$jobdir" ] || { jobdir="$build/jobs"; mkdir -p "$jobdir"; }
  export FUZZ_JOB_DIR="$jobdir"

  workers="${FUZZ_WORKERS:-1}"
  [ "$workers" -le "$(nproc)" ] || workers="$(nproc)"
  args=("${options[@]}" -timeout=30 -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/" -print_final_stats=1)
  # shellcheck disable=SC2206
  args+=(${FUZZ_ARGS:-})
  log="$build/$target-$scan-$(date -u +%Y%m%dT%H%M%S).log"
  runs="${FUZZ_RUNS:-0}"
  if [ "$runs" -gt 0 ]; then
    per=$(( (runs + workers - 1) / workers ))
    echo "fuzz: $target ($scan search) for $runs executions in $workers worker(s); logs in $log.N"
    start=$EPOCHREALTIME
    pids=()
    for ((w = 1; w <= workers; w++)); do
      "$build/$target" "${args[@]}" -runs="$per" -seed="$w" "${inputs[@]}" > "$log.$w" 2>&1 &
      pids+=($!)
    done
    status=0
    for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
    elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
    total=$(cat "$log".* | awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n + 0 }')
    echo "fuzz: $total executions in $elapsed s ($(awk -v n="$total" -v t="$elapsed" 'BEGIN { printf "%.0f", n / t }') a second over $workers worker(s))"
    grep -h -E '^#[0-9]+.*DONE' "$log".* | tail -n 1 || true
    if [ "$status" -ne 0 ]; then
      echo "fuzz: the target failed (status $status); inputs kept in $build/artifacts"
      cat "$log".* | grep -E -A 30 'ERROR:|broke the invariant|reads as|runtime error' | head -n 60 || true
    fi
    exit "$status"
  fi
  args+=(-max_total_time="$seconds")
  if [ "$workers" -gt 1 ]; then
    args+=(-fork="$workers")
    [ "${FUZZ_KEEP_GOING:-0}" = 1 ] && args+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi

  echo "fuzz: $target ($scan search) for ${seconds}s with $workers worker(s); log in $log"
  status=0
  "$build/$target" "${args[@]}" "${inputs[@]}" > "$log" 2>&1 || status=$?
  grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -n 1 || true
  grep -E '^stat::' "$log" || true
  if [ "$status" -ne 0 ]; then
    echo "fuzz: the target failed (status $status); inputs kept in $build/artifacts"
    grep -E -A 30 'ERROR:|broke the invariant|reads as|runtime error' "$log" | head -n 60 || tail -n 40 "$log"
  fi
  exit "$status"
}
# All of the script is read before it runs, so editing it during a run is harmless.
main "$@"
