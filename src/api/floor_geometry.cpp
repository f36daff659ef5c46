// The floor geometry exports: where a floor shadow will lie, before it is
// made.
#include <cstdint>

#include "api/floor_placement.h"
#include "core/int_math.h"
#include "floor/floor_bounds.h"
#include "floor/floor_model.h"
#include "koshadow.h"

namespace ko {

int32_t FloorPlacement(const SHADOWPARAM& p, int32_t x, int32_t y, int32_t w, int32_t h, int32_t nFloorLimit,
                       SHADOWPOS* pPos, int32_t softnessY) {
    RECT rc;
    if (!FloorShadowRect(&p, w, h, &rc, nFloorLimit)) return 0;
    const int64_t dw = EdgeSpan(rc.left, rc.right), dh = EdgeSpan(rc.top, rc.bottom);
    const int64_t s = p.nSoftness, sy = softnessY < 0 ? s : softnessY;
    const int64_t left = p.nType == ST_FLOOR ? int64_t{x} - s : int64_t{x} + w - dw - s;
    const int64_t top = int64_t{y} + h - dh - sy;
    const int64_t width = dw + 2 * s, height = dh + 2 * sy;
    if (!FitsInt32(left) || !FitsInt32(top) || !FitsInt32(width) || !FitsInt32(height)) return 0;
    *pPos = SHADOWPOS{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(width),
                      static_cast<int32_t>(height)};
    return 1;
}

namespace {

// The placement koCreateFloorShadow delivers for hMask. 0 when a pointer is
// null, the record is not a floor record the model covers, a buffer query
// fails or a field of the result would not fit an int32.
int32_t FloorResult(const SHADOWPARAM* pParam, HKOBUF hMask, SHADOWPOS* pPos, int32_t nFloorLimit) {
    if (!pParam || !pPos) return 0;
    if (pParam->nType != ST_FLOOR && pParam->nType != ST_FLOOR_MIRROR) return 0;
    if (!FloorRecordModelled(*pParam, nFloorLimit)) return 0;
    BUFINFO info;
    if (!buf32GetInfo(hMask, &info)) return 0;
    int32_t w = 0, h = 0, x = 0, y = 0;
    if (!koGetRealBufWHOffset(hMask, &w, &h, &x, &y)) return 0;
    return FloorPlacement(*pParam, x, y, w, h, nFloorLimit, pPos);
}

}  // namespace
}  // namespace ko

extern "C" {

KOSHADOW_API int32_t KOSHADOW_CALL GetFloorShadowRect(const SHADOWPARAM* pParam, int32_t nWidth,
                                                      int32_t nHeight, RECT* pRect, int32_t nFloorLimit) {
    return ko::FloorShadowRect(pParam, nWidth, nHeight, pRect, nFloorLimit);
}

KOSHADOW_API int32_t KOSHADOW_CALL koGetFloorShadowResult(const SHADOWPARAM* pParam, HKOBUF hMask,
                                                          SHADOWPOS* pPos, int32_t nFloorLimit) {
    return ko::FloorResult(pParam, hMask, pPos, nFloorLimit);
}

KOSHADOW_API int32_t KOSHADOW_CALL koGetFloorShadowResultRect(const SHADOWPARAM* pParam, HKOBUF hMask,
                                                              RECT* pRect, int32_t nFloorLimit) {
    if (!pRect) return 0;
    SHADOWPOS pos;
    if (!ko::FloorResult(pParam, hMask, &pos, nFloorLimit)) return 0;
    const int64_t right = int64_t{pos.nLeft} + pos.nWidth, bottom = int64_t{pos.nTop} + pos.nHeight;
    if (!ko::FitsInt32(right) || !ko::FitsInt32(bottom)) return 0;
    *pRect = RECT{pos.nLeft, pos.nTop, static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
    return 1;
}

}  // extern "C"
