// koCreateShadowXY, koCreateShadowTaking and koPredictShadowXY: the creation
// entries' shadows and placements with the softness across and down of their
// own, the source read or taken.
#include "api/floor_placement.h"
#include "api/param_check.h"
#include "core/int_math.h"
#include "koshadow_style.h"
#include "services/error_service.h"
#include "shadow/floor_shadow.h"
#include "shadow/offset_shadow.h"

#include <utility>

namespace ko {
namespace {

bool SoftnessOk(const SOFTNESSXY& s) {
    return s.cbSize >= int32_t(sizeof(SOFTNESSXY)) && s.nFlags == 0 && s.nSoftnessX >= KO_SOFTNESS_MIN &&
           s.nSoftnessX <= KO_SOFTNESS_MAX && s.nSoftnessY >= KO_SOFTNESS_MIN &&
           s.nSoftnessY <= KO_SOFTNESS_MAX;
}

bool IsFloor(const SHADOWPARAM& p) {
    return p.nType == ST_FLOOR || p.nType == ST_FLOOR_MIRROR;
}

// The record with the softness across in its nSoftness, where the builder
// and the placement read it.
SHADOWPARAM Across(const SHADOWPARAM& p, const SOFTNESSXY& s) {
    SHADOWPARAM q = p;
    q.nSoftness = s.nSoftnessX;
    return q;
}

// koCreateShadowXY's work; with `taken` (hSrc's owner) the source is freed
// as soon as it has been read.
int32_t CreateXY(HKOBUF hSrc, const SHADOWPARAM* pParam, const SOFTNESSXY* pSoftness, HKOBUF* phResult,
                 SHADOWPOS* pPos, int32_t bHarden, int32_t bSoftBlur, int32_t nFloorLimit,
                 const PROGRESSINFO* pProgress, OwnedBuffer* taken) {
    if (!hSrc || !pParam || !pSoftness || !phResult || !pPos) return 0;
    BUFINFO src;
    if (!buf32GetInfo(hSrc, &src)) return 0;
    if (!SoftnessOk(*pSoftness)) {
        ReportError(ERR_PARAM, kGroupExport, site::kShadowXYSoftness);
        return 0;
    }
    const SHADOWPARAM p = Across(*pParam, *pSoftness);
    const int32_t down = pSoftness->nSoftnessY;
    if (IsFloor(p)) {
        if (nFloorLimit < KO_FLOOR_LIMIT_MIN || !ValidateFloorParam(&p, nFloorLimit)) return 0;
        return CreateFloorShadowMask(
            hSrc, p, phResult, pPos, bHarden, bSoftBlur, nFloorLimit, pProgress,
            FloorRoadSites{site::kFloorShadowRect, site::kFloorShadowBuffer, site::kFloorShadowProject},
            site::kFloorShadowBuilder, down, taken);
    }
    if (!ValidateShadowParam(&p)) {
        ReportError(ERR_PARAM, kGroupExport, site::kShadowParam);
        return 0;
    }
    return CreateOffsetShadow(hSrc, src, p, phResult, pPos, bHarden, bSoftBlur, pProgress, down, taken);
}

}  // namespace
}  // namespace ko

using namespace ko;

extern "C" {

KOSHADOW_API int32_t KOSHADOW_CALL koCreateShadowXY(HKOBUF hSrc, const SHADOWPARAM* pParam,
                                                    const SOFTNESSXY* pSoftness, HKOBUF* phResult,
                                                    SHADOWPOS* pPos, int32_t bHarden, int32_t bSoftBlur,
                                                    int32_t nFloorLimit, const PROGRESSINFO* pProgress) {
    return CreateXY(hSrc, pParam, pSoftness, phResult, pPos, bHarden, bSoftBlur, nFloorLimit, pProgress,
                    nullptr);
}

KOSHADOW_API int32_t KOSHADOW_CALL koCreateShadowTaking(HKOBUF* phSrc, const SHADOWPARAM* pParam,
                                                        const SOFTNESSXY* pSoftness, HKOBUF* phResult,
                                                        SHADOWPOS* pPos, int32_t bHarden, int32_t bSoftBlur,
                                                        int32_t nFloorLimit, const PROGRESSINFO* pProgress) {
    // A source that is not a buffer, or that is also the result's, stays
    // the caller's; any other is the call's from here on.
    BUFINFO info;
    if (!phSrc || !buf32GetInfo(*phSrc, &info) || (phResult && *phResult == *phSrc)) return 0;
    struct Taken {
        OwnedBuffer buffer;
        ~Taken() { buffer.GiveBack(); }  // on the paths that did not give it back
    } taken{OwnedBuffer(std::exchange(*phSrc, 0))};
    const HKOBUF hSrc = taken.buffer.get();
    return CreateXY(hSrc, pParam, pSoftness, phResult, pPos, bHarden, bSoftBlur, nFloorLimit, pProgress,
                    &taken.buffer);
}

KOSHADOW_API int32_t KOSHADOW_CALL koPredictShadowXY(const SHADOWPARAM* pParam, const SOFTNESSXY* pSoftness,
                                                     int32_t nWidth, int32_t nHeight, int32_t nFloorLimit,
                                                     SHADOWPOS* pPos) {
    if (!pParam || !pSoftness || !pPos || nWidth < 1 || nHeight < 1 || !SoftnessOk(*pSoftness)) return 0;
    const SHADOWPARAM p = Across(*pParam, *pSoftness);
    const int32_t down = pSoftness->nSoftnessY;
    if (IsFloor(p)) {
        if (nFloorLimit < KO_FLOOR_LIMIT_MIN || !ValidateFloorParam(&p, nFloorLimit)) return 0;
        return FloorPlacement(p, 0, 0, nWidth, nHeight, nFloorLimit, pPos, down);
    }
    if (!ValidateShadowParam(&p)) return 0;
    OffsetPlacement place;
    if (!PlaceOffsetShadow(p, nWidth, nHeight, &place, down)) return 0;
    // The builder pads the silhouette by the softness across and down.
    const int64_t w = place.scaledWidth + 2 * int64_t{p.nSoftness};
    const int64_t h = place.scaledHeight + 2 * int64_t{down};
    if (!FitsInt32(w) || !FitsInt32(h)) return 0;
    *pPos = SHADOWPOS{static_cast<int32_t>(place.left), static_cast<int32_t>(place.top),
                      static_cast<int32_t>(w), static_cast<int32_t>(h)};
    return 1;
}

}  // extern "C"
