#!/usr/bin/env bash
# Builds koShadow and runs the example host on its sample mask.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target example_host >/dev/null
./build/examples/example_host
