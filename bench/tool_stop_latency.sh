#!/usr/bin/env bash
# How long the koshadow tool takes to end after a stop signal, against the
# length of a whole run on the same picture, in the same run of this script.
#   bench/tool_stop_latency.sh [TOOL] [SIDE] [SIGNAL]
# TOOL defaults to build/tools/koshadow/koshadow, SIDE (the picture's width
# and height) to 4000, SIGNAL to TERM. Needs ImageMagick's convert.
set -euo pipefail
set -m  # job control: background runs keep SIGINT, as from a terminal
tool=${1:-build/tools/koshadow/koshadow}
side=${2:-4000}
sig=${3:-TERM}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size "${side}x${side}" xc:none -fill red -draw "rectangle $((side / 8)),$((side / 8)) $((side * 7 / 8)),$((side * 7 / 8))" "$work/in.png"

now() { date +%s%N; }
t0=$(now)
"$tool" make "$work/in.png" -o "$work/out.png" -q -j 1
whole=$(( ($(now) - t0) / 1000000 ))
rm -f "$work/out.png"

# Signals at twenty points spread over the run.
latencies=()
for i in $(seq 1 20); do
  delay=$(awk -v w="$whole" -v i="$i" 'BEGIN { printf "%.3f", w * i / 21 / 1000 }')
  "$tool" make "$work/in.png" -o "$work/out.png" -q -j 1 2>/dev/null &
  pid=$!
  sleep "$delay"
  t=$(now)
  kill -"$sig" "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  latencies+=($(( ($(now) - t) / 1000000 )))
  leftovers=$(find "$work" -name '.*koshadow-*' | wc -l)
  [ "$leftovers" -eq 0 ] || echo "left $leftovers temporaries after the stop at ${delay}s" >&2
  rm -f "$work/out.png"
done
sorted=$(printf '%s\n' "${latencies[@]}" | sort -n)
median=$(echo "$sorted" | sed -n 10p)
worst=$(echo "$sorted" | tail -1)
echo "whole run: ${whole} ms on ${side}x${side}"
echo "SIG$sig to exit: median ${median} ms, worst ${worst} ms"
awk -v m="$median" -v x="$worst" -v w="$whole" 'BEGIN { printf "as a share of the whole run: median %.3f, worst %.3f\n", m / w, x / w }'
