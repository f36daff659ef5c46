#!/usr/bin/env bash
# Peak memory and time of `koshadow make` by its lean road (the picture
# read twice by rows) and by the whole road (the picture held), beside the
# libvips pipeline, on one core and at default threads; medians. The goal
# is a lean peak at most 2 x libvips' and a time ahead of it.
#   bench/tool/lean_memory.sh KOSHADOW VIPS_SHADOW IMAGE [RUNS] [LOOK]
# VIPS_SHADOW is the built vips_shadow.c of the peers' directory; IMAGE an
# RGBA PNG, or a JPEG photo: that is made into a JPEG on white from its
# light (--mask luma), and the libvips pipeline, which takes the fourth
# band as alpha, is left out. LOOK is softness (the library's engines, the
# default) or blur (the round blur), each at 24. Prints a Markdown table.
set -euo pipefail
tool=$1 vips=$2 image=$3 runs=${4:-3} look=${5:-softness}
case $look in
  softness | blur) ;;
  *) echo "LOOK is softness or blur" >&2 && exit 2 ;;
esac
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
args=(--type right-down --x 12 --y 8 "--$look" 24 --opacity 80 -q)
ext=png
case $image in
  *.jpg | *.jpeg) args+=(--mask luma --background white) ext=jpg ;;
esac
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# road pin -> "seconds peakKB"
measure() {
  local road=$1 pin=$2 secs=() mems=() prefix=()
  [ "$pin" = one ] && prefix=(taskset -c 2)
  for _ in $(seq "$runs"); do
    case $road in
      vips) /usr/bin/time -o "$out/t" -f "%e %M" "${prefix[@]}" "$vips" "$image" "$out/o.png" >/dev/null 2>&1 ;;
      lean | whole)
        KOSHADOW_LEAN=$([ "$road" = lean ] && echo 1 || echo 0) /usr/bin/time -o "$out/t" -f "%e %M" \
          "${prefix[@]}" "$tool" make "$image" "${args[@]}" -o "$out/o.$ext" >/dev/null 2>&1 ;;
    esac
    local line
    line=$(tail -1 "$out/t")
    secs+=("${line% *}") mems+=("${line#* }")
  done
  echo "$(printf '%s\n' "${secs[@]}" | median) $(printf '%s\n' "${mems[@]}" | median)"
}

echo "$(basename "$image"): $(vipsheader "$image" 2>/dev/null || echo), --$look 24"
echo "| threads | road | seconds | peak MB | peak / libvips (goal <= 2) | time / libvips (goal < 1) |"
echo "|---|---|---|---|---|---|"
for pin in one default; do
  if [ "$ext" = png ]; then
    read -r vs vm < <(measure vips "$pin")
    printf '| %s | libvips | %s | %d | 1.00 | 1.00 |\n' "$pin" "$vs" $((vm / 1024))
  fi
  for road in lean whole; do
    read -r s m < <(measure "$road" "$pin")
    if [ "$ext" = png ]; then
      printf '| %s | koshadow %s | %s | %d | %.2f | %.2f |\n' "$pin" "$road" "$s" $((m / 1024)) \
        "$(echo "$m / $vm" | bc -l)" "$(echo "$s / $vs" | bc -l)"
    else
      printf '| %s | koshadow %s | %s | %d | | |\n' "$pin" "$road" "$s" $((m / 1024))
    fi
  done
done
