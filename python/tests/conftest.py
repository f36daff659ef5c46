"""Shared fixtures: the built tool, sample images and the counted native module."""

import gc
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

TOOL = os.environ.get("KOSHADOW_TOOL", "")


@pytest.fixture(scope="session")
def tool():
    if not TOOL or not Path(TOOL).is_file():
        pytest.fail("KOSHADOW_TOOL must name the built koshadow tool (scripts/test.sh sets it)")
    return TOOL


def run_tool(*args, check=True, **kw):
    return subprocess.run([TOOL, *map(str, args)], check=check, capture_output=True, **kw)


def sample_image(seed: int, width: int = 48, height: int = 36) -> np.ndarray:
    """An RGBA object with soft, half-transparent edges on a transparent ground."""
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:height, 0:width]
    cx, cy = rng.uniform(0.3, 0.7) * width, rng.uniform(0.3, 0.7) * height
    r = np.hypot(xx - cx, (yy - cy) * 1.3)
    alpha = np.clip((min(width, height) * 0.35 - r) * 40, 0, 255).astype(np.uint8)
    rgba = rng.integers(0, 256, (height, width, 4), dtype=np.uint8)
    rgba[..., 3] = alpha
    return rgba


def big_mask(n=2400):
    m = np.zeros((n, n), np.uint8)
    m[n // 8 : n - n // 8, n // 8 : n - n // 8] = 255
    return m


@pytest.fixture
def counted(monkeypatch):
    import koshadow
    from koshadow import _native_counted

    _native_counted._register(koshadow.Error, koshadow.Cancelled, koshadow.OutOfMemory)
    monkeypatch.setattr(koshadow, "_native", _native_counted)
    gc.collect()
    return _native_counted


@pytest.fixture
def write_png(tmp_path):
    def write(rgba: np.ndarray, name: str = "in.png") -> Path:
        p = tmp_path / name
        Image.fromarray(rgba, "RGBA").save(p)
        return p

    return write


def pytest_configure(config):
    # The Debian tornado that dask.distributed runs on warns of its own event-loop use.
    config.addinivalue_line("filterwarnings", "ignore:make_current is deprecated:DeprecationWarning")
