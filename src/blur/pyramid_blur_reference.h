// The pyramid blur with every rebuilt pixel summed term by term from its
// definition: slow, and the measure of the fast engine.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// Same contract, results, reports and progress as PyramidBlur.
int32_t PyramidBlurReference(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress);
// Same contract as PyramidBlurXY.
int32_t PyramidBlurReferenceXY(HKOBUF src, HKOBUF dst, int32_t softnessX, int32_t softnessY,
                               const PROGRESSINFO* progress);

}  // namespace ko
