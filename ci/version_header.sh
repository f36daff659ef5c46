#!/usr/bin/env bash
# Writes koshadow_version.h from cmake/koshadow_version.h.in and the version
# in CMakeLists.txt into DIR, as the build does, for the checks that read the
# headers without a build.
#
#   ci/version_header.sh DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: version_header.sh DIR}
version=$(sed -nE 's/^project\(koShadow VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "version_header: no version in CMakeLists.txt" >&2; exit 1; }
IFS=. read -r major minor patch <<<"$version"
mkdir -p "$out"
sed -e "s/@PROJECT_VERSION_MAJOR@/$major/; s/@PROJECT_VERSION_MINOR@/$minor/" \
  -e "s/@PROJECT_VERSION_PATCH@/$patch/; s/@PROJECT_VERSION@/$version/" \
  "$root/cmake/koshadow_version.h.in" >"$out/koshadow_version.h"
