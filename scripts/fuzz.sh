#!/usr/bin/env bash
# Fuzzes the exports with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer for the given number of seconds (default 60).
# A crashing input is copied to tests/fuzz/regressions/, where every build
# replays it as an ordinary test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/setup.sh clang libclang-rt-14-dev
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOSHADOW_FUZZ=ON \
  -DKOSHADOW_BUILD_BENCHMARKS=OFF -DKOSHADOW_BUILD_TOOLS=OFF >/dev/null
cmake --build "$dir" --target fuzz_exports -j "$(nproc)"
corpus="$dir/corpus"
mkdir -p "$corpus" "$dir/crashes"
cp tests/fuzz/regressions/* "$corpus/" 2>/dev/null || true
set +e
ASAN_OPTIONS=detect_leaks=1 "$dir/tests/fuzz/fuzz_exports" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
  -artifact_prefix="$dir/crashes/" -print_final_stats=1 "$corpus" 2>"$dir/fuzz.log"
rc=$?
set -e
tail -n 15 "$dir/fuzz.log"
if [ $rc -ne 0 ]; then
  for f in "$dir"/crashes/*; do
    [ -f "$f" ] && cp "$f" tests/fuzz/regressions/ && echo "kept $(basename "$f") in tests/fuzz/regressions/"
  done
  echo "fuzz: the exports crashed or leaked (see $dir/fuzz.log)" >&2
  exit 1
fi
echo "fuzz: no crash in ${seconds}s"
