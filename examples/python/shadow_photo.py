"""A photograph with an alpha channel over its shadow, and a mask's shadow on its own.

    python3 examples/python/shadow_photo.py IN.png OUT.png
"""

import sys

import numpy as np
import numpy.typing as npt
from PIL import Image

import koshadow


def mask_shadow(width: int, height: int) -> koshadow.Shadow:
    mask: npt.NDArray[np.uint8] = np.zeros((height, width), np.uint8)
    mask[height // 4 : height - height // 4, width // 4 : width - width // 4] = 255
    return koshadow.shadow(mask, type="right-down", x=6, y=4, softness=3)


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    picture: Image.Image = koshadow.apply(Image.open(argv[1]), type=koshadow.ShadowType.FLOOR, x=25, y=5)
    picture.save(argv[2])
    s = mask_shadow(60, 40)
    placement: koshadow.Placement = s.placement
    stack = koshadow.style_stack(s.mask, ["4 4 8 #00000080", {"x": 0, "y": 2, "blur": 3}])
    print(f"koshadow {koshadow.__version__}: {argv[2]}; a 60 x 40 mask's shadow at {tuple(placement)},"
          f" a stack of two {stack.image.shape[1]} x {stack.image.shape[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
