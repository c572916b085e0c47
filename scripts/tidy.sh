#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over src/ and server/, in parallel. Any
# finding fails the run. Its compile commands come from a configuration of its own in
# build-tidy/ (nothing is built there): the builds precompile the standard headers with
# g++, whose precompiled headers clang cannot read.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake -S . -B build-tidy -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
  -DQM_BUILD_TESTS=OFF >/dev/null
# The compile commands are g++'s; clang would read -Wconversion as taking in the sign
# conversions too, which the build leaves out.
find src server -name '*.cpp' -print0 | sort -z |
  xargs -0 -P "$(nproc)" -n 4 clang-tidy -p build-tidy --quiet --extra-arg=-Wno-sign-conversion
