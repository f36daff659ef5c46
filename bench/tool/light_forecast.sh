#!/usr/bin/env bash
# The memory forecast of `koshadow make --light` beside the peak resident
# set it measures, for one light and eight, short shadows and long, at
# square sizes, by the whole road and the lean one (KOSHADOW_LEAN=0 and 1),
# on the cores given (taskset: the forecast counts each core's buffers).
# The object is an ellipse touching the image's four sides, whose shadow
# is the largest an object of that size casts: the forecast must stay at
# or above the peak, and within about 1.3 times it from 16 MP up.
#   bench/tool/light_forecast.sh [TOOL] [CPUS] [SIZES...]
# Prints a Markdown table.
set -euo pipefail
tool=${1:-build/tools/koshadow/koshadow}
cpus=${2:-0}
shift 2 || shift $#
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 2000 4000 6000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "${sizes[@]}" <<'EOF'
import math, struct, sys, zlib
def png(path, w, h):
    raw = bytearray()
    for y in range(h):
        t = (y + 0.5) / h * 2 - 1
        half = int(w / 2 * math.sqrt(max(0.0, 1 - t * t)))
        x0, x1 = w // 2 - half, w // 2 + half
        if y in (0, h - 1):
            x0, x1 = w // 2 - 1, w // 2 + 1
        raw += b'\0' + b'\0' * (4 * x0) + b'\xc0\x80\x40\xff' * (x1 - x0) + b'\0' * (4 * (w - x1))
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(bytes(raw), 1)) + chunk(b'IEND', b''))
for s in map(int, sys.argv[2:]):
    png(f'{sys.argv[1]}/o{s}.png', s, s)
EOF

declare -A looks=(
  [one-short]="--light 35,60,5"
  [one-long]="--light 35,25,5"
  [eight-short]="--light 0,60,5 --light 45,55,5 --light 90,60,5 --light 135,65,5 --light 180,60,5 --light 225,55,5 --light 270,60,5 --light 315,65,5"
  [eight-long]="--light 300,25,5 --light 315,30,5 --light 330,25,5 --light 345,30,5 --light 0,25,5 --light 15,30,5 --light 30,25,5 --light 45,30,5"
)
echo "| lights | size | road | peak MiB | forecast MiB | forecast / peak |"
echo "|---|---|---|---|---|---|"
for look in one-short one-long eight-short eight-long; do
  for s in "${sizes[@]}"; do
    for lean in 0 1; do
      # shellcheck disable=SC2206 # the lights are words
      args=(make "$work/o$s.png" ${looks[$look]} -q --max-pixels 400000000 -o "$work/out.png")
      # The refusal under 1 MiB states the forecast.
      forecast=$({ KOSHADOW_LEAN=$lean taskset -c "$cpus" "$tool" "${args[@]}" --max-memory 1M 2>&1 || true; } |
        sed -n 's/.*would need about \([0-9.]*\) \([MG]\)iB.*/\1 \2/p' |
        awk '{print ($2 == "G") ? $1 * 1024 : $1}')
      if ! KOSHADOW_LEAN=$lean /usr/bin/time -o "$work/t" -f "%M" taskset -c "$cpus" \
        "$tool" "${args[@]}" --max-memory 1T >/dev/null 2>&1; then
        echo "| $look | $s | $lean | failed | $forecast | |"
        continue
      fi
      peak=$(awk '{print $1 / 1024}' "$work/t")
      road=$([ "$lean" = 1 ] && echo lean || echo whole)
      awk -v l="$look" -v s="$s" -v r="$road" -v p="$peak" -v f="$forecast" \
        'BEGIN {printf "| %s | %s² | %s | %.1f | %.1f | %.2f |\n", l, s, r, p, f, f / p}'
    done
  done
done
