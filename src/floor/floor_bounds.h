// The floor bounds search: where the floor shadow of a silhouette lies.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// GetFloorShadowRect for the full size of the buffer hMask. Returns 0 and
// leaves *pRect alone when the buffer's description cannot be read or the
// record cannot be modelled; otherwise the result of GetFloorShadowRect.
int32_t GetBufferFloorRect(const SHADOWPARAM* pParam, HKOBUF hMask, RECT* pRect, int32_t nFloorLimit);

}  // namespace ko
