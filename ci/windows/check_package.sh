#!/usr/bin/env bash
# Checks what a Windows build gives a developer, and that it is enough:
#
#   check_package.sh ARCH BUILD_DIR WORK_DIR     ARCH: i686 or x86_64
#
# Each DLL carries a version resource with the project's version; each
# MSVC-style import library names every listed export; the build's ZIP holds
# the expected layout; and, unpacked into an empty folder, it alone builds
# the example (examples/, with MinGW and find_package), which runs under
# Wine with only the ZIP's DLLs beside it. Wine must be up
# (ci/windows/wine-run.sh --boot).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
arch=${1:?usage: check_package.sh ARCH BUILD_DIR WORK_DIR}
dir=${2:?usage: check_package.sh ARCH BUILD_DIR WORK_DIR}
work=${3:?usage: check_package.sh ARCH BUILD_DIR WORK_DIR}
version=$(sed -nE 's/^project\(koShadow VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
case "$arch" in
  i686) bits=32 ;;
  x86_64) bits=64 ;;
  *)
    echo "check_package: unknown architecture $arch" >&2
    exit 2
    ;;
esac

failures=0
fail() {
  echo "check_package: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/unpacked" "$work/run"
(cd "$dir" && cpack -G ZIP >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  exit 1
}
zip=$dir/koshadow-$version-win$bits.zip
[ -f "$zip" ] || { echo "check_package: $zip was not made" >&2; exit 1; }
unzip -q "$zip" -d "$work/unpacked"
pkg=$work/unpacked

expected="bin/koShadow.dll bin/ko32Base.dll bin/ko32Comm.dll include/koshadow.h include/koshadow.hpp
  lib/cmake/koshadow/koshadow-config.cmake lib/cmake/koshadow/koshadow-config-version.cmake
  lib/pkgconfig/koshadow.pc docs/api.md"
for dll in koShadow ko32Base ko32Comm; do
  expected+=" lib/$dll.def lib/$dll.lib lib/lib$dll.dll.a"
done
[ -f "$root/LICENSE" ] && expected+=" LICENSE"
for f in $expected; do
  [ -f "$pkg/$f" ] || fail "the ZIP lacks $f"
done

for dll in koShadow ko32Base ko32Comm; do
  # The version resource: its strings are UTF-16.
  info=$(wrestool -x --raw --type=16 "$pkg/bin/$dll.dll" 2>/dev/null | iconv -f UTF-16LE -t UTF-8 2>/dev/null |
    tr -c '[:print:]' ' ' || true)
  grep -q "FileVersion *$version" <<<"$info" || fail "$dll.dll has no version resource for $version"
  grep -q "LegalCopyright" <<<"$info" || fail "$dll.dll's version resource has no copyright"
  # Stripped: no symbols left but the import table's, the debugging
  # information apart.
  if grep -qv ' I ' <<<"$("$arch-w64-mingw32-nm" "$pkg/bin/$dll.dll" 2>/dev/null)"; then
    fail "$dll.dll is not stripped"
  fi
  # The MSVC-style import library names every export of the list.
  lib=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
  syms=$(llvm-nm "$pkg/lib/$dll.lib" 2>/dev/null || true)
  while read -r name; do
    grep -qE "__imp__?$name\$" <<<"$syms" || fail "$dll.lib lacks $name"
  done <<<"$(awk -v lib="$lib" '$1 == lib { print $2 }' "$root/cmake/exports.list")"
done

# The example, built against the unpacked ZIP alone.
cmake -S "$root/examples" -B "$work/example" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$arch.cmake" -Dkoshadow_DIR="$pkg/lib/cmake/koshadow" \
  >"$work/example.log" 2>&1 || { cat "$work/example.log" >&2; fail "the example does not configure against the ZIP"; }
if cmake --build "$work/example" >>"$work/example.log" 2>&1; then
  cp "$work/example/example_host.exe" "$pkg"/bin/*.dll "$work/run/"
  if out=$("$root/ci/windows/wine-run.sh" "$work/run/example_host.exe"); then
    grep -q "^floor-mirror" <<<"$out" || fail "the example printed no placements: $out"
  else
    fail "the example fails under Wine with the ZIP's DLLs: $out"
  fi
else
  cat "$work/example.log" >&2
  fail "the example does not build against the ZIP"
fi

if [ "$failures" -ne 0 ]; then
  echo "check_package: $failures problem(s) in $zip" >&2
  exit 1
fi
echo "check_package: $(basename "$zip") ok: $(unzip -Z1 "$zip" | grep -vc '/$') files, example runs"
