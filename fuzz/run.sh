#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer, LeakSanitizer), replays the crashes found earlier, then fuzzes
# each target for a bounded time starting from the corpus kept here. Fails on
# any crash, leak, time-out or sanitizer report; the input that failed is kept
# in the build folder (artifacts/) and belongs in fuzz/regressions/<target>/.
#
#   fuzz/run.sh [--seconds N] [--replay] [target...]     (or FUZZ_SECONDS=N)
#
# Targets: one per fuzz/<target>_fuzzer.cc (ls fuzz/*_fuzzer.cc), all by
# default, 60 s each. --replay stops after the replay of the regressions
# and seeds: seconds, as the tests run it (tests/faults/CMakeLists.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-$root/build-fuzz}
replay_only=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --seconds=*) seconds=${1#*=}; shift ;;
    --replay) replay_only=1; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/fuzz/*_fuzzer.cc; do
    name=$(basename "$source" .cc)
    targets+=("${name%_fuzzer}")
  done
fi

cmake -S "$root/fuzz" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j"$(nproc)" --target $(printf '%s_fuzzer ' "${targets[@]}") >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
summary=""
for t in "${targets[@]}"; do
  bin="$build/${t}_fuzzer"
  seeds="$root/fuzz/corpus/$t"
  work="$build/corpus/$t"
  log="$build/$t.log"
  mkdir -p "$work" "$build/artifacts"
  options=(-timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1
           -artifact_prefix="$build/artifacts/$t-")

  # Every input that once failed must pass now, and so must every seed.
  regressions=("$root"/fuzz/regressions/"$t"/* "$seeds"/*)
  existing=()
  for f in "${regressions[@]}"; do [ -f "$f" ] && existing+=("$f"); done
  if ! "$bin" "${options[@]}" "${existing[@]}" >"$log.replay" 2>&1; then
    echo "FAIL $t: a regression or seed input fails again (see $log.replay)"
    tail -n 30 "$log.replay"
    failed=1
    summary+="$t: a regression input FAILS"$'\n'
  elif [ $replay_only = 1 ]; then
    summary+="$t: ${#existing[@]} regression and seed inputs replayed, no failure"$'\n'
  fi
  if [ $replay_only = 1 ]; then continue; fi

  if "$bin" "${options[@]}" -max_total_time="$seconds" "$work" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    units=$(find "$work" -type f | wc -l)
    summary+="$t: ${runs:-?} executions in $seconds s, corpus $units inputs, no failure"$'\n'
  else
    echo "FAIL $t: see $log; the failing input is in $build/artifacts/"
    grep -E 'ERROR|SUMMARY|runtime error|deadly signal|Test unit written' "$log" | head -n 20 || true
    failed=1
    summary+="$t: FAILED"$'\n'
  fi
done
printf '%s' "$summary"
exit $failed
