#!/usr/bin/env bash
# Builds the Debian packages (libkoshadow1, libkoshadow-dev, koshadow, and
# the -dbgsym packages of the first and the last) in build-deb, with CPack
# and from the source package in debian/ (ci/debian_source.sh), checks what
# each holds and depends on, runs lintian over them (no errors allowed),
# installs them into a scratch root and builds the outside consumer and the
# example against that root. KOSHADOW_DEB_MAINTAINER (or DEBFULLNAME and
# DEBEMAIL) sets the Maintainer field.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${KOSHADOW_DEB_BUILD:-$root/build-deb}
# dpkg-shlibdeps and dpkg-architecture come from dpkg-dev; CPack's Debian
# generator tells binaries apart with file.
bash scripts/setup.sh dpkg-dev file lintian
version=$(sed -nE 's/^project\(koShadow VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
major=${version%%.*}

failures=0
fail() {
  echo "packages: $*" >&2
  failures=$((failures + 1))
}

maintainer=()
[ -n "${KOSHADOW_DEB_MAINTAINER:-}" ] && maintainer=(-DKOSHADOW_DEB_MAINTAINER="$KOSHADOW_DEB_MAINTAINER")
# -g: the symbols for the -dbgsym packages; CPack strips the binaries.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_C_FLAGS=-g \
  -DCMAKE_CXX_FLAGS=-g -DKOSHADOW_BUILD_TESTS=OFF -DKOSHADOW_BUILD_BENCHMARKS=OFF "${maintainer[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
rm -f "$dir"/*.deb "$dir"/*.ddeb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || {
  cat "$dir/cpack.log" >&2
  exit 1
}

# CMake 3.25 writes the -dbgsym packages' md5sums with its own staging
# paths, and gives them no documentation: the md5sums name the package's
# paths, and its doc folder links to the package it is for, as dh_strip's
# have it.
for ddeb in "$dir"/*-dbgsym_*.ddeb; do
  [ -f "$ddeb" ] || continue
  work=$(mktemp -d "${TMPDIR:-/tmp}/koshadow-ddeb.XXXXXX")
  dpkg-deb -R "$ddeb" "$work/root"
  sed -E -i 's#  /.*-dbgsym/#  #' "$work/root/DEBIAN/md5sums"
  pkg=$(dpkg-deb -f "$ddeb" Package)
  mkdir -p "$work/root/usr/share/doc"
  ln -s "${pkg%-dbgsym}" "$work/root/usr/share/doc/$pkg"
  find "$work/root/usr/lib/debug" -type f -exec chmod 644 {} +
  dpkg-deb --root-owner-group -b "$work/root" "$ddeb" >/dev/null
  rm -rf "$work"
done

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=usr/lib/$multiarch
runtime=$dir/libkoshadow${major}_${version}_$arch.deb
dev=$dir/libkoshadow-dev_${version}_$arch.deb
tool=$dir/koshadow_${version}_$arch.deb
docs() { echo "usr/share/doc/$1/copyright usr/share/doc/$1/changelog.gz"; }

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
check_package "$runtime" "$libs $(docs libkoshadow$major)" libc6 'libstdc\+\+6'
dev_files="usr/include/koshadow.h usr/include/koshadow_style.h usr/include/koshadow_looks.h usr/include/koshadow_threads.h usr/include/ko_rect.h usr/include/ko32base.h usr/include/ko32base_memory.h usr/include/ko32comm.h usr/include/koshadow.hpp usr/include/koshadow_version.h"
for l in koshadow ko32base ko32comm; do
  dev_files+=" $libdir/lib$l.so $libdir/pkgconfig/$l.pc"
done
for f in koshadow-config.cmake koshadow-config-version.cmake koShadowTargets.cmake koShadowTargets-release.cmake; do
  dev_files+=" $libdir/cmake/koshadow/$f"
done
check_package "$dev" "$dev_files $(docs libkoshadow-dev)" "libkoshadow$major \(= $version\)"
check_package "$tool" "usr/bin/koshadow usr/share/man/man1/koshadow.1.gz usr/share/bash-completion/completions/koshadow \
  $(docs koshadow)" "libkoshadow$major \(= $version\)" libpng libmd0
# The runtime package needs no image library (only the tool reads PNG files)
# and none of its own kin.
if grep -qE "libpng|koshadow" <<<"$(dpkg-deb -f "$runtime" Depends)"; then
  fail "$(basename "$runtime") depends on $(dpkg-deb -f "$runtime" Depends)"
fi

# A reverse dependency needs this release or a later one; the tool needs no
# libssl (its SHA-256 is libmd's).
shlibs=$(dpkg-deb -I "$runtime" shlibs 2>/dev/null || true)
grep -q "libkoshadow$major (>= $version)" <<<"$shlibs" || fail "the shlibs of $(basename "$runtime") pin: $shlibs"
if grep -q libssl <<<"$(dpkg-deb -f "$tool" Depends)"; then
  fail "$(basename "$tool") depends on libssl"
fi
for deb in "$runtime" "$tool"; do
  ls "$dir/$(dpkg-deb -f "$deb" Package)-dbgsym_${version}_$arch.ddeb" >/dev/null 2>&1 ||
    fail "$(basename "$deb") has no -dbgsym package"
done

# lintian: no errors; the warnings it gives are these, each for its reason:
#   maintainer-script-empty  ldconfig runs from the trigger; the postinst and
#                            postrm are there to keep CPack's ldconfig calls out
echo "packages: lintian"
lint=$(lintian --tag-display-limit 0 "$dir"/*.deb "$dir"/*.ddeb 2>&1 | grep -v "running with root privileges") || true
if [ -n "$lint" ]; then printf '%s\n' "$lint"; fi
if grep -q '^E: ' <<<"$lint"; then fail "lintian reports errors"; fi

# The same three packages from the source package in debian/, as Debian's
# tools build it (about two minutes on two cores): the same files and
# dependencies, and a symbols file that names every export.
echo "packages: the source package"
source_dir=$dir/source
if bash ci/debian_source.sh "$source_dir"; then
  check_package "$source_dir/libkoshadow${major}_${version}_$arch.deb" "$libs $(docs libkoshadow$major)" libc6 'libstdc\+\+6'
  check_package "$source_dir/libkoshadow-dev_${version}_$arch.deb" "$dev_files $(docs libkoshadow-dev)" \
    "libkoshadow$major \(= $version\)"
  check_package "$source_dir/koshadow_${version}_$arch.deb" "usr/bin/koshadow usr/share/man/man1/koshadow.1.gz \
    usr/share/bash-completion/completions/koshadow $(docs koshadow)" "libkoshadow$major \(= $version\)" libpng libmd0
  symbols=$(dpkg-deb -I "$source_dir/libkoshadow${major}_${version}_$arch.deb" symbols 2>/dev/null || true)
  for l in koshadow ko32base ko32comm; do
    grep -q "^lib$l.so.$major libkoshadow$major #MINVER#" <<<"$symbols" || fail "the source package's symbols lack lib$l"
  done
  for deb in libkoshadow$major koshadow; do
    ls "$source_dir/$deb-dbgsym_${version}_$arch.deb" >/dev/null 2>&1 || fail "the source package made no $deb-dbgsym"
  done
else
  fail "the source package does not build"
fi

# Installed into a scratch root, the tool and an outside consumer run with the
# scratch root's library folder on the library path: the packages carry no
# run path, which in /usr would override the system's.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/koshadow-debs.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for deb in "$runtime" "$dev" "$tool"; do
  [ -f "$deb" ] && dpkg-deb -x "$deb" "$scratch/root"
done
for f in "$scratch"/root/usr/bin/koshadow "$scratch"/root/$libdir/*.so.*.*; do
  if readelf -d "$f" | grep -qE "RPATH|RUNPATH"; then fail "$f has a run path"; fi
done
export LD_LIBRARY_PATH=$scratch/root/$libdir
out=$("$scratch/root/usr/bin/koshadow" --version) || fail "the installed tool does not run"
[ "$out" = "koshadow $version" ] || fail "koshadow --version printed '$out'"
cmake -DPREFIX="$scratch/root/usr" -DSOURCE_DIR="$root/tests/install" -DWORK_DIR="$scratch/work" -DGENERATOR=Ninja \
  -DSHARED=ON -DLIBRARY_PATH="$LD_LIBRARY_PATH" -P tests/install/run_consumer.cmake || fail "the consumer does not build or run against the packages"
# The example, a project of its own, built against the packages alone.
if cmake -S examples -B "$scratch/example" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$scratch/root/usr" >"$scratch/example.log" 2>&1 &&
  cmake --build "$scratch/example" >>"$scratch/example.log" 2>&1; then
  out=$("$scratch/example/example_host") || fail "the example does not run against the packages"
  grep -q "^floor-mirror" <<<"$out" || fail "the example printed no placements: $out"
else
  cat "$scratch/example.log" >&2
  fail "the example does not build against the packages"
fi

if [ "$failures" -ne 0 ]; then
  echo "packages: $failures problem(s)" >&2
  exit 1
fi
echo "packages: ok"
