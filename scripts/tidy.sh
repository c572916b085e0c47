#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over src/ and server/, in parallel, with the
# compile commands of build/ (scripts/build.sh makes it). Any finding fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# The compile commands are g++'s; clang would read -Wconversion as taking in the sign
# conversions too, which the build leaves out.
find src server -name '*.cpp' -print0 | sort -z |
  xargs -0 -P "$(nproc)" -n 4 clang-tidy -p build --quiet --extra-arg=-Wno-sign-conversion
