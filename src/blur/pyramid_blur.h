// The pyramid blur engine: block reduction, then Gaussian reconstruction.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// Softens the 8-bit mask src into dst (same size, every row written on
// success) by `softness` (0 or more), at the active vector level. Returns 1
// on success, 0 on failure or cancel.
int32_t PyramidBlur(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress);

// The same with softnessX across and softnessY down: blocks as wide as the
// block size of the scale across and as high as that of the scale down, and
// weights 128 e^(-2 (dx^2 / fx^2 + dy^2 / fy^2)) over the same 5 x 5 reduced
// pixels. Equal softnesses (and any two of one scale) give PyramidBlur's
// bytes. A softness of 0 one way (the other not 0) leaves that way
// unsoftened: each row (softness 0 down) or each column (0 across) is
// blurred by itself, every row or column rebuilt and none in between. Like
// the square blur it is not symmetric under transposing: an even width and
// an even height end differently.
int32_t PyramidBlurXY(HKOBUF src, HKOBUF dst, int32_t softnessX, int32_t softnessY,
                      const PROGRESSINFO* progress);

// Whether PyramidBlur on this thread reach the rows of
// gap-free buffers at their addresses (the default) or through the buffer
// service one row at a time, as the reference does. Returns the setting in
// effect before.
bool PyramidUseRowAddresses(bool use);

}  // namespace ko
