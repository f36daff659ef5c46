#!/usr/bin/env bash
# Keeps the ABI of the shared libraries: builds them RelWithDebInfo and
# compares each with its stored baseline in abi/ (abidw records, Debian's
# abigail-tools) using abidiff, limited to the types of the public headers.
# Fails on any change that breaks a host built against the baseline; added
# functions pass and are named.
#
#   ci/abi.sh            compare (build-abi)
#   ci/abi.sh --update   renew the baseline after an intended change (which
#                        also bumps the soname and says so in CHANGELOG.md)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
command -v abidw >/dev/null || bash scripts/setup.sh abigail-tools
dir=${KOSHADOW_ABI_BUILD:-build-abi}
update=0
[ "${1:-}" = "--update" ] && update=1

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
  -DKOSHADOW_BUILD_TESTS=OFF -DKOSHADOW_BUILD_BENCHMARKS=OFF -DKOSHADOW_BUILD_TOOLS=OFF \
  -DKOSHADOW_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target koshadow ko32base ko32comm >/dev/null

failures=0
for lib in koshadow ko32base ko32comm; do
  case $lib in
    koshadow) so=$dir/src/libkoshadow.so ;;
    *) so=$dir/$lib/lib$lib.so ;;
  esac
  so=$(readlink -f "$so")
  baseline=abi/lib$lib.abi
  if [ "$update" = 1 ]; then
    abidw --headers-dir "$root/include" --drop-private-types --exported-interfaces-only --no-corpus-path --no-show-locs --no-comp-dir-path "$so" |
      sed "s|$root/||g" >"$baseline"
    echo "abi: $baseline renewed"
    continue
  fi
  if [ ! -f "$baseline" ]; then
    echo "abi: no baseline $baseline (ci/abi.sh --update makes it)" >&2
    failures=$((failures + 1))
    continue
  fi
  rc=0
  out=$(abidiff --headers-dir2 "$root/include" --drop-private-types --exported-interfaces-only --no-show-locs \
    "$baseline" "$so" 2>&1) || rc=$?
  # abidiff's status is a bit field: 1 error, 2 usage, 4 a change,
  # 8 a change that breaks hosts built against the baseline.
  if ((rc & 11)); then
    printf '%s\n' "$out" >&2
    echo "abi: lib$lib breaks the ABI of $baseline (status $rc)" >&2
    failures=$((failures + 1))
  elif ((rc & 4)); then
    printf '%s\n' "$out"
    echo "abi: lib$lib: compatible additions to $baseline"
  else
    echo "abi: lib$lib matches $baseline"
  fi
done
[ "$failures" -eq 0 ] || exit 1
