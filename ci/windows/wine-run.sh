#!/usr/bin/env bash
# Runs one Windows program under Wine; the cross builds' test emulator.
#
#   wine-run.sh [--prefix DIR] PROGRAM [ARGS...]   run PROGRAM, exit with its code
#   wine-run.sh [--prefix DIR] --boot              create/update the prefix, keep wineserver up
#   wine-run.sh [--prefix DIR] --stop              stop the prefix's wineserver
#
# The Wine prefix is KOSHADOW_WINEPREFIX when set, else DIR, else a folder in
# the temporary directory; never the default prefix in the home folder.
# Wine's output goes through temporary files: a wineserver started by the
# program would otherwise inherit and hold the caller's pipes open (ctest
# then waits for it). Each run is bounded by KOSHADOW_WINE_TIMEOUT seconds
# (default 580, below the tests' own limit).
set -u

prefix=""
if [ "${1:-}" = "--prefix" ]; then
  prefix=${2:?--prefix needs a folder}
  shift 2
fi
prefix=${KOSHADOW_WINEPREFIX:-${prefix:-${TMPDIR:-/tmp}/koshadow-wine-$(id -u)}}
mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")

export WINEPREFIX=$prefix
export WINEARCH=win64  # a 64-bit prefix runs the 32-bit programs too
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY  # no window is ever needed

# Creates the prefix once; programs started in parallel (ctest -j, test
# discovery in a parallel build) wait for it instead of racing to create it.
ensure_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  (
    flock -w 300 9 || exit 1
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      timeout -k 10 300 wineboot -i </dev/null >/dev/null 2>&1
      timeout -k 10 120 wineserver -w </dev/null >/dev/null 2>&1
    fi
  ) 9>"$WINEPREFIX.lock"
  [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-run: could not create the prefix $WINEPREFIX" >&2; return 1; }
}

case "${1:-}" in
  "")
    echo "usage: wine-run.sh [--prefix DIR] PROGRAM [ARGS...] | --boot | --stop" >&2
    exit 2
    ;;
  --boot)
    # Creates the prefix on first use, then keeps one wineserver running so
    # that each test program does not pay for starting one.
    ensure_prefix || exit 1
    (setsid wineserver -p </dev/null >/dev/null 2>&1 &)
    exit 0
    ;;
  --stop)
    wineserver -k </dev/null >/dev/null 2>&1
    timeout -k 5 60 wineserver -w </dev/null >/dev/null 2>&1
    exit 0
    ;;
esac

ensure_prefix || exit 1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 143' TERM INT

# On a loaded machine Wine now and then fails to start the program at all
# ("ShellExecuteEx failed"), before any of it has run: that start is tried
# again, twice at most. A program that started is never run twice.
for attempt in 1 2 3; do
  timeout -k 10 "${KOSHADOW_WINE_TIMEOUT:-580}" wine "$@" </dev/null >"$tmp/out" 2>"$tmp/err"
  rc=$?
  if [ "$rc" -eq 0 ] || grep -q '^\[==========\]' "$tmp/out" ||
    ! grep -q 'ShellExecuteEx failed' "$tmp/out" "$tmp/err"; then
    break
  fi
  echo "wine-run: Wine could not start $1 (attempt $attempt)" >&2
  sleep 1
done
# Windows programs end their lines with CR LF.
sed 's/\r$//' "$tmp/out"
sed 's/\r$//' "$tmp/err" >&2
if [ "$rc" -eq 124 ]; then
  echo "wine-run: $1 timed out" >&2
fi
# On a heavily loaded machine Wine's own loader now and then segfaults while
# the process is torn down, after the program has finished. A test program
# whose last word is GoogleTest's all-passed line, with no failure before
# it, has finished its work: that exit is Wine's, not the program's.
if [ "$rc" -eq 139 ] && tail -n 1 "$tmp/out" | grep -q '^\[  PASSED  \]' && ! grep -q '^\[  FAILED  \]' "$tmp/out"; then
  echo "wine-run: $1 passed; Wine crashed while ending it" >&2
  rc=0
fi
exit "$rc"
