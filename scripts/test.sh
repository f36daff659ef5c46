#!/usr/bin/env bash
# Builds koShadow and runs its tests.
#   scripts/test.sh              Release build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build with clang in
#                                build-asan-clang/ (CC=gcc CXX=g++ for a GCC build in build-asan/)
# The Release run also builds the WebAssembly module and the browser page and
# tests them in Node and headless chromium (scripts/web.sh --test).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
extra=()
dir=build
if [ "$mode" = "--sanitize" ]; then
  bash scripts/setup.sh clang libclang-rt-14-dev
  export CC=${CC:-clang} CXX=${CXX:-clang++}
  dir=build-asan
  [ "$CC" = clang ] && dir=build-asan-clang
  extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOSHADOW_SANITIZE=ON -DKOSHADOW_BUILD_BENCHMARKS=OFF)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  bash scripts/setup.sh
fi

jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja "${extra[@]}"
cmake --build "$dir" -j "$jobs"
# A run that finds no tests (a build whose discovery found none) fails.
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
if [ "$mode" != "--sanitize" ]; then
  bash scripts/web.sh --test
fi
