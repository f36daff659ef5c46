#!/usr/bin/env bash
# Checks the export and import tables of the three DLLs of a Windows build.
#
#   check_exports.sh OBJDUMP BINDIR [INCLUDEDIR]
#
# Each DLL must export exactly the functions cmake/exports.list names for it
# (which are exactly those the public headers declare), under plain
# undecorated names (no @N suffix, no leading underscore), and import
# no MinGW runtime DLL (libgcc_s*, libstdc++*, libwinpthread*), so that it
# loads on a Windows machine with only the system DLLs.
set -euo pipefail

objdump=${1:?usage: check_exports.sh OBJDUMP BINDIR [INCLUDEDIR]}
bindir=${2:?usage: check_exports.sh OBJDUMP BINDIR [INCLUDEDIR]}
root=$(cd "$(dirname "$0")/../.." && pwd)
incdir=${3:-$root/include}

failures=0
fail() {
  echo "check_exports: $*" >&2
  failures=$((failures + 1))
}

# The functions the headers declare with a library's export macro: the name
# before the opening parenthesis that follows the calling-convention macro.
declared() {
  local call=$1
  cat "$incdir"/*.h | tr '\n' ' ' | grep -oE "${call}[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(" |
    sed -E "s/^${call}[[:space:]]+//; s/[[:space:]]*\($//" | sort -u
}

# The names the list gives a library.
listed() {
  awk -v lib="$1" '$1 == lib { print $2 }' "$root/cmake/exports.list" | sort -u
}

# The names of a DLL's export table.
exported() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -nE 's/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+//p' | sort -u
}

imported() {
  "$objdump" -p "$1" | sed -nE 's/^[[:space:]]*DLL Name:[[:space:]]*//p'
}

check_dll() {
  local dll=$1 lib=$2 call=$3
  local path=$bindir/$dll
  if [ ! -f "$path" ]; then
    fail "$dll not found in $bindir"
    return
  fi
  local want have
  want=$(listed "$lib")
  have=$(exported "$path")
  [ "$want" = "$(declared "$call")" ] || fail "cmake/exports.list and the headers differ for $lib"
  local name
  while read -r name; do
    [ -z "$name" ] && continue
    grep -qxF "$name" <<<"$have" || fail "$dll does not export $name"
  done <<<"$want"
  while read -r name; do
    [ -z "$name" ] && continue
    case "$name" in
      *@*) fail "$dll exports the decorated name $name" ;;
      _*) fail "$dll exports the underscore-prefixed name $name" ;;
    esac
    grep -qxF "$name" <<<"$want" || fail "$dll exports $name, which is not public API"
  done <<<"$have"
  while read -r name; do
    [ -z "$name" ] && continue
    case "$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]')" in
      libgcc_s* | libstdc++* | libwinpthread*) fail "$dll imports the MinGW runtime DLL $name" ;;
    esac
  done <<<"$(imported "$path")"
  echo "check_exports: $dll: $(printf '%s\n' "$have" | grep -c .) exports; imports $(imported "$path" | tr '\n' ' ')"
}

check_dll koShadow.dll koshadow KOSHADOW_CALL
check_dll ko32Base.dll ko32base KO32BASE_CALL
check_dll ko32Comm.dll ko32comm KO32COMM_CALL

if [ "$failures" -ne 0 ]; then
  echo "check_exports: $failures problem(s) in $bindir" >&2
  exit 1
fi
echo "check_exports: $bindir ok"
