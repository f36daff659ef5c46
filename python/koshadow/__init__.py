"""Soft shadow masks for numpy arrays and Pillow images.

>>> import numpy as np, koshadow
>>> mask = np.zeros((40, 60), np.uint8); mask[10:30, 15:45] = 255
>>> s = koshadow.shadow(mask, type="right-down", x=6, y=4, softness=3)
>>> s.mask.shape, s.left, s.top
((46, 66), 3, 1)

Every call releases the GIL while the library works. Masks are 2-D uint8
or bool arrays (a bool mask, or a uint8 one of 0 and 1 alone, counts as 0
and 255); other dtypes are refused with TypeError and non-contiguous arrays
are copied. A library failure raises Error (code, group, site); a bad
parameter raises ValueError naming it and its range.
"""

from __future__ import annotations

import enum
import json
import math
import os
from typing import Callable, NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _native

__all__ = [
    "ShadowType", "Engine", "Shadow", "Placement", "FloorRect", "Error", "Cancelled", "OutOfMemory",
    "shadow", "predict", "floor_rect", "floor_placement", "bounds", "apply", "set_thread_count",
    "Stack", "style_shadow", "style_stack", "contact_shadow", "long_shadow", "light_shadow", "reflection", "kept_shadow",
    "make",
]

__version__: str = _native.version

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1

# The ranges the library checks, as its headers name them.
_R = _native.ranges
KO_SCALE_MIN, KO_SCALE_MAX = _R["KO_SCALE_MIN"], _R["KO_SCALE_MAX"]
KO_SOFTNESS_MIN, KO_SOFTNESS_MAX = _R["KO_SOFTNESS_MIN"], _R["KO_SOFTNESS_MAX"]
KO_SLANT_MIN, KO_SLANT_MAX = _R["KO_SLANT_MIN"], _R["KO_SLANT_MAX"]
KO_DISTANCE_MIN, KO_FLOOR_LIMIT_MIN, KO_FLOOR_LIMIT = _R["KO_DISTANCE_MIN"], _R["KO_FLOOR_LIMIT_MIN"], _R["KO_FLOOR_LIMIT"]
KS_OPACITY_MIN, KS_OPACITY_MAX = _R["KS_OPACITY_MIN"], _R["KS_OPACITY_MAX"]
KS_FALLOFF_MIN, KS_FALLOFF_MAX = _R["KS_FALLOFF_MIN"], _R["KS_FALLOFF_MAX"]
KS_MIN_STACK = _R["KS_MIN_STACK"]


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
    """The progress callback returned a false value other than None, or Ctrl-C came (code 5200)."""


class OutOfMemory(Error, MemoryError):
    """The library could not have the memory a call needs (code 1001): both an Error and a MemoryError."""


_native._register(Error, Cancelled, OutOfMemory)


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


Progress = Optional[Callable[[int, int], object]]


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


# Parameters whose meaning is continuous (sizes, blurs, opacities, angles):
# they take floats too, rounded half away from zero as the tool rounds a
# CSS colour's fractions. Offsets, counts and limits stay whole numbers.
_CONTINUOUS = {"scale", "softness", "opacity", "blur", "spread", "distance", "angle", "near_blur", "far_blur",
               "near_opacity", "far_opacity", "end_opacity", "length", "tilt", "falloff"}


def _int(name: str, value, lo: int, hi: int, why: str = "") -> int:
    if isinstance(value, (float, np.floating)) and name.rpartition(".")[2] in _CONTINUOUS:
        if not math.isfinite(value):
            raise ValueError(f"{name} must be a finite number in {lo}..{hi}{why}, not {value!r}")
        value = int(math.floor(abs(value) + 0.5)) * (-1 if value < 0 else 1)
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        kind = "a number" if name.rpartition(".")[2] in _CONTINUOUS else "an integer"
        raise ValueError(f"{name} must be {kind} in {lo}..{hi}{why}, not {value!r}")
    if not lo <= value <= hi:
        raise ValueError(f"{name} {value} is out of range: allowed {lo}..{hi}{why}")
    return int(value)


def _params(type, x, y, scale, softness, floor_limit):
    t = _type(type)
    limit = _int("floor_limit", floor_limit, KO_FLOOR_LIMIT_MIN, INT32_MAX)
    scale = _int("scale", scale, KO_SCALE_MIN, KO_SCALE_MAX)
    softness = _int("softness", softness, KO_SOFTNESS_MIN, KO_SOFTNESS_MAX)
    if t >= ShadowType.FLOOR:
        x = _int("x", x, KO_SLANT_MIN, KO_SLANT_MAX, " degrees for the floor types")
        y = _int("y", y, KO_DISTANCE_MIN, limit, " (the floor limit) for the floor types")
    else:
        x = _int("x", x, INT32_MIN, INT32_MAX)
        y = _int("y", y, INT32_MIN, INT32_MAX)
    return t, x, y, scale, softness, limit


def _softness_pair(softness):
    """softness as (across, down): an amount both ways, or a pair of them; down is None when equal."""
    if isinstance(softness, (tuple, list)):
        if len(softness) != 2:
            raise ValueError(f"softness must be an amount or (across, down), not {softness!r}")
        across = _int("softness", softness[0], KO_SOFTNESS_MIN, KO_SOFTNESS_MAX)
        down = _int("softness", softness[1], KO_SOFTNESS_MIN, KO_SOFTNESS_MAX)
        return across, (down if down != across else None)
    return softness, None


def _engine(engine) -> bool:
    try:
        return Engine(engine) is Engine.SOFT
    except ValueError:
        raise ValueError(f"engine {engine!r} is not an engine: one of soft, pyramid") from None


def _mask(mask, name: str = "mask") -> np.ndarray:
    # A bool mask, or a uint8 one of 0 and 1 alone (as OpenCV's and
    # scikit-image's thresholds give), is read as 0 and 255.
    a = np.asarray(mask)
    if a.dtype != np.uint8 and a.dtype != np.bool_:
        raise TypeError(f"{name} must be a uint8 or bool array, not {a.dtype}")
    if a.ndim != 2 or a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError(f"{name} must be a 2-D array with at least one pixel, not of shape {a.shape}")
    if a.dtype == np.bool_ or a.max() <= 1:
        return np.where(a, np.uint8(255), np.uint8(0))
    return np.ascontiguousarray(a)


def shadow(mask, type: Union[str, int, ShadowType] = ShadowType.RIGHT_DOWN, x: int = 10, y: int = 10,
           scale: int = 100, softness: Union[int, Tuple[int, int]] = 8, harden: bool = False,
           engine: Union[str, Engine] = "soft",
           floor_limit: int = KO_FLOOR_LIMIT, progress: Progress = None) -> Shadow:
    """Makes the shadow of ``mask`` (2-D uint8 or bool).

    The mask's values are how much of each pixel the object covers, 0 none
    .. 255 whole; a bool mask, or a uint8 mask of 0 and 1 alone, counts as
    0 and 255. harden thresholds the others at 128 first: values of 128 and
    more are the object, lower ones are not.

    type: a name ("right-down", "left-down", "right-up", "left-up", "center",
    "floor", "floor-mirror"), 0..6 or a ShadowType. x, y: the offset in
    pixels; for the floor types x is the slant (0..75 degrees) and y the
    distance from the floor (0..floor_limit). scale: 50..200 percent.
    softness: 0..150, the blur radius, or (across, down) for one amount
    across and another down, with either engine (equal amounts are the one
    amount, byte for byte; with the pyramid engine an amount of 0 leaves that
    way unsoftened). harden: reduce the silhouette to 0 and 255 at 128 first
    (see above). engine: "soft" or "pyramid".

    The defaults are the tool's (``koshadow make --engine soft``), as in
    every call here.

    progress(done, total) is called as the work goes on; returning a false
    value (False, 0, ...) cancels and raises Cancelled, returning None (or
    nothing) carries on. Ctrl-C cancels the call and raises
    KeyboardInterrupt. The mask is refused unless uint8 or bool, and copied when not
    C-contiguous; the result's array owns its memory.
    """
    m = _mask(mask)
    softness, down = _softness_pair(softness)
    t, x, y, scale, softness, limit = _params(type, x, y, scale, softness, floor_limit)
    if progress is not None and not callable(progress):
        raise ValueError("progress must be a callable taking (done, total), or None")
    soft = _engine(engine)
    if down is not None:
        arr, left, top = _native.shadow_xy(m, t, x, y, scale, softness, down, bool(harden), soft, limit, progress)
    else:
        arr, left, top = _native.shadow(m, t, x, y, scale, softness, bool(harden), soft, limit, progress)
    return Shadow(arr, left, top)


def predict(width: int, height: int, type: Union[str, int, ShadowType] = ShadowType.RIGHT_DOWN, x: int = 10,
            y: int = 10, scale: int = 100, softness: Union[int, Tuple[int, int]] = 8,
            floor_limit: int = KO_FLOOR_LIMIT) -> Placement:
    """Where the shadow of a width x height mask will go, without making it.

    Exact for the offset types and the halo. For the floor types the
    placement follows from the object's bounds: this is the placement for an
    object that fills the whole width x height (see floor_placement).
    """
    width = _int("width", width, 1, INT32_MAX)
    height = _int("height", height, 1, INT32_MAX)
    softness, down = _softness_pair(softness)
    t, x, y, scale, softness, limit = _params(type, x, y, scale, softness, floor_limit)
    if down is not None:
        return Placement(*_native.predict_xy(t, x, y, scale, softness, down, width, height, limit))
    return Placement(*_native.predict(t, x, y, scale, softness, width, height, limit))


def floor_rect(width: int, height: int, type: Union[str, int, ShadowType] = ShadowType.FLOOR, x: int = 10,
               y: int = 10, scale: int = 100, softness: int = 8, floor_limit: int = KO_FLOOR_LIMIT) -> FloorRect:
    """The inclusive rectangle a floor shadow of a width x height silhouette covers, in its frame."""
    width = _int("width", width, 1, INT32_MAX)
    height = _int("height", height, 1, INT32_MAX)
    t, x, y, scale, softness, limit = _params(type, x, y, scale, softness, floor_limit)
    if t < ShadowType.FLOOR:
        raise ValueError("type must be floor or floor-mirror for floor_rect")
    return FloorRect(*_native.floor_rect(t, x, y, scale, softness, width, height, limit))


def floor_placement(mask, type: Union[str, int, ShadowType] = ShadowType.FLOOR, x: int = 10, y: int = 10,
                    scale: int = 100, softness: int = 8, floor_limit: int = KO_FLOOR_LIMIT) -> Placement:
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


_MASK_SOURCES = {"alpha": 0, "luma": 1, "any": 2, "key": 3}
# What a PIL image's info says of its pixels, kept on the picture made from it.
_KEPT_INFO = ("icc_profile", "dpi", "gamma", "srgb", "chromaticity", "exif")


def _rgba(image) -> np.ndarray:
    a = np.asarray(image)
    if a.dtype != np.uint8:
        raise TypeError(f"image must be a uint8 or uint16 array, not {a.dtype}")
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


def _color(color, name: str = "color") -> tuple:
    """(r, g, b, a) of a CSS colour ("red", "#rrggbb", "rgba(0, 0, 0, .5)", ...) or of 3 or 4 numbers 0..255."""
    if isinstance(color, str):
        # The one CSS reader of the tool and the page; its complaint names the parameter.
        return tuple(_native.parse_color(color, name))
    try:
        c = tuple(int(v) for v in color)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a CSS colour or (r, g, b[, a]) of 0..255, not {color!r}") from None
    if len(c) == 3:
        c += (255,)
    if len(c) != 4 or not all(0 <= v <= 255 for v in c):
        raise ValueError(f"{name} must be a CSS colour or (r, g, b[, a]) of 0..255, not {color!r}")
    return c


_PIL_16BIT = ("I;16", "I;16L", "I;16B", "I;16N")
# The x and y signs of the offset types' round-blur shadow; center has none.
_DIRECTIONS = {0: (1, 1), 1: (-1, 1), 2: (1, -1), 3: (-1, -1), 4: (0, 0)}


def _upright(im):
    """A PIL image turned as its EXIF orientation says, as the tool turns a
    camera's picture; Pillow leaves that to the caller. Its Exif then says
    it stands upright."""
    if im.getexif().get(0x0112, 1) == 1:
        return im
    from PIL import ImageOps

    return ImageOps.exif_transpose(im)


def _pixels16(image) -> Optional[np.ndarray]:
    """A uint16 image as H x W x C (C 1..4), or None for any other dtype."""
    a = np.asarray(image)
    if a.dtype.kind != "u" or a.dtype.itemsize != 2:
        return None
    if a.ndim == 2:
        a = a[:, :, None]
    if a.ndim != 3 or a.shape[2] not in (1, 2, 3, 4) or a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError(f"image must be H x W (grey) or H x W x 1..4 (grey, grey+alpha, RGB, RGBA), not {a.shape}")
    return np.ascontiguousarray(a, dtype=np.uint16)


def _rgba16(a: np.ndarray) -> np.ndarray:
    """H x W x C uint16 (C 1..4) as H x W x 4 RGBA."""
    c = a.shape[2]
    if c == 4:
        return a
    out = np.empty(a.shape[:2] + (4,), np.uint16)
    out[..., :3] = a[..., :1] if c <= 2 else a[..., :3]
    out[..., 3] = a[..., 1] if c == 2 else 65535
    return out


def apply(image, type: Union[str, int, ShadowType] = ShadowType.RIGHT_DOWN, x: int = 10, y: int = 10,
          scale: int = 100, softness: Optional[int] = None, harden: bool = False,
          engine: Optional[Union[str, Engine]] = None,
          floor_limit: int = KO_FLOOR_LIMIT, color=(0, 0, 0), opacity: int = 60, mask: str = "alpha",
          progress: Progress = None, key="#ffffff", tolerance: int = 24, contact=None, background=None,
          fit: str = "cover", blend: str = "normal", linear: bool = False, tint: bool = False,
          keep_shadow: bool = False, keep_threshold: int = 12, keep_reach: int = 0, keep_depth: int = 40):
    """The image laid over its shadow on a canvas that holds both, as ``koshadow make`` makes it.

    image: a PIL.Image (any mode; converted to RGBA), a path to a picture
    file (opened with Pillow, and given back as a PIL.Image) or a uint8 array, H x W
    grey, H x W x 2 grey + alpha, H x W x 3 RGB or H x W x 4 RGBA (copied
    into RGBA). A uint16 array, or a 16-bit PIL image ("I;16"), is made at
    16 bits, as the tool makes a 16-bit file, and gives a uint16 RGBA array
    (Pillow opens 16-bit grey PNGs in mode "I": those too);
    other dtypes are refused. A PIL image is turned upright by its EXIF
    orientation first, as the tool turns a camera's picture. The defaults
    are the tool's.
    mask: where the object comes from, "alpha", "luma", "any" or "key":
    every pixel farther than tolerance (0..255 in each channel) from the key
    colour (the plain background it was photographed on, a CSS colour or
    (r, g, b)), the edge softening over the next 48 levels, and the key
    colour taken out of the edge, as ``koshadow make --mask key``. color:
    a CSS colour ("red", "#336699", "rgba(0, 0, 0, .5)") or (r, g, b[, a]);
    opacity: 0..100 percent.

    Without softness, engine or a scale other than 100, the shadow is the
    tool's default look, the round blur (style_shadow() with blur 12 at x,
    y in the type's direction; the floor types' contact_shadow()); with any
    of them, the library's engines (shadow(), softness 8 and the soft engine
    unless given), as ``koshadow make --engine`` or ``--softness``.
    contact: (near_blur, far_blur) makes the floor
    types' contact shadow instead (contact_shadow() with far_opacity 40), as
    ``koshadow make --contact NEAR,FAR``; softness and engine are then
    unused.

    The looks laid over the shadow, each as ``koshadow make`` makes it, with
    its bytes: background, an opaque colour (a CSS colour or (r, g, b)) or
    a picture file, fitted to the canvas by fit ("cover", "contain" or
    "tile"), for an opaque picture; blend, "normal" or "multiply" (the
    shadow darkens the background and takes its colour); linear, blending
    in linear light; tint, the shadow taking the colour of the object's
    translucent parts; keep_shadow, with mask="key", the shadow the object
    cast on its backdrop kept under it (keep_threshold levels of darkening
    taken as noise, keep_reach pixels from the object, 0 for half the
    larger side; keep_depth percent the backdrop may be darkened and still
    be backdrop). With any of them the picture is made by the tool's own
    item code from the image's channels as given (a PIL image of mode L,
    LA, RGB or RGBA as it is): an H x W x C array (H x W for grey) of the
    channels the tool writes, or a PIL.Image of that mode.

    Returns an RGBA array, or a PIL.Image in mode RGBA for an image given as
    one (or as a path), with the source's ICC profile, DPI, gamma and Exif in
    its info (save() writes the profile from there; the DPI as
    ``save(..., dpi=out.info["dpi"])``). The canvas's (0, 0) lies at (-left,
    -top) of the image's frame, with (left, top) the shadow placement's
    minimum with 0.
    """
    pil = None
    if isinstance(image, (str, os.PathLike)):
        from PIL import Image

        image = Image.open(image)
    if background is not None or blend != "normal" or linear or tint or keep_shadow:
        looks = dict(background=background, fit=fit, blend=blend, linear=linear, tint=tint,
                     keep_shadow=keep_shadow, keep_threshold=keep_threshold, keep_reach=keep_reach,
                     keep_depth=keep_depth)
        return _apply_item(image, dict(type=type, x=x, y=y, scale=scale, softness=softness, harden=harden,
                                       engine=engine, floor_limit=floor_limit, color=color, opacity=opacity,
                                       mask=mask, key=key, tolerance=tolerance, contact=contact), looks)
    if hasattr(image, "convert") and hasattr(image, "mode"):
        if image.mode in _PIL_16BIT or image.mode == "I":
            # A 16-bit grey image (Pillow opens 16-bit PNGs as "I") stays 16-bit.
            wide = np.asarray(image)
            if wide.size and (wide.min() < 0 or wide.max() > 65535):
                raise ValueError(f"image of mode {image.mode} holds values outside 0..65535")
            image = wide.astype(np.uint16)
        else:
            pil = image = _upright(image)
            image = np.asarray(image.convert("RGBA"))
    if mask not in _MASK_SOURCES:
        raise ValueError(f"mask {mask!r} is not a mask source: one of {', '.join(_MASK_SOURCES)}")
    opacity = _int("opacity", opacity, KS_OPACITY_MIN, KS_OPACITY_MAX)
    c = _color(color)
    k = _color(key, "key")[:3]
    tolerance = _int("tolerance", tolerance, 0, 255)
    if contact is not None:
        if isinstance(contact, (str, bytes)) or not hasattr(contact, "__len__") or len(contact) != 2:
            raise ValueError(f"contact must be (near_blur, far_blur), not {contact!r}")
        near, far = contact

        def make_shadow(m):
            # As the tool's --contact NEAR,FAR: the far end at 40 percent.
            if harden:
                m = np.where(m >= 128, np.uint8(255), np.uint8(0))
            return contact_shadow(m, type, x, y, near_blur=near, far_blur=far, far_opacity=40,
                                  floor_limit=floor_limit, scale=scale, progress=progress)
    elif softness is None and engine is None and scale == 100:
        # The tool's own look, as koshadow make draws it without --engine
        # or --softness: the round blur (blur 12), offset by x and y in the
        # type's direction, or the floor types' contact shadow.
        t = _type(type)

        def make_shadow(m):
            if harden:
                m = np.where(m >= 128, np.uint8(255), np.uint8(0))
            if t >= ShadowType.FLOOR:
                return contact_shadow(m, t, x, y, floor_limit=floor_limit, progress=progress)
            sx, sy = _DIRECTIONS[t]
            _int("x", x, INT32_MIN, INT32_MAX)
            _int("y", y, INT32_MIN, INT32_MAX)
            return style_shadow(m, x=sx * x, y=sy * y, progress=progress)
    else:

        def make_shadow(m):
            return shadow(m, type, x, y, scale, 8 if softness is None else softness, harden,
                          "soft" if engine is None else engine, floor_limit, progress)

    px = _pixels16(image)
    if px is not None:
        object_mask = _native.extract_mask16(px, _MASK_SOURCES[mask], k, tolerance)
        s = make_shadow(object_mask)
        keyed = object_mask if mask == "key" else None
        del object_mask
        return _rgba16(_native.composite16(px, s.mask, s.left, s.top, c, opacity, keyed, k))
    rgba = _rgba(image)
    object_mask = _native.extract_mask(rgba, _MASK_SOURCES[mask], k, tolerance)
    s = make_shadow(object_mask)
    keyed = object_mask if mask == "key" else None
    del object_mask
    canvas, _, _ = _native.composite(rgba, s.mask, s.left, s.top, c, opacity, keyed, k)
    if pil is not None:
        from PIL import Image

        out = Image.fromarray(canvas, "RGBA")
        # The picture keeps what describes its pixels, as Pillow's own filters do.
        out.info.update({k: pil.info[k] for k in _KEPT_INFO if k in pil.info})
        return out
    return canvas


def _apply_item(image, shadow: dict, looks: dict):
    """apply() with the looks: the picture made by the tool's item code, in memory."""
    pil = None
    if hasattr(image, "convert") and hasattr(image, "mode"):
        pil = image
        if image.mode in _PIL_16BIT or image.mode == "I":
            pixels = np.asarray(image).astype(np.uint16)
        else:
            pixels = np.asarray(image if image.mode in ("L", "LA", "RGB", "RGBA") else image.convert("RGBA"))
    else:
        pixels = np.asarray(image)
    if pixels.ndim == 2:
        pixels = pixels[:, :, None]
    if pixels.dtype not in (np.uint8, np.uint16):
        raise TypeError(f"image must be a uint8 or uint16 array, not {pixels.dtype}")
    options = dict(type=str(_type(shadow["type"])), x=_int("x", shadow["x"], INT32_MIN, INT32_MAX),
                   y=_int("y", shadow["y"], INT32_MIN, INT32_MAX), scale=_int("scale", shadow["scale"], KO_SCALE_MIN, KO_SCALE_MAX),
                   harden=bool(shadow["harden"]), floorLimit=_int("floor_limit", shadow["floor_limit"], 1, INT32_MAX),
                   color=list(_color(shadow["color"])), opacity=_int("opacity", shadow["opacity"], 0, 100),
                   mask=shadow["mask"], key=list(_color(shadow["key"], "key")[:3]),
                   tolerance=_int("tolerance", shadow["tolerance"], 0, 255))
    if shadow["softness"] is not None:
        options["softness"] = _int("softness", shadow["softness"], KO_SOFTNESS_MIN, KO_SOFTNESS_MAX)
    if shadow["engine"] is not None:
        options["engine"] = _engine(shadow["engine"]) and "soft" or "pyramid"
    if shadow["contact"] is not None:
        c = shadow["contact"]
        if isinstance(c, (str, bytes)) or not hasattr(c, "__len__") or len(c) != 2:
            raise ValueError(f"contact must be (near_blur, far_blur), not {c!r}")
        options["contact"] = [_int("contact", v, 0, KS_MAX_BLUR) for v in c]
    bg = looks["background"]
    if bg is not None:
        if isinstance(bg, os.PathLike):
            bg = os.fspath(bg)
        if not isinstance(bg, str):
            bg = list(_color(bg, "background"))
        options["background"] = bg
    for k in ("fit", "blend"):
        if not isinstance(looks[k], str):
            raise TypeError(f"{k} must be a str, not {looks[k]!r}")
        options[k] = looks[k]
    for k in ("linear", "tint", "keep_shadow"):
        options[k] = bool(looks[k])
    for k, lo, hi in (("keep_threshold", 0, 254), ("keep_reach", 0, KS_MAX_SPREAD), ("keep_depth", 1, 90)):
        options[k] = _int(k, looks[k], lo, hi)
    picture, _ = _native.make_picture(np.ascontiguousarray(pixels), json.dumps(options))
    if pil is not None and picture.dtype == np.uint8:
        from PIL import Image

        mode = {2: "L", 3: {2: "LA", 3: "RGB", 4: "RGBA"}}[picture.ndim]
        out = Image.fromarray(picture, mode if isinstance(mode, str) else mode[picture.shape[2]])
        out.info.update({k: pil.info[k] for k in _KEPT_INFO if k in pil.info})
        return out
    return picture


# The style extension: the round blur (CSS blur radii), spread and choke,
# angle and distance, inner and stacked shadows, the contact floor shadow.
KSF_ANGLE, KSF_RELATIVE, KSF_INNER, KSF_DITHER, KSF_BLUR_Y = 0x1, 0x2, 0x4, 0x8, 0x10
KS_MAX_BLUR, KS_MAX_SPREAD = _R["KS_MAX_BLUR"], _R["KS_MAX_SPREAD"]
KS_MAX_OFFSET, KS_MAX_STACK = _R["KS_MAX_OFFSET"], _R["KS_MAX_STACK"]
KL_MAX_LENGTH, KL_MAX_LIGHTS, KL_MAX_LIGHT_SIZE, KL_MAX_REFLECTION_BLUR = 20000, 8, 45, 120
KL_MAX_BLUR = 1000


class Stack(NamedTuple):
    """An RGBA canvas (H x W x 4 uint8, straight alpha) and where its top-left pixel goes."""

    image: np.ndarray
    left: int
    top: int

    @property
    def placement(self) -> Placement:
        return Placement(self.left, self.top, self.image.shape[1], self.image.shape[0])


def _progress(progress) -> None:
    if progress is not None and not callable(progress):
        raise ValueError("progress must be a callable taking (done, total), or None")


def _length(name: str, value, limit: int, relative: bool, signed: bool = True) -> int:
    # Relative lengths count 1/100 percent of the content's diagonal; the
    # library checks what they come to in pixels.
    why = " (1/100 percent of the diagonal)" if relative else " pixels"
    hi = INT32_MAX if relative else limit
    return _int(name, value, -hi if signed else 0, hi, why)


def _style_record(name: str, x=10, y=10, angle=None, distance=None, blur=12, spread=0, opacity=100,
                  color=0, inner=False, relative=False, dither=False) -> tuple:
    flags = (KSF_INNER if inner else 0) | (KSF_RELATIVE if relative else 0) | (KSF_DITHER if dither else 0)
    p = name + "." if name else ""
    if angle is not None or distance is not None:
        flags |= KSF_ANGLE
        angle = _int(p + "angle", 120 if angle is None else angle, INT32_MIN, INT32_MAX, " degrees")
        distance = _length(p + "distance", 10 if distance is None else distance, KS_MAX_OFFSET, relative, False)
        x = y = 0
    else:
        x = _length(p + "x", x, KS_MAX_OFFSET, relative)
        y = _length(p + "y", y, KS_MAX_OFFSET, relative)
        angle = distance = 0
    down = 0
    if isinstance(blur, (tuple, list)):
        if len(blur) != 2:
            raise ValueError(f"{p}blur must be a radius or (across, down), not {blur!r}")
        blur, down = blur
        down = _length(p + "blur", down, KS_MAX_BLUR, relative, False)
        blur = _length(p + "blur", blur, KS_MAX_BLUR, relative, False)
        if down != blur:
            flags |= KSF_BLUR_Y
        else:
            down = 0
    else:
        blur = _length(p + "blur", blur, KS_MAX_BLUR, relative, False)
    spread = _length(p + "spread", spread, KS_MAX_SPREAD, relative)
    opacity = _int(p + "opacity", opacity, KS_OPACITY_MIN, KS_OPACITY_MAX, " percent")
    return (flags, x, y, angle, distance, blur, spread, opacity, color, down)


def style_shadow(mask, x: int = 10, y: int = 10, angle: Optional[int] = None, distance: Optional[int] = None,
                 blur: int = 12, spread: int = 0, opacity: int = 100, inner: bool = False,
                 relative: bool = False, dither: bool = False, progress: Progress = None,
                 color=None) -> Union[Shadow, "Stack"]:
    """One shadow of ``mask`` with the round blur, as ``koshadow make`` makes it without --engine.

    x, y: the offset in pixels, right and down (|v| <= 1000000). angle and
    distance, when either is given, replace them: the light comes from angle
    degrees counter-clockwise from the right (default 120), and the shadow
    falls distance pixels away (default 10). blur: the CSS blur radius (or (across, down), two radii as --blur XxY),
    0..4000 (a Gaussian of standard deviation blur / 2). spread: grows (> 0)
    or chokes (< 0) the silhouette, -4000..4000. opacity: 0..100 percent.
    inner: a shadow inside the object, cut to its mask (the mask's size at
    0, 0). relative: the lengths count 1/100 percent of the content's
    diagonal. dither: an ordered dither against bands.

    color: a CSS colour ("red", "hsl(200 60% 40% / 50%)") or (r, g, b[, a])
    paints the shadow, as ``koshadow make --color C --opacity O`` paints
    the round blur's, and gives a Stack, the RGBA picture and where it lies
    in the mask's frame. mask may then also be an image (a PIL.Image, a
    path or an array, as style_stack() takes one), laid over its shadow with
    the tool's bytes; a 2-D mask gives the painted shadow alone. opacity is
    then the shadow's, as --opacity (the colour's alpha multiplies it).

    progress, Cancelled and Ctrl-C work as for shadow().
    """
    if color is None:
        m = _mask(mask)
        rec = _style_record("", x, y, angle, distance, blur, spread, opacity, 0, inner, relative, dither)
        _progress(progress)
        arr, left, top = _native.style_shadow(m, rec, progress)
        return Shadow(arr, left, top)
    c = _color(color)
    m, px = _object_of(mask)
    opacity = _int("opacity", opacity, KS_OPACITY_MIN, KS_OPACITY_MAX, " percent")
    _progress(progress)
    if inner:
        # The tool paints an inner shadow as a stack of one, its opacity in the record.
        rec = _style_record("", x, y, angle, distance, blur, spread, opacity * c[3] // 255,
                            c[0] << 16 | c[1] << 8 | c[2], True, relative, dither)
        if px is None:
            canvas, left, top = _native.style_stack(m, None, [rec], KSF_DITHER if dither else 0, progress)
        else:
            canvas, left, top = _native.stacked_picture(px, [rec], bool(dither), progress)
        return Stack(canvas, left, top)
    rec = _style_record("", x, y, angle, distance, blur, spread, 100, 0, False, relative, dither)
    arr, left, top = _native.style_shadow(m, rec, progress)
    if px is not None and px.dtype == np.uint16:
        canvas = _rgba16(_native.composite16(px, arr, left, top, c, opacity))
        return Stack(canvas, min(left, 0), min(top, 0))
    if px is None:
        px = np.zeros(m.shape + (4,), np.uint8)
    canvas, image_left, image_top = _native.composite(px, arr, left, top, c, opacity)
    return Stack(canvas, -image_left, -image_top)


def _object_of(image_or_mask):
    """The object's mask and the picture as the tool would read it: None for a
    2-D mask, else an H x W x 4 uint8 RGBA array or, for a 16-bit picture
    (a uint16 H x W x C array, a PIL "I;16" or "I" image, a 16-bit file), an
    H x W x C uint16 array."""
    if isinstance(image_or_mask, (str, os.PathLike)):
        # A file is read by the tool's own reader: its orientation, depth
        # and channels as ``koshadow make`` takes them.
        px = _native.read_image(os.fspath(image_or_mask), keep_depth=True)
    elif hasattr(image_or_mask, "convert") and hasattr(image_or_mask, "mode"):
        im = image_or_mask
        if im.mode in _PIL_16BIT or im.mode == "I":
            wide = np.asarray(im)
            if wide.size and (wide.min() < 0 or wide.max() > 65535):
                raise ValueError(f"image of mode {im.mode} holds values outside 0..65535")
            px = wide.astype(np.uint16)[:, :, None]
        else:
            px = np.asarray(_upright(im).convert("RGBA"))
    else:
        a = np.asarray(image_or_mask)
        if a.ndim == 2:
            return _mask(a), None
        px = _pixels16(a)
        if px is None:
            px = _rgba(a)
    if px.dtype == np.uint16:
        px = np.ascontiguousarray(px if px.ndim == 3 else px[:, :, None])
        return _native.extract_mask16(px, 0), px
    return _native.extract_mask(px, 0), px


_SHADOW_KEYS = {"x", "y", "angle", "distance", "blur", "spread", "opacity", "color", "inner", "relative"}


def _stack_records(i: int, entry, dither: bool, room: int) -> list:
    """The records of shadows[i]: a string may hold a CSS list of several."""
    name = f"shadows[{i}]"
    if isinstance(entry, str):
        recs = _native.parse_shadows(entry, name, room)
        return [(rec[0] | (KSF_DITHER if dither else 0),) + tuple(rec[1:]) for rec in recs]
    if not isinstance(entry, dict):
        raise ValueError(f"{name} must be a dict or a string \"x y blur spread colour\", not {entry!r}")
    unknown = set(entry) - _SHADOW_KEYS
    if unknown:
        raise ValueError(f"{name} has unknown keys {sorted(unknown)}: allowed {sorted(_SHADOW_KEYS)}")
    if "x" not in entry and "y" not in entry and "angle" not in entry and "distance" not in entry:
        raise ValueError(f"{name} needs x and y, or angle and distance")
    c = _color(entry.get("color", (0, 0, 0)), name + ".color")
    opacity = entry.get("opacity", c[3] * 100 // 255)
    return [_style_record(name, entry.get("x", 0), entry.get("y", 0), entry.get("angle"), entry.get("distance"),
                          entry.get("blur", 0), entry.get("spread", 0), opacity, c[0] << 16 | c[1] << 8 | c[2],
                          bool(entry.get("inner", False)), bool(entry.get("relative", False)), dither)]


def style_stack(image_or_mask, shadows, dither: bool = False, progress: Progress = None) -> Stack:
    """Up to 16 shadows on one RGBA canvas, the first on top, as CSS paints a list.

    image_or_mask: a 2-D uint8 mask (the shadows alone), or an image (a
    PIL.Image, a path, or an array as apply() takes it) whose alpha is the
    object, painted with its colours between the outer and the inner
    shadows by the tool's own code, so that the picture is the one
    ``koshadow make`` makes of the same file: a camera's EXIF orientation
    is applied, and 16-bit pictures (uint16 arrays, PIL "I;16" and "I"
    images, 16-bit files given by path) are painted at 16 bits and give a
    uint16 canvas. Pillow itself opens 16-bit RGB and RGBA PNGs at 8 bits:
    give the path for the tool's 16-bit picture of those.
    shadows: a CSS shadow list as one string ("0 2px 4px rgba(0 0 0 / 30%),
    inset 0 0 3px red"; box-shadow's form, and drop-shadow()), or a list of
    strings as CSS writes a shadow (or a list of them), "x y [blur [spread]]
    [colour]" with "inset" for an inner one (read as ``koshadow make
    --shadow`` reads them), or dicts with keys x, y (or angle, distance), blur (0), spread
    (0), color ((r, g, b[, a]) or a CSS colour; black), opacity (0..100; the
    colour's alpha), inner, relative. dither: an ordered dither of the
    canvas, which is composited at 16 bits a channel.

    Returns the canvas (straight alpha) and where it lies in the mask's frame.
    """
    m, px = _object_of(image_or_mask)
    if isinstance(shadows, str):
        # One string: a CSS list, "0 2px 4px rgba(0 0 0 / 30%), 0 8px 24px #0002".
        records = _native.parse_shadows(shadows, "shadows", KS_MAX_STACK)
        records = [(r[0] | (KSF_DITHER if dither else 0),) + tuple(r[1:]) for r in records]
    else:
        if isinstance(shadows, dict) or not hasattr(shadows, "__len__"):
            raise ValueError("shadows must be a CSS shadow list or a list of dicts or strings")
        if not KS_MIN_STACK <= len(shadows) <= KS_MAX_STACK:
            raise ValueError(f"shadows holds {len(shadows)} entries: allowed {KS_MIN_STACK}..{KS_MAX_STACK}")
        records = []
        for i, e in enumerate(shadows):
            records += _stack_records(i, e, bool(dither), KS_MAX_STACK - len(records))
    _progress(progress)
    if px is None:
        canvas, left, top = _native.style_stack(m, None, records, KSF_DITHER if dither else 0, progress)
    else:
        # The tool's own item code paints the picture, at its depth.
        canvas, left, top = _native.stacked_picture(px, records, bool(dither), progress)
    return Stack(canvas, left, top)


def long_shadow(mask, angle: int = 135, length: int = 100, end_opacity: int = 0, blur: int = 0,
                progress: Progress = None, line_blur: int = 0) -> Shadow:
    """The flat-design long shadow of ``mask``, as ``koshadow make --long-shadow`` makes it.

    angle: the direction the light comes from, degrees counter-clockwise from
    the right (135: the shadow falls right and down). length: 0..20000 pixels
    along it. end_opacity: 0..100, the opacity at the far end in percent of
    the start; it falls linearly in between. blur: a CSS blur radius that
    softens the whole shadow, 0..4000. line_blur: 0..1000, the half width in
    steps of a box average along the shadow's own lines (its window is
    2 * line_blur + 1 positions). The mask holds the object's own coverage
    as well as the shadow, at full opacity.
    """
    m = _mask(mask)
    a = _int("angle", angle, -36000, 36000)
    n = _int("length", length, 0, KL_MAX_LENGTH)
    e = _int("end_opacity", end_opacity, 0, 100, " percent")
    b = _int("blur", blur, 0, KS_MAX_BLUR)
    lb = _int("line_blur", line_blur, 0, KL_MAX_BLUR)
    _progress(progress)
    arr, left, top = _native.long_shadow(m, a, n, e, lb, b, progress)
    return Shadow(arr, left, top)


def light_shadow(mask, lights=((0, 45),), tilt: int = 30, far_opacity: int = 40, dither: bool = False,
                 progress: Progress = None) -> Shadow:
    """The shadow that stated lights cast on the floor, as ``koshadow make --light`` makes it.

    lights: up to 8 lights, each (azimuth, elevation[, size[, strength]]) or a
    dict of those keys: the direction the light comes from in degrees
    clockwise from the camera (0: the shadow falls back, 90: from the right,
    180: towards the camera), its height above the floor 1..89 degrees, its
    angular size 0..45 degrees (default 5: the penumbra widens with the
    distance from where the object stands) and its strength 0..100 (default
    100). tilt: the camera's height above the floor, 1..90 degrees.
    far_opacity: 0..100 percent of each light's strength left at its
    shadow's tip. The lights' shadows add up, clamped.
    """
    m = _mask(mask)
    if isinstance(lights, (dict, str)) or not hasattr(lights, "__len__"):
        raise TypeError("lights must be a list of lights")
    if not 1 <= len(lights) <= KL_MAX_LIGHTS:
        raise ValueError(f"lights must hold 1 to {KL_MAX_LIGHTS} lights, not {len(lights)}")
    recs = []
    for i, light in enumerate(lights):
        name = f"lights[{i}]"
        if isinstance(light, dict):
            unknown = set(light) - {"azimuth", "elevation", "size", "strength"}
            if unknown:
                raise ValueError(f"{name} has unknown keys {sorted(unknown)}")
            light = (light.get("azimuth", 0), light.get("elevation", 45), light.get("size", 5),
                     light.get("strength", 100))
        light = tuple(light) + (5, 100)[len(light) - 2:] if 2 <= len(light) <= 4 else None
        if light is None:
            raise ValueError(f"{name} must be (azimuth, elevation[, size[, strength]])")
        recs.append((_int(f"{name} azimuth", light[0], -36000, 36000),
                     _int(f"{name} elevation", light[1], 1, 89),
                     _int(f"{name} size", light[2], 0, KL_MAX_LIGHT_SIZE),
                     _int(f"{name} strength", light[3], 0, 100, " percent")))
    t = _int("tilt", tilt, 1, 90)
    far = _int("far_opacity", far_opacity, 0, 100, " percent")
    _progress(progress)
    arr, left, top = _native.light_shadow(m, recs, t, far, KSF_DITHER if dither else 0, progress)
    return Shadow(arr, left, top)


def reflection(image, opacity: int = 45, length: int = 90, blur: int = 0) -> "Stack":
    """The picture with its reflection on a glossy floor below it, as ``koshadow make --reflection`` lays it.

    The picture (H x W grey, grey+alpha, RGB or RGBA uint8) is mirrored
    about its contact line, the lowest row of its content: the mirror
    image's opacity falls from ``opacity`` percent (0..100) to nothing over
    ``length`` rows (1..20000), and its blur grows from 0 to ``blur``
    pixels (0..120), on premultiplied colour. Returns the RGBA picture and
    where its top-left lies in the picture's frame.
    """
    rgba = _rgba(image)
    o = _int("opacity", opacity, 0, 100, " percent")
    n = _int("length", length, 1, KL_MAX_LENGTH)
    b = _int("blur", blur, 0, KL_MAX_REFLECTION_BLUR)
    canvas, left, top = _native.reflection(rgba, o, n, b)
    return Stack(canvas, left, top)


def kept_shadow(image, key="white", tolerance: int = 24, depth: int = 40, threshold: int = 12,
                reach: int = 0) -> Shadow:
    """The shadow a product photographed on a plain backdrop cast on it, as ``--keep-shadow`` keeps it.

    key: the backdrop's colour (CSS or (r, g, b)); tolerance: how far from
    it (0..255) a pixel is backdrop; depth: how much darker (1..90 percent)
    the backdrop may be in shadow and still be backdrop; threshold: levels
    of darkening (0..254) taken as noise; reach: how far from the product
    (1..4000 pixels; 0, the default, half the picture's larger side, as
    ``--keep-reach``) a shadow is kept. Returns a mask of the
    picture's size at (0, 0), to lay under the cut-out product.
    """
    rgba = _rgba(image)
    k = _color(key, "key")[:3]
    t = _int("tolerance", tolerance, 0, 255)
    d = _int("depth", depth, 1, 90, " percent")
    th = _int("threshold", threshold, 0, 254)
    r = _int("reach", reach, 0, KS_MAX_SPREAD)
    return Shadow(_native.kept_shadow(rgba, k, t, d, th, r), 0, 0)


def contact_shadow(mask, type: Union[str, int, ShadowType] = ShadowType.FLOOR, x: int = 10, y: int = 10,
                   near_blur: int = 12, far_blur: int = 12, near_opacity: int = 100, far_opacity: int = 100,
                   falloff: int = 0, relative: bool = False, dither: bool = False, floor_limit: int = KO_FLOOR_LIMIT,
                   scale: int = 100, progress: Progress = None) -> Shadow:
    """A floor shadow that is sharp and dark where the object stands and softens towards its tip.

    type: "floor" or "floor-mirror"; x: the slant, 0..75 degrees; y: the
    distance from the floor, 0..floor_limit; scale: 50..200 percent, as for
    shadow(). near_blur, far_blur: CSS blur radii at the contact line and at
    the far tip, 0..4000 (or 1/100 percent of the diagonal with relative).
    near_opacity, far_opacity: 0..100 percent. falloff: -100..100, 0 grows
    linearly, 100 fastest near the contact line. The defaults are the tool's
    without --contact; ``--contact NEAR,FAR`` is near_blur=NEAR,
    far_blur=FAR, far_opacity=40.
    """
    m = _mask(mask)
    t, x, y, scale, _, limit = _params(type, x, y, scale, 0, floor_limit)
    if t < ShadowType.FLOOR:
        raise ValueError("type must be floor or floor-mirror for contact_shadow")
    grading = (_length("near_blur", near_blur, KS_MAX_BLUR, relative, False),
               _length("far_blur", far_blur, KS_MAX_BLUR, relative, False),
               _int("near_opacity", near_opacity, KS_OPACITY_MIN, KS_OPACITY_MAX, " percent"),
               _int("far_opacity", far_opacity, KS_OPACITY_MIN, KS_OPACITY_MAX, " percent"),
               _int("falloff", falloff, KS_FALLOFF_MIN, KS_FALLOFF_MAX),
               (KSF_RELATIVE if relative else 0) | (KSF_DITHER if dither else 0))
    _progress(progress)
    arr, left, top = _native.contact_shadow(m, t, x, y, scale, grading, limit, progress)
    return Shadow(arr, left, top)


def make(input: Union[str, "os.PathLike[str]"], output: Union[str, "os.PathLike[str]"], *,
         progress: Progress = None, **options) -> dict:
    """Makes one finished picture from the input file into the output file, as ``koshadow make`` does.

    The options are a manifest's keys, under the same names and with the
    same values: type, x, y, scale, softness, harden, engine, floorLimit,
    color, opacity, mask, key, tolerance, blur (a radius, "XxY" or
    [across, down]), spread, choke, angle, distance, inner, shadows,
    contact, preset, dither, long_shadow, lights, tilt, background (a
    colour or a picture file), fit, blend, linear, reflection, tint,
    keep_shadow, keep_threshold, keep_reach, keep_depth, format, quality,
    lossless, compression, filter. Left out, each is the tool's default (the
    round blur). A missing output folder is made. The output's format is the
    format option's, else its name's;
    it is written through a temporary beside it and a rename, its ICC
    profile, resolution and 16-bit depth kept where the format holds them.

    Returns the record: params, placement, canvas, image, shadow (the
    rectangles), format, channels, depth and notes. Raises ValueError for
    options out of range, Error when the picture cannot be made or written.
    The GIL is released while the picture is made.

    progress(done, total) is called as the item is read, shadowed and
    written, as for shadow(); returning a false value other than None, or
    Ctrl-C, stops it and raises Cancelled, and an exception the callback
    raises comes out of make(). A stopped or failed item leaves the output
    as it was, no temporary, and no folder that make() made.
    """
    src, dst = os.fspath(input), os.fspath(output)
    if not isinstance(src, str) or not isinstance(dst, str):
        raise TypeError("input and output must be str paths")
    try:
        text = json.dumps(options)
    except (TypeError, ValueError) as e:
        raise TypeError(f"the options must be numbers, strings, booleans and lists of them: {e}") from None
    _progress(progress)
    folder = os.path.dirname(dst)
    made = _missing_folders(folder)
    if made:
        os.makedirs(folder, exist_ok=True)  # as the tool makes a missing output folder
    try:
        rec = json.loads(_native.make_item(src, dst, text, progress=progress))
        if "error" in rec:
            raise Error(f"{src}: {rec['error']}")
    except BaseException:
        for path in made:  # the deepest first; a folder something else has filled stays
            try:
                os.rmdir(path)
            except OSError:
                break
        raise
    return rec


def _missing_folders(folder: str) -> list:
    """The folders of this path that do not exist yet, the deepest first."""
    missing = []
    while folder and not os.path.isdir(folder):
        missing.append(folder)
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    return missing

