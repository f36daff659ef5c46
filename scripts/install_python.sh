#!/usr/bin/env bash
# Installs the koshadow Python package from this source tree with pip,
# offline, into the active venv's Python, else /usr/bin/python3 (or PYTHON):
#   bash scripts/install_python.sh              pip install --no-build-isolation .
#   PYTHON=/path/to/python bash scripts/install_python.sh
# A venv needs numpy (and Pillow, dask.distributed for the batch runner):
# make it with --system-site-packages to use Debian's. pip uninstall koshadow
# removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh pybind11-dev python3-dev python3-numpy python3-pil python3-distributed python3-pip \
  python3-setuptools python3-wheel

if [ -z "${PYTHON:-}" ]; then
  if [ -n "${VIRTUAL_ENV:-}" ]; then PYTHON=$VIRTUAL_ENV/bin/python; else PYTHON=/usr/bin/python3; fi
fi
extra=()
# Debian's own Python takes packages outside its package manager only when told.
[ "$PYTHON" = /usr/bin/python3 ] && [ -z "${VIRTUAL_ENV:-}" ] && extra=(--break-system-packages)
"$PYTHON" -m pip install --no-build-isolation --no-index "${extra[@]}" .
