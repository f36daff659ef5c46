#!/usr/bin/env bash
# How long the koshadow tool takes to end after a stop signal, against the
# length of a whole run on the same picture, in the same run of this script,
# for each input format.
#   bench/tool_stop_latency.sh [TOOL] [SIDE] [SIGNAL] [FORMATS]
# TOOL defaults to build/tools/koshadow/koshadow, SIDE (the picture's width
# and height) to 4000, SIGNAL to TERM, FORMATS to "png jpg progressive.jpg
# webp lossless.webp tif". Needs Python's Pillow to make the pictures.
set -euo pipefail
set -m  # job control: background runs keep SIGINT, as from a terminal
tool=${1:-build/tools/koshadow/koshadow}
side=${2:-4000}
sig=${3:-TERM}
read -r -a formats <<<"${4:-png jpg progressive.jpg webp lossless.webp tif}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$side" "${formats[@]}" <<'PY'
import sys
from PIL import Image, ImageDraw
work, side, formats = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
im = Image.new("RGBA", (side, side), (0, 0, 0, 0))
ImageDraw.Draw(im).rectangle([side // 8, side // 8, side * 7 // 8, side * 7 // 8], fill=(200, 40, 30, 255))
rgb = im.convert("RGB")
for f in formats:
    path = f"{work}/in.{f}"
    if f == "png":
        im.save(path)
    elif f == "jpg":
        rgb.save(path, quality=90)
    elif f == "progressive.jpg":
        rgb.save(path, quality=90, progressive=True)
    elif f == "webp":
        im.save(path, quality=80)
    elif f == "lossless.webp":
        im.save(path, lossless=True)
    elif f == "tif":
        im.save(path, compression="tiff_deflate")
PY

now() { date +%s%N; }
echo "| input | whole run ms | SIG$sig to exit: median ms | worst ms | median / whole | worst / whole |"
echo "|---|---|---|---|---|---|"
for f in "${formats[@]}"; do
  in=$work/in.$f
  opts=(-q -j 1)
  # The mask of a picture without alpha: every pixel that is not black.
  case $f in *jpg) opts+=(--mask any) ;; esac
  t0=$(now)
  "$tool" make "$in" -o "$work/out.png" "${opts[@]}"
  whole=$(( ($(now) - t0) / 1000000 ))
  rm -f "$work/out.png"
  # Signals at twenty points spread over the run.
  latencies=()
  for i in $(seq 1 20); do
    delay=$(awk -v w="$whole" -v i="$i" 'BEGIN { printf "%.3f", w * i / 21 / 1000 }')
    "$tool" make "$in" -o "$work/out.png" "${opts[@]}" 2>/dev/null &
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
  awk -v f="$f" -v m="$median" -v x="$worst" -v w="$whole" \
    'BEGIN { printf "| %s | %d | %d | %d | %.3f | %.3f |\n", f, w, m, x, m / w, x / w }'
done
