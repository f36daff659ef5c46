#!/usr/bin/env bash
# How long `koshadow make --manifest` takes to plan its outputs (read the
# manifest, check every target against every input and against each other,
# ready the directories) for 1,000, 10,000 and 100,000 items of one tiny
# picture: the time to the first JSON record, which comes once planning is
# done. Planning that grows as n log n keeps the time per item nearly flat.
#   bench/tool/manifest_planning.sh [TOOL] [COUNTS...]
set -euo pipefail
tool=${1:-build/tools/koshadow/koshadow}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000 100000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A 1 x 1 RGBA PNG, linked under a new name for each line in a hundred
# directories.
printf '\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\rIDATx\x9cc\xf8\xcf\xc0\xf0\x1f\x00\x05\x00\x01\xff\x89\x99=\x1d\x00\x00\x00\x00IEND\xaeB`\x82' >"$work/one.png"
for d in $(seq 0 99); do mkdir -p "$work/in/$d" && cp "$work/one.png" "$work/in/$d/one.png"; done

now() { date +%s%N; }
echo "| items | planning ms | us per item |"
echo "|---|---|---|"
for n in "${counts[@]}"; do
  manifest=$work/m$n.txt
  for ((i = 0; i < n; ++i)); do
    f=$work/in/$((i % 100))/p$i.png
    [ -e "$f" ] || ln "$work/in/$((i % 100))/one.png" "$f"
    echo "$f"
  done >"$manifest"
  rm -rf "$work/out"
  t0=$(now)
  # The first record ends the measure; the rest of the run is stopped.
  "$tool" make --manifest "$manifest" --json -q -j 1 -o "$work/out/" 2>/dev/null | head -n 1 >/dev/null || true
  ms=$(( ($(now) - t0) / 1000000 ))
  awk -v n="$n" -v ms="$ms" 'BEGIN { printf "| %d | %d | %.1f |\n", n, ms, ms * 1000 / n }'
done
