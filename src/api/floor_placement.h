// Where a floor shadow lies, from the bounds of the object it is made of.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// The placement koCreateFloorShadow delivers for a floor record p whose
// object's content is the w x h rectangle at (x, y) of the source. Returns
// 0 and writes nothing when the record cannot be modelled with nFloorLimit
// or a field does not fit an int32.
// softnessY, when not negative, pads the rows above and below instead of
// p.nSoftness.
int32_t FloorPlacement(const SHADOWPARAM& p, int32_t x, int32_t y, int32_t w, int32_t h, int32_t nFloorLimit,
                       SHADOWPOS* pPos, int32_t softnessY = -1);

}  // namespace ko
