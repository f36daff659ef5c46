// The pyramid blur engine: block reduction, then Gaussian reconstruction.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// Softens the 8-bit mask src into dst (same size, every row written on
// success) by `softness` (0 or more), at the active vector level. Returns 1
// on success, 0 on failure or cancel.
int32_t PyramidBlur(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress);

// Whether PyramidBlur on this thread reach the rows of
// gap-free buffers at their addresses (the default) or through the buffer
// service one row at a time, as the reference does. Returns the setting in
// effect before.
bool PyramidUseRowAddresses(bool use);

}  // namespace ko
