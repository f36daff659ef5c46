#!/usr/bin/env bash
# Fails when a C or C++ file of the tree differs from .clang-format, naming
# the files. `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || bash scripts/setup.sh clang-format
bad=()
while IFS= read -r f; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done < <(git ls-files '*.cpp' '*.h' '*.c')
if [ ${#bad[@]} -ne 0 ]; then
  printf 'format: differs from .clang-format: %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format: all files follow .clang-format"
