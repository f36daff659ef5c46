// The soft blur engine: box mean, spaced 7 x 7 Gaussian, box mean.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// Softens the 8-bit mask src into dst (same size, fully overwritten on
// success) by `softness` (1..150). Returns 1 on success, 0 on failure or
// cancel (reported, site 6 of group 999, after the inner reports).
int32_t SoftBlur(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress);

}  // namespace ko
