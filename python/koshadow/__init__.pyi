import enum
import os
from typing import Any, Callable, Dict, Mapping, NamedTuple, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt
from PIL import Image

__version__: str

class ShadowType(enum.IntEnum):
    RIGHT_DOWN = 0
    LEFT_DOWN = 1
    RIGHT_UP = 2
    LEFT_UP = 3
    CENTER = 4
    FLOOR = 5
    FLOOR_MIRROR = 6

class Engine(str, enum.Enum):
    def __new__(cls, value: object) -> Engine: ...
    SOFT = "soft"
    PYRAMID = "pyramid"

class Error(Exception):
    code: int
    group: int
    site: int
    def __init__(self, message: str, code: int = ..., group: int = ..., site: int = ...) -> None: ...

class Cancelled(Error): ...
class OutOfMemory(Error, MemoryError): ...

class Placement(NamedTuple):
    left: int
    top: int
    width: int
    height: int

class FloorRect(NamedTuple):
    left: int
    top: int
    right: int
    bottom: int

class Shadow(NamedTuple):
    mask: npt.NDArray[np.uint8]
    left: int
    top: int
    @property
    def placement(self) -> Placement: ...

class Stack(NamedTuple):
    image: npt.NDArray[np.uint8]
    left: int
    top: int
    @property
    def placement(self) -> Placement: ...

_TypeName = Union[str, int, ShadowType]
Progress = Optional[Callable[[int, int], object]]
_Mask = npt.ArrayLike

def shadow(mask: _Mask, type: _TypeName = ..., x: int = ..., y: int = ..., scale: float = ...,
           softness: Union[float, Tuple[float, float]] = ...,
           harden: bool = ..., engine: Union[str, Engine] = ..., floor_limit: int = ...,
           progress: Progress = ...) -> Shadow: ...
def predict(width: int, height: int, type: _TypeName = ..., x: int = ..., y: int = ..., scale: float = ...,
            softness: Union[float, Tuple[float, float]] = ..., floor_limit: int = ...) -> Placement: ...
def floor_rect(width: int, height: int, type: _TypeName = ..., x: int = ..., y: int = ..., scale: float = ...,
               softness: float = ..., floor_limit: int = ...) -> FloorRect: ...
def floor_placement(mask: _Mask, type: _TypeName = ..., x: int = ..., y: int = ..., scale: float = ...,
                    softness: float = ..., floor_limit: int = ...) -> Placement: ...
def bounds(mask: _Mask) -> Placement: ...
def set_thread_count(count: int) -> int: ...
@overload
def apply(image: Union[Image.Image, str, os.PathLike[str]], type: _TypeName = ..., x: int = ..., y: int = ..., scale: float = ...,
          softness: Optional[float] = ..., harden: bool = ..., engine: Optional[Union[str, Engine]] = ...,
          floor_limit: int = ..., color: Union[str, Sequence[int]] = ..., opacity: float = ..., mask: str = ..., progress: Progress = ...,
          key: Union[str, Sequence[int]] = ..., tolerance: int = ...,
          contact: Optional[Tuple[float, float]] = ..., background: Optional[Union[str, os.PathLike[str], Sequence[int]]] = ...,
          fit: str = ..., blend: str = ..., linear: bool = ..., tint: bool = ..., keep_shadow: bool = ...,
          keep_threshold: int = ..., keep_reach: int = ..., keep_depth: int = ...) -> Image.Image: ...
@overload
def apply(image: npt.NDArray[Any], type: _TypeName = ..., x: int = ..., y: int = ..., scale: float = ...,
          softness: Optional[float] = ..., harden: bool = ..., engine: Optional[Union[str, Engine]] = ...,
          floor_limit: int = ..., color: Union[str, Sequence[int]] = ..., opacity: float = ..., mask: str = ...,
          progress: Progress = ..., key: Union[str, Sequence[int]] = ...,
          tolerance: int = ..., contact: Optional[Tuple[float, float]] = ...,
          background: Optional[Union[str, os.PathLike[str], Sequence[int]]] = ..., fit: str = ..., blend: str = ...,
          linear: bool = ..., tint: bool = ..., keep_shadow: bool = ..., keep_threshold: int = ...,
          keep_reach: int = ..., keep_depth: int = ...) -> npt.NDArray[Any]: ...
@overload
def style_shadow(mask: _Mask, x: int = ..., y: int = ..., angle: Optional[float] = ..., distance: Optional[float] = ...,
                 blur: Union[float, Tuple[float, float]] = ..., spread: float = ..., opacity: float = ..., inner: bool = ..., relative: bool = ...,
                 dither: bool = ..., progress: Progress = ..., color: None = ...) -> Shadow: ...
@overload
def style_shadow(mask: Union[Image.Image, str, os.PathLike[str], npt.ArrayLike], x: int = ..., y: int = ...,
                 angle: Optional[float] = ..., distance: Optional[float] = ...,
                 blur: Union[float, Tuple[float, float]] = ..., spread: float = ..., opacity: float = ..., inner: bool = ..., relative: bool = ...,
                 dither: bool = ..., progress: Progress = ..., *, color: Union[str, Sequence[int]]) -> Stack: ...
def style_stack(image_or_mask: Union[Image.Image, str, os.PathLike[str], npt.ArrayLike],
                shadows: Union[str, Sequence[Union[str, Mapping[str, Any]]]],
                dither: bool = ..., progress: Progress = ...) -> Stack: ...
def long_shadow(mask: _Mask, angle: float = ..., length: float = ..., end_opacity: float = ..., blur: float = ...,
                progress: Progress = ..., line_blur: float = ...) -> Shadow: ...
def light_shadow(mask: _Mask, lights: Sequence[Union[Tuple[int, ...], Dict[str, int]]] = ..., tilt: float = ...,
                 far_opacity: float = ..., dither: bool = ..., progress: Progress = ...) -> Shadow: ...
def reflection(image: npt.ArrayLike, opacity: float = ..., length: float = ..., blur: float = ...) -> Stack: ...
def kept_shadow(image: npt.ArrayLike, key: Union[str, Sequence[int]] = ..., tolerance: int = ..., depth: int = ...,
                threshold: int = ..., reach: int = ...) -> Shadow: ...
def contact_shadow(mask: _Mask, type: _TypeName = ..., x: int = ..., y: int = ..., near_blur: float = ...,
                   far_blur: float = ..., near_opacity: float = ..., far_opacity: float = ..., falloff: float = ...,
                   relative: bool = ..., dither: bool = ..., floor_limit: int = ..., scale: float = ...,
                   progress: Progress = ...) -> Shadow: ...
def make(input: Union[str, os.PathLike[str]], output: Union[str, os.PathLike[str]], *, progress: Progress = ...,
         **options: Any) -> Dict[str, Any]: ...
