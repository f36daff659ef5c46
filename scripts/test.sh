#!/usr/bin/env bash
# Builds koShadow and runs its tests.
#   scripts/test.sh              Release build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build with clang in
#                                build-asan-clang/ (CC=gcc CXX=g++ for a GCC build in build-asan/)
# The Release run also builds the Python module against static libraries in
# build-python/ and runs its tests with the tool from build/, then builds the
# WebAssembly module and the browser page and tests them in Node and headless
# chromium (scripts/web.sh --test).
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
  bash scripts/setup.sh pybind11-dev python3-dev python3-numpy python3-pil python3-pytest python3-distributed \
    python3-psutil python3-setuptools python3-wheel python3-pip python3-venv python3-build python3-mypy
fi

jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja "${extra[@]}"
cmake --build "$dir" -j "$jobs"
# A run that finds no tests (a build whose discovery found none) fails.
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error

if [ "$mode" != "--sanitize" ]; then
  cmake -S . -B build-python -G Ninja -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DKOSHADOW_BUILD_PYTHON=ON -DKOSHADOW_BUILD_TESTS=OFF -DKOSHADOW_BUILD_BENCHMARKS=OFF \
    -DPYTHON_EXECUTABLE=/usr/bin/python3
  cmake --build build-python -j "$jobs" --target _native _native_counted
  PYTHONPATH=$PWD/build-python/python KOSHADOW_TOOL=$PWD/$dir/tools/koshadow/koshadow \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
  bash scripts/web.sh --test
fi
