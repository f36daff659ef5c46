// koLightShadow: the shadow stated lights cast on the floor.
#include "api/style_source.h"
#include "services/error_sites.h"
#include "style/light_shadow.h"

using namespace ko;

// Measures the content, builds the shadow as a Plane, then packs it into an 8 bit buffer. The
// caller's handle and pPos change only once that buffer exists.
extern "C" KOSHADOW_API int32_t KOSHADOW_CALL koLightShadow(HKOBUF hSrc, const LIGHTSHADOW* pLights,
                                                            HKOBUF* phResult, SHADOWPOS* pPos,
                                                            const PROGRESSINFO* pProgress) {
    if (!hSrc || !pLights || !phResult || !pPos) return 0;
    BUFINFO info;
    if (!buf32GetInfo(hSrc, &info)) return 0;
    if (info.nBitCount != 8 || !LightShadowRecordOk(*pLights))
        return StyleFail(ERR_PARAM, site::kLightShadowParam);
    int32_t cw = 0, ch = 0, cl = 0, ct = 0;
    if (!koGetRealBufWHOffset(hSrc, &cw, &ch, &cl, &ct)) return StyleFail(ERR_FAIL, site::kLightShadowWork);
    // Content takes inclusive edges, hence the - 1: an offset of 10 and a width of 5 give 10 to
    // 14.
    const Content content{cl, ct, cl + cw - 1, ct + ch - 1};
    Plane plane;
    int64_t left = 0, top = 0;
    {
        BufferLock src(hSrc, BUF32_LOCK_READ);
        if (!src.ok()) return StyleFail(ERR_FAIL, site::kLightShadowWork);
        // The work grows with the number of lights, so the progress total does too.
        StyleProgress progress{pProgress, 0, kLightUnits * pLights->nCount};
        if (!MakeLightShadow(src.bits(), info.nWidth, info.nHeight, content, *pLights, &progress, &plane,
                             &left, &top))
            return StyleFail(ERR_FAIL, site::kLightShadowWork);
    }
    // The position is 64 bit until here; the test must precede the int32 casts below.
    if (left < INT32_MIN || top < INT32_MIN || left > INT32_MAX || top > INT32_MAX)
        return StyleFail(ERR_PARAM, site::kLightShadowParam);
    HKOBUF result = 0;
    if (!DeliverPlane(plane, (pLights->nFlags & KSF_DITHER) != 0, &result))
        return StyleFail(ERR_FAIL, site::kLightShadowWork);
    // A nonzero *phResult is freed as an old result, so callers must set it to 0 or to a buffer
    // they give up.
    if (*phResult) buf32Free(*phResult);
    *phResult = result;
    *pPos = SHADOWPOS{int32_t(left), int32_t(top), plane.width, plane.height};
    return 1;
}
