#!/usr/bin/env bash
# Builds into build/ (or build-asan/ with --sanitize).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/packages.sh"
dir="$top/build"
flags=(-DQM_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir="$top/build-asan"
  flags+=(-DQM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S "$top" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
