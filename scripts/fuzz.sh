#!/usr/bin/env bash
# Runs every fuzz target (or those named) for MINUTES each (default 10), at most JOBS at
# a time (default 4) under nice, and prints each target's executions and time.
#   ./scripts/fuzz.sh [-m MINUTES] [-j JOBS] [-o SCRATCH] [TARGET...]
# New corpus entries go to SCRATCH/<target>/ (default build-fuzz/fuzz-long/), never into
# the repository; a finding's crash file lands there too and is copied into
# tests/fuzz/corpus/<target>/ by hand once it is fixed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
minutes=10 jobs=4 scratch="$top/build-fuzz/fuzz-long"
while getopts "m:j:o:" opt; do
  case $opt in
    m) minutes=$OPTARG ;;
    j) jobs=$OPTARG ;;
    o) scratch=$OPTARG ;;
    *) echo "usage: $0 [-m MINUTES] [-j JOBS] [-o SCRATCH] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

build="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DQM_FUZZ=ON -DQM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$top"/tests/fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

seconds=$((minutes * 60))
run_one() {
  local t=$1 dir="$scratch/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  local start=$SECONDS
  nice "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$top/tests/fuzz/corpus/$t" >"$dir/log" 2>&1
  local rc=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  printf '%-20s %12s executions %6d s  %s\n' "$t" "${runs:-?}" $((SECONDS - start)) \
    "$([ $rc -eq 0 ] && echo clean || echo "FINDING (exit $rc): see $dir/log and $dir/artifacts/")"
  return $rc
}

status=0
pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || status=1; done
  run_one "$t" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
