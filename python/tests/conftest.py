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


def png16(path, rgba16):
    """A 16-bit RGBA PNG of an H x W x 4 uint16 array (PIL writes none)."""
    import struct
    import zlib

    h, w, _ = rgba16.shape
    rows = b"".join(b"\0" + rgba16[y].astype(">u2").tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 6, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def looks_fixtures(folder):
    """The pictures the rows are made from: small, each showing what its rows need."""
    from PIL import ImageCms

    folder.mkdir()
    rgba = sample_image(7, 96, 72)
    Image.fromarray(rgba, "RGBA").save(folder / "object.png")
    srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    Image.fromarray(rgba, "RGBA").save(folder / "icc.png", icc_profile=srgb, dpi=(300, 300))
    deep = rgba.astype(np.uint16) * 257
    deep[..., 0] += np.arange(96, dtype=np.uint16)  # low bytes an 8-bit copy would lose
    png16(folder / "deep.png", deep)
    # A product on white with the shadow it cast on the backdrop below it.
    photo = np.full((80, 100, 3), 255, np.uint8)
    yy, xx = np.mgrid[0:80, 0:100]
    photo[np.hypot(xx - 50, (yy - 60) * 3) < 30] = 170
    photo[15:55, 30:70] = (30, 90, 160)
    Image.fromarray(photo, "RGB").save(folder / "product.png")
    # Coloured glass: a half-transparent object.
    glass = rgba.copy()
    glass[..., 3] = np.minimum(glass[..., 3], 140)
    glass[..., :3] = (20, 160, 60)
    Image.fromarray(glass, "RGBA").save(folder / "glass.png")
    ground = (np.indices((64, 64)).sum(axis=0) * 3 % 256).astype(np.uint8)
    Image.fromarray(np.dstack([ground, 255 - ground, ground // 2]), "RGB").save(folder / "ground.png")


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
