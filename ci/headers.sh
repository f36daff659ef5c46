#!/usr/bin/env bash
# Every public header compiles alone, in every language and standard a host
# may use, with every compiler we ship for, without a single warning:
#
#   C headers      C99, C11, C++11, C++20
#   koshadow.hpp   C++17, C++20
#   compilers      gcc, clang, i686-w64-mingw32-gcc, x86_64-w64-mingw32-gcc
#                  (and their C++ drivers)
#
# A compiler that is not installed is named and skipped, unless
# KOSHADOW_HEADERS_ALL=1 asks for all of them (CI installs the MinGW ones
# with ci/windows/install.sh first).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

flags=(-Wall -Wextra -pedantic -Werror -fsyntax-only)
c_headers=(koshadow_version.h)
for h in include/*.h; do c_headers+=("$(basename "$h")"); done
cpp_headers=(koshadow.hpp)

# name C-driver C++-driver
compilers=(
  "gcc gcc g++"
  "clang clang clang++"
  "mingw-i686 i686-w64-mingw32-gcc-posix i686-w64-mingw32-g++-posix"
  "mingw-x86_64 x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix"
)

work=$(mktemp -d "${TMPDIR:-/tmp}/koshadow-headers.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The build makes koshadow_version.h; made here the same way.
bash ci/version_header.sh "$work/include"

# One line per compile: NAME DRIVER LANGUAGE STANDARD HEADER.
jobs=$work/jobs
: >"$jobs"
missing=()
for entry in "${compilers[@]}"; do
  read -r name cc cxx <<<"$entry"
  if ! command -v "$cc" >/dev/null || ! command -v "$cxx" >/dev/null; then
    missing+=("$name")
    continue
  fi
  for h in "${c_headers[@]}"; do
    for std in c99 c11; do echo "$name $cc c $std $h" >>"$jobs"; done
    for std in c++11 c++20; do echo "$name $cxx c++ $std $h" >>"$jobs"; done
  done
  for h in "${cpp_headers[@]}"; do
    for std in c++17 c++20; do echo "$name $cxx c++ $std $h" >>"$jobs"; done
  done
done
if [ ${#missing[@]} -ne 0 ]; then
  if [ "${KOSHADOW_HEADERS_ALL:-0}" = 1 ]; then
    echo "headers: compilers missing: ${missing[*]}" >&2
    exit 1
  fi
  echo "headers: skipped (not installed): ${missing[*]}"
fi

compile_one() { # NAME DRIVER LANGUAGE STANDARD HEADER
  local src=$work/$1-$4-$5.${3/c++/cpp}
  # One declaration of its own, so that a header of macros alone is not an
  # empty translation unit.
  printf '#include "%s"\ntypedef int ko_header_check;\n' "$5" >"$src"
  if ! out=$(timeout 60 "$2" -x "$3" "-std=$4" "${flags[@]}" -I "$root/include" -I "$work/include" "$src" 2>&1); then
    printf 'headers: FAILED %s -std=%s %s\n%s\n' "$1" "$4" "$5" "$out" >&2
    return 1
  fi
}
failed=0
while read -r name cc lang std h; do
  compile_one "$name" "$cc" "$lang" "$std" "$h" &
  # At most four compiles at a time.
  while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n || failed=$((failed + 1)); done
done <"$jobs"
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || failed=$((failed + 1)); done

total=$(wc -l <"$jobs")
if [ "$failed" -ne 0 ]; then
  echo "headers: $failed of $total compiles failed" >&2
  exit 1
fi
echo "headers: $total compiles clean"
