// The floor bounds search: where the floor shadow of a silhouette lies.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// The inclusive rectangle of the frame points whose image falls inside an
// nWidth x nHeight silhouette (what the export GetFloorShadowRect gives).
// Returns 1 and fills *pRect, or returns 0 and writes nothing for a null
// pointer, a record the model does not cover (FloorRecordModelled) or a
// width whose candidate columns (four widths) do not fit an int32.
int32_t FloorShadowRect(const SHADOWPARAM* pParam, int32_t nWidth, int32_t nHeight, RECT* pRect,
                        int32_t nFloorLimit);

// The same rectangle from the reference scan that maps every candidate point
// one by one; the reference that FloorShadowRect is tested against.
int32_t FloorShadowRectReference(const SHADOWPARAM* pParam, int32_t nWidth, int32_t nHeight, RECT* pRect,
                                 int32_t nFloorLimit);

// GetFloorShadowRect for the full size of the buffer hMask. Returns 0 and
// leaves *pRect alone when the buffer's description cannot be read or the
// record cannot be modelled; otherwise the result of GetFloorShadowRect.
int32_t GetBufferFloorRect(const SHADOWPARAM* pParam, HKOBUF hMask, RECT* pRect, int32_t nFloorLimit);

}  // namespace ko
