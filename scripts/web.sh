#!/usr/bin/env bash
# The browser page: builds the koshadow tool and the WebAssembly module, then
#   scripts/web.sh [--open] [SERVE OPTIONS]  serves the page on 127.0.0.1 and opens it in the desktop's browser
#   scripts/web.sh --build                   only builds it (into build-wasm/page/)
#   scripts/web.sh --test                    builds it with the conformance sweep and runs the Node and browser tests
# The page is static: `python3 -m http.server` in build-wasm/page/ serves it too.
# KOSHADOW_NO_SETUP=1 leaves out the package check (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  "" | --open | --build | --test) ;;
  -*) mode="" ;;  # options of koshadow serve
  *)
    echo "usage: scripts/web.sh [--open [SERVE OPTIONS] | --build | --test]" >&2
    exit 2
    ;;
esac
[ "$mode" != "" ] && shift

if [ "${KOSHADOW_NO_SETUP:-}" != 1 ]; then
  extra=(emscripten node-acorn chromium)
  command -v node >/dev/null || extra+=(nodejs)
  command -v npm >/dev/null || extra+=(npm)
  bash scripts/setup.sh "${extra[@]}"
fi

jobs=$(nproc)
# The native tool: koshadow serve, and the reference bytes of the tests.
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs" --target koshadow_tool

# The module and the page; for the tests, the conformance sweep as a Node
# program beside it. Debian's emscripten finds its JavaScript optimizer's
# parser in node-acorn.
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S . -B build-wasm -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOSHADOW_BUILD_TESTS=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR=node >/dev/null
targets=(koshadow_web_page)
# The tests also take the module's test build and the conformance sweep.
[ "$mode" = --test ] && targets+=(koshadow_web_test_page test_conformance)
cmake --build build-wasm -j "$jobs" --target "${targets[@]}"

tool=build/tools/koshadow/koshadow
case "$mode" in
  --build)
    echo "page built in build-wasm/page/"
    ;;
  --test)
    # Quiet when it works; npm's own account of a failure is shown.
    if ! npm_log=$(cd tests/web && npm ci --no-audit --no-fund --loglevel=error 2>&1); then
      printf '%s\n' "$npm_log" >&2
      echo "web: npm ci failed in tests/web" >&2
      exit 1
    fi
    KOSHADOW_ROOT=$PWD node --test --test-concurrency=1 tests/web/
    ;;
  *)
    # Without a desktop there is no browser to open: say where the page is.
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "$(uname)" != Darwin ]; then
      echo "no desktop to open a browser on: open the address below in a browser (Ctrl+C stops the server)"
      exec "$tool" serve --dir build-wasm/page "$@"
    fi
    exec "$tool" serve --dir build-wasm/page --open "$@"
    ;;
esac
