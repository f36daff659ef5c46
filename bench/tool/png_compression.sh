#!/usr/bin/env bash
# Size against time of the PNG writer over compression levels and row
# filters: whole-process `koshadow make` on one RGBA image, median of N runs.
#   bench/tool/png_compression.sh KOSHADOW IMAGE.png [RUNS]
# Prints a Markdown table (level, filter, size, seconds, size and time as
# ratios of the default's).
set -euo pipefail
tool=$1 image=$2 runs=${3:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
measure() {  # args: extra options; prints "seconds bytes"
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$tool" make "$image" -q -o "$out/o.png" "$@"
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc)")
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $(stat -c %s "$out/o.png")"
}

read -r base_t base_s < <(measure)
echo "| level | filter | bytes | seconds | size / default | time / default |"
echo "|---|---|---|---|---|---|"
for level in 0 1 2 3 4 6 9; do
  for filter in none sub up paeth adaptive; do
    read -r t s < <(measure --compression "$level" --filter "$filter")
    printf '| %s | %s | %s | %.2f | %.3f | %.2f |\n' "$level" "$filter" "$s" "$t" \
      "$(echo "$s / $base_s" | bc -l)" "$(echo "$t / $base_t" | bc -l)"
  done
done
