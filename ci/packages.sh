#!/usr/bin/env bash
# Builds the Debian packages (libkoshadow1, libkoshadow-dev, koshadow) in
# build-deb, checks what each holds and depends on, installs them into a
# scratch root and builds the outside consumer against that root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${KOSHADOW_DEB_BUILD:-$root/build-deb}
# dpkg-shlibdeps and dpkg-architecture come from dpkg-dev; CPack's Debian
# generator tells binaries apart with file.
bash scripts/setup.sh dpkg-dev file
version=$(sed -nE 's/^project\(koShadow VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
major=${version%%.*}

failures=0
fail() {
  echo "packages: $*" >&2
  failures=$((failures + 1))
}

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKOSHADOW_BUILD_TESTS=OFF -DKOSHADOW_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || {
  cat "$dir/cpack.log" >&2
  exit 1
}

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=usr/lib/$multiarch
runtime=$dir/libkoshadow${major}_${version}_$arch.deb
dev=$dir/libkoshadow-dev_${version}_$arch.deb
tool=$dir/koshadow_${version}_$arch.deb

# check_package DEB "FILE..." DEPENDS...  every file is in the package,
# every file in it is expected, and each DEPENDS (a regular expression)
# matches one of its dependencies.
check_package() {
  local deb=$1 want=$2
  shift 2
  if [ ! -f "$deb" ]; then
    fail "$(basename "$deb") was not made"
    return
  fi
  local have
  have=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
  local f
  for f in $want; do
    grep -qxF "$f" <<<"$have" || fail "$(basename "$deb") lacks $f"
  done
  while read -r f; do
    [ -z "$f" ] && continue
    grep -qxF "$f" <<<"$(printf '%s\n' $want)" || fail "$(basename "$deb") holds the unexpected $f"
  done <<<"$have"
  local deps
  deps=$(dpkg-deb -f "$deb" Depends)
  for f in "$@"; do
    grep -qE "^$f" <<<"$(tr ',' '\n' <<<"$deps" | sed 's/^ *//')" || fail "$(basename "$deb") does not depend on $f: $deps"
  done
  echo "packages: $(basename "$deb"): $(printf '%s\n' "$have" | wc -l) files; Depends: $deps"
}

libs=""
for l in koshadow ko32base ko32comm; do
  libs+=" $libdir/lib$l.so.$major $libdir/lib$l.so.$version"
done
check_package "$runtime" "$libs" libc6 'libstdc\+\+6'
dev_files="usr/include/koshadow.h usr/include/koshadow_style.h usr/include/koshadow_looks.h usr/include/koshadow_threads.h usr/include/ko_rect.h usr/include/ko32base.h usr/include/ko32comm.h"
for l in koshadow ko32base ko32comm; do
  dev_files+=" $libdir/lib$l.so $libdir/pkgconfig/$l.pc"
done
for f in koShadowConfig.cmake koShadowConfigVersion.cmake koShadowTargets.cmake koShadowTargets-release.cmake; do
  dev_files+=" $libdir/cmake/koShadow/$f"
done
check_package "$dev" "$dev_files" "libkoshadow$major \(= $version\)"
check_package "$tool" "usr/bin/koshadow usr/share/man/man1/koshadow.1.gz usr/share/bash-completion/completions/koshadow" \
  "libkoshadow$major \(= $version\)" libpng
# The runtime package needs no image library (only the tool reads PNG files)
# and none of its own kin.
if grep -qE "libpng|koshadow" <<<"$(dpkg-deb -f "$runtime" Depends)"; then
  fail "$(basename "$runtime") depends on $(dpkg-deb -f "$runtime" Depends)"
fi

# Installed into a scratch root, the tool and an outside consumer run with no
# library path: run paths relative to $ORIGIN find the libraries.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/koshadow-debs.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for deb in "$runtime" "$dev" "$tool"; do
  [ -f "$deb" ] && dpkg-deb -x "$deb" "$scratch/root"
done
out=$(env -u LD_LIBRARY_PATH "$scratch/root/usr/bin/koshadow" --version) || fail "the installed tool does not run"
[ "$out" = "koshadow $version" ] || fail "koshadow --version printed '$out'"
cmake -DPREFIX="$scratch/root/usr" -DSOURCE_DIR="$root/tests/install" -DWORK_DIR="$scratch/work" -DGENERATOR=Ninja \
  -DSHARED=ON -P tests/install/run_consumer.cmake || fail "the consumer does not build or run against the packages"

if [ "$failures" -ne 0 ]; then
  echo "packages: $failures problem(s)" >&2
  exit 1
fi
echo "packages: ok"
