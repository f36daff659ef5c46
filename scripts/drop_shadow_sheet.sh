#!/usr/bin/env bash
# Makes docs/images/drop-shadow-sheet.png: the tool's drop-shadow() beside
# chromium's rendering of the same CSS filter. Needs the built tool
# (build/tools/koshadow/koshadow) and Debian's chromium.
#   scripts/drop_shadow_sheet.sh [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d tests/web/node_modules ] || (cd tests/web && npm ci --no-audit --no-fund)
KOSHADOW_ROOT=$PWD timeout 120 node tests/web/drop_shadow_sheet.mjs "$@"
