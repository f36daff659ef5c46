// koPredictShadow: where koCreateShadow lays the shadow of a record on a
// source of a given size, before a pixel is read.
#include "api/floor_placement.h"
#include "api/param_check.h"
#include "core/int_math.h"
#include "koshadow.h"
#include "shadow/offset_shadow.h"

namespace ko {
namespace {

int32_t Predict(const SHADOWPARAM* pParam, int32_t nWidth, int32_t nHeight, int32_t nFloorLimit,
                SHADOWPOS* pPos) {
    if (!pParam || !pPos || nWidth < 1 || nHeight < 1) return 0;
    const bool floor = pParam->nType == ST_FLOOR || pParam->nType == ST_FLOOR_MIRROR;
    if (floor) {
        if (nFloorLimit < KO_FLOOR_LIMIT_MIN || !ValidateFloorParam(pParam, nFloorLimit)) return 0;
        return FloorPlacement(*pParam, 0, 0, nWidth, nHeight, nFloorLimit, pPos);
    }
    if (!ValidateShadowParam(pParam)) return 0;
    OffsetPlacement place;
    if (!PlaceOffsetShadow(*pParam, nWidth, nHeight, &place)) return 0;
    // The builder pads the silhouette by the softness on every side.
    const int64_t w = place.scaledWidth + 2 * int64_t{pParam->nSoftness};
    const int64_t h = place.scaledHeight + 2 * int64_t{pParam->nSoftness};
    if (!FitsInt32(w) || !FitsInt32(h)) return 0;
    *pPos = SHADOWPOS{static_cast<int32_t>(place.left), static_cast<int32_t>(place.top),
                      static_cast<int32_t>(w), static_cast<int32_t>(h)};
    return 1;
}

}  // namespace
}  // namespace ko

extern "C" {

KOSHADOW_API int32_t KOSHADOW_CALL koPredictShadow(const SHADOWPARAM* pParam, int32_t nWidth, int32_t nHeight,
                                                   int32_t nFloorLimit, SHADOWPOS* pPos) {
    return ko::Predict(pParam, nWidth, nHeight, nFloorLimit, pPos);
}

}  // extern "C"
