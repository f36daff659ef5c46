#!/usr/bin/env bash
# Whole-process time, peak memory and output size of `koshadow make` and of
# the peer pipelines (libvips, Pillow, ImageMagick) making the same drop
# shadow, on one core and at each tool's default threads; medians.
#   bench/tool/peers.sh KOSHADOW VIPS_SHADOW PEERS_DIR IMAGE.png [RUNS] [TOOLS...]
# VIPS_SHADOW is the built vips_shadow.c of PEERS_DIR; TOOLS picks among
# koshadow vips pillow magick (default all). Prints a Markdown table.
set -euo pipefail
tool=$1 vips=$2 peers=$3 image=$4 runs=${5:-5}
shift $(( $# < 5 ? $# : 5 ))
tools=("$@")
[ ${#tools[@]} -eq 0 ] && tools=(koshadow vips pillow magick)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

command_of() {  # tool -> the command writing $out/o.png
  case $1 in
    koshadow) echo "$tool make $image --type right-down --x 12 --y 8 --softness 24 --opacity 80 -q -o $out/o.png" ;;
    vips) echo "$vips $image $out/o.png" ;;
    pillow) echo "/usr/bin/python3 $peers/pil_shadow.py $image $out/o.png" ;;
    magick) echo "convert $image ( +clone -background black -shadow 80x8+12+8 ) +swap -background none -layers merge +repage $out/o.png" ;;
  esac
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "| tool | threads | seconds | peak MB | output MB |"
echo "|---|---|---|---|---|"
for t in "${tools[@]}"; do
  for pin in one default; do
    secs=() mems=() failed=
    for _ in $(seq "$runs"); do
      prefix=()
      [ "$pin" = one ] && prefix=(taskset -c 2)
      # shellcheck disable=SC2046
      if ! /usr/bin/time -o "$out/time" -f "%e %M" "${prefix[@]}" $(command_of "$t") >/dev/null 2>&1; then
        failed=1
        break
      fi
      line=$(tail -1 "$out/time")
      secs+=("${line% *}") mems+=("${line#* }")
    done
    if [ -n "$failed" ]; then
      echo "| $t | $pin | failed | | |"
      continue
    fi
    printf '| %s | %s | %s | %d | %.1f |\n' "$t" "$pin" "$(printf '%s\n' "${secs[@]}" | median)" \
      "$(( $(printf '%s\n' "${mems[@]}" | median) / 1024 ))" "$(echo "$(stat -c %s "$out/o.png") / 1048576" | bc -l)"
  done
done
