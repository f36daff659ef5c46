#!/usr/bin/env bash
# The static build: the three libraries as archives (position-independent,
# for a host module to take in), installed with their own export set, and
# the outside consumer built against them through find_package and
# pkg-config. Builds the libraries alone, in build-static.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KOSHADOW_STATIC_BUILD:-build-static}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
  -DKOSHADOW_BUILD_TOOLS=OFF -DKOSHADOW_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target koshadow ko32base ko32comm
ctest --test-dir "$dir" -R '^install_consumer$' --output-on-failure
