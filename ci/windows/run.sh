#!/usr/bin/env bash
# Builds the Windows DLLs with MinGW-w64 for i686 and x86_64, checks their
# export and import tables, version resources and import libraries, runs the
# whole test suite of each build under Wine, and makes each build's ZIP:
# unpacked into an empty folder, the example is built against it alone and
# run under Wine with only the ZIP's DLLs. Installs the packages it needs
# first (as root on Debian).
#
#   ci/windows/run.sh [i686] [x86_64]     default: both
#
# Build folders: build-win32 and build-win64 at the top of the tree (or
# KOSHADOW_WIN_BUILD_ROOT/build-win32, ...). One Wine prefix, made in a
# temporary folder for this run, serves both; it is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

arches=("$@")
[ ${#arches[@]} -eq 0 ] && arches=(i686 x86_64)
jobs=$(nproc)
build_root=${KOSHADOW_WIN_BUILD_ROOT:-$root}

now() { date +%s; }
t_start=$(now)
timings=()
failed=()
phase() { # phase NAME START
  timings+=("$1: $(($(now) - $2)) s")
}

echo "== windows: packages"
t=$(now)
bash ci/windows/install.sh
phase install "$t"

wine_tmp=$(mktemp -d "${TMPDIR:-/tmp}/koshadow-wine.XXXXXX")
export KOSHADOW_WINEPREFIX=$wine_tmp/prefix
wine_run=$root/ci/windows/wine-run.sh
cleanup() {
  "$wine_run" --stop || true
  rm -rf "$wine_tmp"
}
trap cleanup EXIT

# The prefix boots while the first build compiles; the first test program
# that needs it (test discovery) waits for it.
echo "== windows: wine prefix in $KOSHADOW_WINEPREFIX"
t_boot=$(now)
"$wine_run" --boot &
boot_pid=$!

for arch in "${arches[@]}"; do
  case "$arch" in
    i686) dir=$build_root/build-win32 ;;
    x86_64) dir=$build_root/build-win64 ;;
    *)
      echo "unknown architecture $arch (i686 or x86_64)" >&2
      exit 2
      ;;
  esac
  echo "== windows $arch: build in $dir"
  t=$(now)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKOSHADOW_BUILD_BENCHMARKS=OFF -DKOSHADOW_BUILD_TOOLS=OFF >/dev/null
  if ! cmake --build "$dir" -j "$jobs"; then
    phase "build $arch (failed)" "$t"
    failed+=("build $arch")
    continue
  fi
  phase "build $arch" "$t"

  echo "== windows $arch: export tables"
  bash ci/windows/check_exports.sh "$arch-w64-mingw32-objdump" "$dir/bin" || failed+=("export tables $arch")

  if [ -n "${boot_pid:-}" ]; then
    wait "$boot_pid"
    phase "wine prefix" "$t_boot"
    boot_pid=""
  fi

  echo "== windows $arch: package"
  t=$(now)
  bash ci/windows/check_package.sh "$arch" "$dir" "$wine_tmp/package-$arch" || failed+=("package $arch")
  phase "package $arch" "$t"

  echo "== windows $arch: tests under wine"
  t=$(now)
  # --no-tests=error: a build whose test discovery found nothing fails.
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error || failed+=("tests $arch")
  phase "tests $arch" "$t"
done

phase total "$t_start"
echo "== windows: timings"
printf '  %s\n' "${timings[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "== windows: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "== windows: all passed"
