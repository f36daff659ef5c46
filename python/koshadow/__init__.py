"""Soft shadow masks for numpy arrays and Pillow images.

>>> import numpy as np, koshadow
>>> mask = np.zeros((40, 60), np.uint8); mask[10:30, 15:45] = 255
>>> s = koshadow.shadow(mask, type="right-down", x=6, y=4, softness=3)
>>> s.mask.shape, s.left, s.top
((46, 66), 3, 1)

Every call releases the GIL while the library works. Masks are 2-D uint8
arrays; other dtypes are refused with TypeError and non-contiguous arrays
are copied. A library failure raises Error (code, group, site); a bad
parameter raises ValueError naming it and its range.
"""

from __future__ import annotations

import enum
from typing import Callable, NamedTuple, Optional, Union

import numpy as np

from . import _native

__all__ = [
    "ShadowType", "Engine", "Shadow", "Placement", "FloorRect", "Error", "Cancelled",
    "shadow", "predict", "floor_rect", "floor_placement", "bounds", "apply", "set_thread_count",
]

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1


class ShadowType(enum.IntEnum):
    """The seven shadow types; their values are the library's type numbers."""

    RIGHT_DOWN = 0
    LEFT_DOWN = 1
    RIGHT_UP = 2
    LEFT_UP = 3
    CENTER = 4
    FLOOR = 5
    FLOOR_MIRROR = 6


class Engine(str, enum.Enum):
    """The blur engines."""

    SOFT = "soft"
    PYRAMID = "pyramid"


class Error(Exception):
    """A failure reported by the library: code, group and site as it reported them."""

    def __init__(self, message: str, code: int = 0, group: int = 0, site: int = 0):
        super().__init__(message)
        self.code, self.group, self.site = code, group, site


class Cancelled(Error):
    """The progress callback returned False (code 5200)."""


_native._register(Error, Cancelled)


class Placement(NamedTuple):
    """A rectangle in the source's pixel frame: left, top, width, height."""

    left: int
    top: int
    width: int
    height: int


class FloorRect(NamedTuple):
    """An inclusive rectangle: left, top, right, bottom."""

    left: int
    top: int
    right: int
    bottom: int


class Shadow(NamedTuple):
    """A shadow mask (H x W uint8, 0 none .. 255 full) and where its top-left pixel goes."""

    mask: np.ndarray
    left: int
    top: int

    @property
    def placement(self) -> Placement:
        return Placement(self.left, self.top, self.mask.shape[1], self.mask.shape[0])


Progress = Optional[Callable[[int, int], Optional[bool]]]


def _type(value: Union[str, int, ShadowType]) -> int:
    if isinstance(value, str):
        try:
            return int(ShadowType[value.upper().replace("-", "_")])
        except KeyError:
            names = ", ".join(t.name.lower().replace("_", "-") for t in ShadowType)
            raise ValueError(f"type {value!r} is not a shadow type: one of {names}") from None
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= 6:
        raise ValueError(f"type {value!r} is out of range: allowed 0..6 or a ShadowType")
    return int(value)


def _int(name: str, value, lo: int, hi: int, why: str = "") -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise ValueError(f"{name} must be an integer in {lo}..{hi}{why}, not {value!r}")
    if not lo <= value <= hi:
        raise ValueError(f"{name} {value} is out of range: allowed {lo}..{hi}{why}")
    return int(value)


def _params(type, x, y, scale, softness, floor_limit):
    t = _type(type)
    limit = _int("floor_limit", floor_limit, 1, INT32_MAX)
    scale = _int("scale", scale, 50, 200)
    softness = _int("softness", softness, 0, 150)
    if t >= ShadowType.FLOOR:
        x = _int("x", x, 0, 75, " degrees for the floor types")
        y = _int("y", y, 0, limit, " (the floor limit) for the floor types")
    else:
        x = _int("x", x, INT32_MIN, INT32_MAX)
        y = _int("y", y, INT32_MIN, INT32_MAX)
    return t, x, y, scale, softness, limit


def _engine(engine) -> bool:
    try:
        return Engine(engine) is Engine.SOFT
    except ValueError:
        raise ValueError(f"engine {engine!r} is not an engine: one of soft, pyramid") from None


def _mask(mask) -> np.ndarray:
    a = np.asarray(mask)
    if a.dtype != np.uint8:
        raise TypeError(f"mask must be a uint8 array, not {a.dtype}")
    if a.ndim != 2 or a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError(f"mask must be a 2-D array with at least one pixel, not of shape {a.shape}")
    return np.ascontiguousarray(a)


def shadow(mask, type: Union[str, int, ShadowType] = ShadowType.RIGHT_DOWN, x: int = 10, y: int = 10,
           scale: int = 100, softness: int = 8, harden: bool = True, engine: Union[str, Engine] = "soft",
           floor_limit: int = 100, progress: Progress = None) -> Shadow:
    """Makes the shadow of ``mask`` (2-D uint8, non-zero is the object).

    type: a name ("right-down", "left-down", "right-up", "left-up", "center",
    "floor", "floor-mirror"), 0..6 or a ShadowType. x, y: the offset in
    pixels; for the floor types x is the slant (0..75 degrees) and y the
    distance from the floor (0..floor_limit). scale: 50..200 percent.
    softness: 0..150, the blur radius. harden: reduce the silhouette to 0 and
    255 at 128 first. engine: "soft" or "pyramid".

    progress(done, total) is called as the work goes on; returning False
    cancels and raises Cancelled. Ctrl-C cancels the call and raises
    KeyboardInterrupt. The mask is refused unless uint8 and copied when not
    C-contiguous; the result's array owns its memory.
    """
    m = _mask(mask)
    t, x, y, scale, softness, limit = _params(type, x, y, scale, softness, floor_limit)
    if progress is not None and not callable(progress):
        raise ValueError("progress must be a callable taking (done, total), or None")
    arr, left, top = _native.shadow(m, t, x, y, scale, softness, bool(harden), _engine(engine), limit, progress)
    return Shadow(arr, left, top)


def predict(width: int, height: int, type: Union[str, int, ShadowType] = ShadowType.RIGHT_DOWN, x: int = 10,
            y: int = 10, scale: int = 100, softness: int = 8, floor_limit: int = 100) -> Placement:
    """Where the shadow of a width x height mask will go, without making it.

    Exact for the offset types and the halo. For the floor types the
    placement follows from the object's bounds: this is the placement for an
    object that fills the whole width x height (see floor_placement).
    """
    width = _int("width", width, 1, INT32_MAX)
    height = _int("height", height, 1, INT32_MAX)
    t, x, y, scale, softness, limit = _params(type, x, y, scale, softness, floor_limit)
    if t >= ShadowType.FLOOR:
        return floor_placement(np.full((height, width), 255, np.uint8), t, x, y, scale, softness, limit)
    return Placement(*_native.offset_placement(t, x, y, scale, softness, width, height))


def floor_rect(width: int, height: int, type: Union[str, int, ShadowType] = ShadowType.FLOOR, x: int = 30,
               y: int = 0, scale: int = 100, softness: int = 8, floor_limit: int = 100) -> FloorRect:
    """The inclusive rectangle a floor shadow of a width x height silhouette covers, in its frame."""
    width = _int("width", width, 1, INT32_MAX)
    height = _int("height", height, 1, INT32_MAX)
    t, x, y, scale, softness, limit = _params(type, x, y, scale, softness, floor_limit)
    if t < ShadowType.FLOOR:
        raise ValueError("type must be floor or floor-mirror for floor_rect")
    return FloorRect(*_native.floor_rect(t, x, y, scale, softness, width, height, limit))


def floor_placement(mask, type: Union[str, int, ShadowType] = ShadowType.FLOOR, x: int = 30, y: int = 0,
                    scale: int = 100, softness: int = 8, floor_limit: int = 100) -> Placement:
    """The placement the floor shadow of ``mask`` will have, from the object's bounds."""
    m = _mask(mask)
    t, x, y, scale, softness, limit = _params(type, x, y, scale, softness, floor_limit)
    if t < ShadowType.FLOOR:
        raise ValueError("type must be floor or floor-mirror for floor_placement")
    return Placement(*_native.floor_placement(m, t, x, y, scale, softness, limit))


def bounds(mask) -> Placement:
    """The smallest rectangle holding every non-zero pixel; the whole mask when it has none."""
    return Placement(*_native.bounds(_mask(mask)))


def set_thread_count(count: int) -> int:
    """Sets how many threads one call may use: 0 means every core (the default,
    for images large enough to gain from them), 1 a single thread. Returns the
    previous setting. It holds for the whole process."""
    return _native.set_thread_count(_int("count", count, 0, 64))


_MASK_SOURCES = {"alpha": 0, "luma": 1, "any": 2}


def _rgba(image) -> np.ndarray:
    a = np.asarray(image)
    if a.dtype != np.uint8:
        raise TypeError(f"image must be a uint8 array, not {a.dtype}")
    if a.ndim == 2:
        a = a[:, :, None]
    if a.ndim != 3 or a.shape[2] not in (1, 2, 3, 4) or a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError(f"image must be H x W (grey) or H x W x 1..4 (grey, grey+alpha, RGB, RGBA), not {a.shape}")
    c = a.shape[2]
    if c == 4:
        return np.ascontiguousarray(a)
    out = np.empty(a.shape[:2] + (4,), np.uint8)
    out[..., :3] = a[..., :1] if c <= 2 else a[..., :3]
    out[..., 3] = a[..., 1] if c == 2 else 255
    return out


def _color(color) -> tuple:
    try:
        c = tuple(int(v) for v in color)
    except TypeError:
        raise ValueError(f"color must be (r, g, b) or (r, g, b, a) of 0..255, not {color!r}") from None
    if len(c) == 3:
        c += (255,)
    if len(c) != 4 or not all(0 <= v <= 255 for v in c):
        raise ValueError(f"color must be (r, g, b) or (r, g, b, a) of 0..255, not {color!r}")
    return c


def apply(image, type: Union[str, int, ShadowType] = ShadowType.RIGHT_DOWN, x: int = 10, y: int = 10,
          scale: int = 100, softness: int = 8, harden: bool = False, engine: Union[str, Engine] = "soft",
          floor_limit: int = 100, color=(0, 0, 0), opacity: int = 60, mask: str = "alpha",
          progress: Progress = None):
    """The image laid over its shadow on a canvas that holds both, as ``koshadow make`` makes it.

    image: a PIL.Image (any mode; converted to RGBA) or a uint8 array, H x W
    grey, H x W x 2 grey + alpha, H x W x 3 RGB or H x W x 4 RGBA (copied
    into RGBA; non-uint8 arrays are refused). The defaults are the tool's.
    mask: where the object comes from, "alpha", "luma" or "any". color:
    (r, g, b[, a]); opacity: 0..100 percent.

    Returns an RGBA array, or a PIL.Image in mode RGBA for an image given as
    one. The canvas's (0, 0) lies at (-left, -top) of the image's frame,
    with (left, top) the shadow placement's minimum with 0.
    """
    pil = None
    if hasattr(image, "convert") and hasattr(image, "mode"):
        pil = image
        image = np.asarray(image.convert("RGBA"))
    rgba = _rgba(image)
    if mask not in _MASK_SOURCES:
        raise ValueError(f"mask {mask!r} is not a mask source: one of alpha, luma, any")
    opacity = _int("opacity", opacity, 0, 100)
    c = _color(color)
    object_mask = _native.extract_mask(rgba, _MASK_SOURCES[mask])
    s = shadow(object_mask, type, x, y, scale, softness, harden, engine, floor_limit, progress)
    del object_mask
    canvas, _, _ = _native.composite(rgba, s.mask, s.left, s.top, c, opacity)
    if pil is not None:
        from PIL import Image

        return Image.fromarray(canvas, "RGBA")
    return canvas
