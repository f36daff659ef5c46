#!/usr/bin/env bash
# Builds the koshadow Python package from this source tree and installs it
# into a Python's site directory, offline:
#   bash scripts/install_python.sh              the active venv's Python, else /usr/bin/python3
#   PYTHON=/path/to/python bash scripts/install_python.sh
# A venv needs numpy (and Pillow, dask.distributed for the batch runner):
# make it with --system-site-packages to use Debian's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh pybind11-dev python3-dev python3-numpy python3-pil python3-distributed

if [ -z "${PYTHON:-}" ]; then
  if [ -n "${VIRTUAL_ENV:-}" ]; then PYTHON=$VIRTUAL_ENV/bin/python; else PYTHON=/usr/bin/python3; fi
fi
site=$("$PYTHON" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
dir=build-python-install
cmake -S . -B "$dir" -G Ninja -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DKOSHADOW_BUILD_PYTHON=ON -DKOSHADOW_BUILD_TESTS=OFF -DKOSHADOW_BUILD_BENCHMARKS=OFF \
  -DPYTHON_EXECUTABLE="$("$PYTHON" -c 'import sys; print(sys.executable)')" -DKOSHADOW_PYTHON_DIR="$site"
cmake --build "$dir" -j "$(nproc)" --target _native
cmake --install "$dir" --component python
echo "koshadow installed into $site"
