#!/usr/bin/env bash
# Makes the HTML API reference from the public headers with Doxygen, which
# fails on any undocumented function, record, field, constant, parameter or
# return value.
#
#   ci/doxygen.sh [OUTPUT_DIR]     default: build/api (html/index.html inside)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v doxygen >/dev/null || bash scripts/setup.sh doxygen
export KOSHADOW_SOURCE=$PWD
export KOSHADOW_API_OUT=${1:-$PWD/build/api}
mkdir -p "$KOSHADOW_API_OUT"
# The build makes koshadow_version.h; made here the same way.
export KOSHADOW_GENERATED=$KOSHADOW_API_OUT/include
bash ci/version_header.sh "$KOSHADOW_GENERATED"
if ! out=$(doxygen docs/Doxyfile 2>&1); then
  printf '%s\n' "$out" >&2
  echo "doxygen: the reference has gaps (above)" >&2
  exit 1
fi
if [ -n "$out" ]; then
  printf '%s\n' "$out" >&2
  echo "doxygen: warnings (above)" >&2
  exit 1
fi
echo "doxygen: reference in $KOSHADOW_API_OUT/html/index.html"
