// koCreateShadow: any of the seven shadow types, with a floor limit of 100.
#include "api/param_check.h"
#include "koshadow.h"
#include "services/error_service.h"
#include "shadow/floor_shadow.h"
#include "shadow/offset_shadow.h"

namespace ko {
namespace {

// Checks a shadow request and picks its road by type: the two floor types go to
// CreateFloorShadowMask with this fixed limit, the rest to CreateOffsetShadow. Both roads get the
// same result, position and progress pointers, and their return value is passed on unchanged.
constexpr int32_t kFloorLimit = KO_FLOOR_LIMIT;

// Returns 0 so that a caller can report and fail in one statement.
int32_t Fail(int32_t code, int32_t site) {
    ReportError(code, kGroupExport, site);
    return 0;
}

}  // namespace
}  // namespace ko

using namespace ko;

extern "C" KOSHADOW_API int32_t KOSHADOW_CALL koCreateShadow(HKOBUF hSrc, const SHADOWPARAM* pParam,
                                                             HKOBUF* phResult, SHADOWPOS* pPos,
                                                             int32_t bHarden, int32_t bSoftBlur,
                                                             const PROGRESSINFO* pProgress) {
    if (!hSrc || !phResult || !pPos) return 0;
    BUFINFO src;
    // A source whose info can't be read ends the call before the parameters are checked, with no
    // report made here.
    if (!buf32GetInfo(hSrc, &src)) return 0;
    // Must come before the type test, which dereferences pParam.
    if (!ValidateShadowParam(pParam)) return Fail(ERR_PARAM, site::kShadowParam);
    if (pParam->nType == ST_FLOOR || pParam->nType == ST_FLOOR_MIRROR)
        return CreateFloorShadowMask(
            hSrc, *pParam, phResult, pPos, bHarden, bSoftBlur, kFloorLimit, pProgress,
            FloorRoadSites{site::kShadowFloorRect, site::kShadowFloorBuffer, site::kShadowFloorProject},
            site::kShadowBuilder);
    return CreateOffsetShadow(hSrc, src, *pParam, phResult, pPos, bHarden, bSoftBlur, pProgress);
}
