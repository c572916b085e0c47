#!/usr/bin/env bash
# Runs every fuzz target (or those named) for MINUTES each (default 10; -s for seconds),
# at most JOBS at a time (default 4) under nice, and prints each target's executions and time.
#   ./scripts/fuzz.sh [-m MINUTES | -s SECONDS] [-j JOBS] [-o SCRATCH] [TARGET...]
# New corpus entries go to SCRATCH/<target>/ (default build-fuzz/fuzz-long/), never into
# the repository; a finding's crash file lands there too and is copied into
# tests/fuzz/corpus/<target>/ by hand once it is fixed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=600 jobs=4 scratch="$top/build-fuzz/fuzz-long"
usage="usage: $0 [-m MINUTES | -s SECONDS] [-j JOBS] [-o SCRATCH] [TARGET...]"
while getopts "m:s:j:o:" opt; do
  case $opt in
    m) seconds=$((OPTARG * 60)) ;;
    s) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    o) scratch=$OPTARG ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
# libFuzzer reads a time of 0 as "for ever".
if ! [ "$seconds" -gt 0 ] 2>/dev/null || ! [ "$jobs" -gt 0 ] 2>/dev/null; then echo "$usage" >&2; exit 2; fi

build="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DQM_WERROR=ON -DQM_FUZZ=ON -DQM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$top"/tests/fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

run_one() {
  local t=$1 dir="$scratch/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  local start=$SECONDS rc=0
  nice "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$top/tests/fuzz/corpus/$t" >"$dir/log" 2>&1 || rc=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  printf '%-20s %12s executions %6d s  %s\n' "$t" "${runs:-?}" $((SECONDS - start)) \
    "$([ $rc -eq 0 ] && echo clean || echo "FINDING (exit $rc): see $dir/log and $dir/artifacts/")"
}

summary="$scratch/summary.txt"
mkdir -p "$scratch"
: >"$summary"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$t" | tee -a "$summary" &
done
wait
! grep -q FINDING "$summary"
