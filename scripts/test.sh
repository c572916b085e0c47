#!/usr/bin/env bash
# Builds and runs every test: ./scripts/test.sh, or with --sanitize under ASan and UBSan.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/build.sh" "$@"
dir="$top/build"
skip=()
if [ "${1:-}" = "--sanitize" ]; then
  dir="$top/build-asan"
  # The package test builds the packages from the sources with their own flags, the
  # same in both builds: the plain run has done it.
  skip=(-LE package)
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The scan engine library's allocations that live until exit, and only those.
export LSAN_OPTIONS=suppressions=$top/tests/lsan.supp
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300 "${skip[@]}"
