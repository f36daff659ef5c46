// koCreateFloorShadow: floor shadows with the host's floor limit.
#include "shadow/floor_shadow.h"
#include "api/param_check.h"
#include "koshadow.h"
#include "services/error_sites.h"

using namespace ko;

extern "C" KOSHADOW_API int32_t KOSHADOW_CALL koCreateFloorShadow(HKOBUF hSrc, const SHADOWPARAM* pParam,
                                                                  HKOBUF* phResult, SHADOWPOS* pPos,
                                                                  int32_t bHarden, int32_t bSoftBlur,
                                                                  int32_t nFloorLimit,
                                                                  const PROGRESSINFO* pProgress) {
    if (!hSrc || !phResult || !pPos) return 0;
    BUFINFO src;
    if (!buf32GetInfo(hSrc, &src)) return 0;
    // The floor model needs a positive floor limit; this entry reports no
    // parameter failure of its own.
    if (nFloorLimit < KO_FLOOR_LIMIT_MIN || !ValidateFloorParam(pParam, nFloorLimit)) return 0;
    // The road renders only the two floor types: any other fails at the
    // projection (site 10) after everything it made is freed.
    return CreateFloorShadowMask(
        hSrc, *pParam, phResult, pPos, bHarden, bSoftBlur, nFloorLimit, pProgress,
        FloorRoadSites{site::kFloorShadowRect, site::kFloorShadowBuffer, site::kFloorShadowProject},
        site::kFloorShadowBuilder);
}
