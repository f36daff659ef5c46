#!/usr/bin/env bash
# PNG decode time with libpng (as the tool reads) and with libspng giving
# the same samples, beside libvips' decode (`vips copy IN.png OUT.v`), on one
# core and unpinned, interleaved in one run; medians. Makes three photo-like
# 8000 x 6000 pictures (RGBA, 16-bit RGBA, RGB) unless given files.
#   bench/tool/png_decoders.sh [RUNS] [FILE.png...]
# CORE picks the core for the one-core figures (default 2). Needs libspng-dev
# and libvips-tools. Prints a Markdown table.
set -euo pipefail
here=$(dirname "$0")
runs=${1:-5}
shift $(( $# > 0 ? 1 : 0 ))
core=${CORE:-2}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# shellcheck disable=SC2046
c++ -O2 -std=c++20 "$here/png_decoders.cpp" -o "$out/png_decoders" $(pkg-config --cflags --libs spng libpng)
images=("$@")
if [ ${#images[@]} -eq 0 ]; then
  for kind in rgba rgba16 rgb; do
    "$out/png_decoders" make "$out/$kind.png" 8000 6000 "$kind"
    images+=("$out/$kind.png")
  done
fi

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
vips_seconds() {  # whole process, the decoded picture written to a .v file
  local t0 t1
  t0=$(date +%s.%N)
  "$@" vips copy "$image" "$out/x.v"
  t1=$(date +%s.%N)
  rm -f "$out/x.v"
  echo "$t1 - $t0" | bc
}

echo "| file | cores | libpng s | libspng s | vips s | libspng / libpng | vips / libpng | same pixels |"
echo "|---|---|---|---|---|---|---|---|"
for image in "${images[@]}"; do
  same=yes
  "$out/png_decoders" check "$image" || same=no
  for pin in one all; do
    prefix=()
    [ "$pin" = one ] && prefix=(taskset -c "$core")
    a=() b=() v=()
    for _ in $(seq "$runs"); do
      a+=("$("${prefix[@]}" "$out/png_decoders" libpng "$image")")
      b+=("$("${prefix[@]}" "$out/png_decoders" libspng "$image")")
      v+=("$(vips_seconds "${prefix[@]}")")
    done
    ma=$(printf '%s\n' "${a[@]}" | median) mb=$(printf '%s\n' "${b[@]}" | median)
    mv=$(printf '%s\n' "${v[@]}" | median)
    printf '| %s | %s | %.3f | %.3f | %.3f | %.2f | %.2f | %s |\n' "$(basename "$image")" "$pin" "$ma" "$mb" "$mv" \
      "$(echo "$mb / $ma" | bc -l)" "$(echo "$mv / $ma" | bc -l)" "$same"
  done
done
