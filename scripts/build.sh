#!/usr/bin/env bash
# Builds into build/ (or build-asan/ with --sanitize): everything, or only the targets
# named after it (scripts/run.sh builds qm_programs, the four programs and the help file).
#   build.sh [--sanitize] [TARGET...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/packages.sh"
dir="$top/build"
flags=(-DQM_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir="$top/build-asan"
  flags+=(-DQM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  shift
fi
cmake -S "$top" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" ${1:+--target "$@"}
