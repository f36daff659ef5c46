#!/usr/bin/env bash
# The browser page: builds the koshadow tool and the WebAssembly module, then
#   scripts/web.sh           serves the page on 127.0.0.1 and opens it
#   scripts/web.sh --build   only builds it (into build-wasm/page/)
#   scripts/web.sh --test    runs the Node and browser tests against it
# The page is static: `python3 -m http.server` in build-wasm/page/ serves it too.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  "" | --build | --test) ;;
  *)
    echo "usage: scripts/web.sh [--build | --test]" >&2
    exit 2
    ;;
esac

extra=(emscripten node-acorn chromium)
command -v node >/dev/null || extra+=(nodejs)
command -v npm >/dev/null || extra+=(npm)
bash scripts/setup.sh "${extra[@]}"

jobs=$(nproc)
# The native tool: koshadow serve, and the reference bytes of the tests.
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs" --target koshadow_tool

# The module and the page; the conformance sweep as a Node program beside.
# Debian's emscripten finds its JavaScript optimizer's parser in node-acorn.
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S . -B build-wasm -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOSHADOW_BUILD_TESTS=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR=node >/dev/null
cmake --build build-wasm -j "$jobs" --target koshadow_web_page koshadow_web_test_page test_conformance

case "$mode" in
  --build)
    echo "page built in build-wasm/page/"
    ;;
  --test)
    (cd tests/web && npm ci --no-audit --no-fund --silent)
    KOSHADOW_ROOT=$PWD node --test --test-concurrency=1 tests/web/
    ;;
  "")
    exec build/tools/koshadow/koshadow serve --dir build-wasm/page --open
    ;;
esac
