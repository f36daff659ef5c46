#!/usr/bin/env bash
# Fuzzes with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer
# for the given number of seconds in all (default 60): two thirds for the
# exports (fuzz_exports), one third for the tool's picture decoding
# (fuzz_decode). A crashing input is copied to tests/fuzz/regressions/ (the
# decoder's to tests/fuzz/regressions/decode/), where every build replays it
# as an ordinary test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/setup.sh clang libclang-rt-14-dev
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOSHADOW_FUZZ=ON \
  -DKOSHADOW_BUILD_BENCHMARKS=OFF -DKOSHADOW_BUILD_TOOLS=ON >/dev/null
cmake --build "$dir" --target fuzz_exports fuzz_decode -j "$(nproc)"

# fuzz TARGET SECONDS KEPT_DIR MAX_LEN: one target's run; 1 when it crashed.
fuzz() {
  local target=$1 secs=$2 kept=$3 maxlen=$4
  local corpus="$dir/corpus-$target" crashes="$dir/crashes-$target"
  # Each run starts from the kept inputs alone, so that its time goes where
  # it was asked to.
  rm -rf "$corpus" "$crashes"
  mkdir -p "$corpus" "$crashes"
  # Kept inputs named large-* take longer than the fuzzer's limit per input
  # in its instrumented build; the test builds replay them.
  find "$kept" -maxdepth 1 -type f ! -name '.*' ! -name 'large-*' -exec cp {} "$corpus/" \;
  set +e
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/lsan.supp "$dir/tests/fuzz/$target" -max_total_time="$secs" -max_len="$maxlen" -timeout=20 \
    -rss_limit_mb=4096 -artifact_prefix="$crashes/" -print_final_stats=1 "$corpus" 2>"$dir/$target.log"
  local rc=$?
  set -e
  tail -n 15 "$dir/$target.log"
  if [ $rc -ne 0 ]; then
    # The report itself, which the tail above may have cut.
    grep -m1 -A 24 -E '^==[0-9]+==ERROR|runtime error|^==[0-9]+== ERROR' "$dir/$target.log" | grep -v '^  ' || true
    for f in "$crashes"/*; do
      [ -f "$f" ] && cp "$f" "$kept/" && echo "kept $(basename "$f") in $kept/"
    done
    echo "fuzz: $target crashed or leaked (see $dir/$target.log)" >&2
    return 1
  fi
  echo "fuzz: $target, no crash in ${secs}s"
}

status=0
fuzz fuzz_exports $((seconds * 2 / 3)) tests/fuzz/regressions 4096 || status=1
fuzz fuzz_decode $((seconds - seconds * 2 / 3)) tests/fuzz/regressions/decode 65536 || status=1
exit $status
