#!/usr/bin/env bash
# Builds koShadow and its command-line tool, then runs `koshadow demo`: every
# kind of shadow of a built-in sample object on one contact sheet.
#   scripts/demo.sh [DIR]     writes DIR/koshadow-demo.png (default: out/)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out}
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target koshadow_tool example_host >/dev/null
mkdir -p "$out"
./build/tools/koshadow/koshadow demo -o "$out"
echo
echo "The same shadows through the C interface, with their placements:"
./build/examples/example_host
