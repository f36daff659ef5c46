#!/usr/bin/env bash
# Builds the Debian packages from the source package in debian/, as Debian's
# own tools do (dpkg-buildpackage -us -uc -b), in a copy of the tracked
# files under a scratch folder, and runs lintian over them (no errors
# allowed). The packages are those ci/packages.sh makes with CPack:
# libkoshadow1, libkoshadow-dev and koshadow, with -dbgsym packages; the
# symbols file debian/libkoshadow1.symbols must name every export.
#   ci/debian_source.sh [OUT]   the .deb files are left in OUT (default build-debian/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-$root/build-debian}
bash scripts/setup.sh dpkg-dev debhelper fakeroot lintian cmake ninja-build pkgconf libpng-dev zlib1g-dev \
  libjpeg62-turbo-dev libwebp-dev libtiff-dev libgif-dev libheif-dev libavif-dev liblcms2-dev libcli11-dev \
  nlohmann-json3-dev libmd-dev
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
work=$(mktemp -d "${TMPDIR:-/tmp}/koshadow-source.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/koshadow-$version
mkdir -p "$src"
# The tracked files and new ones not ignored, as a source package holds
# them: no build folders.
git ls-files -z --cached --others --exclude-standard | tar -C "$root" --null -T - -cf - | tar -C "$src" -xf -
jobs=${KOSHADOW_DEB_JOBS:-$(nproc)}
start=$(date +%s)
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) || {
  tail -n 60 "$work/build.log" >&2
  echo "debian: dpkg-buildpackage failed" >&2
  exit 1
}
echo "debian: built in $(($(date +%s) - start)) s on $jobs jobs"
mkdir -p "$out"
rm -f "$out"/*.deb "$out"/*.ddeb
cp "$work"/*.deb "$out"/
cp "$work"/*.ddeb "$out"/ 2>/dev/null || true
ls "$out"
echo "debian: lintian"
lint=$(lintian --tag-display-limit 0 "$out"/*.deb 2>&1 | grep -v "running with root privileges") || true
if [ -n "$lint" ]; then printf '%s\n' "$lint"; fi
if grep -q '^E: ' <<<"$lint"; then
  echo "debian: lintian reports errors" >&2
  exit 1
fi
echo "debian: ok"
