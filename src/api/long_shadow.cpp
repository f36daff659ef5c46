// koLongShadow and koLongShadowBlurred: the flat-design long shadow of a
// mask as a mask, sharp or blurred along its direction.
#include "api/style_source.h"
#include "services/error_sites.h"
#include "shadow/deliver.h"
#include "style/long_shadow.h"

using namespace ko;

namespace {

// The shared body of both entries. It takes the outcome of resolving the record as a flag, so that
// a failed buffer query returns 0 unreported before a bad record is reported.
int32_t MakeLongShadow(HKOBUF hSrc, bool resolved, const LongShadowSteps& steps, HKOBUF* phResult,
                       SHADOWPOS* pPos, const PROGRESSINFO* pProgress) {
    BUFINFO info;
    if (!buf32GetInfo(hSrc, &info)) return 0;
    LongShadowFrame frame;
    // The order matters: steps is only read by LongShadowFrameOf once resolved is known to be
    // true.
    if (info.nBitCount != 8 || !resolved || !LongShadowFrameOf(steps, info.nWidth, info.nHeight, &frame))
        return StyleFail(ERR_PARAM, site::kLongShadowParam);
    OwnedBuffer result;
    if (!buf32Alloc(result.Out(), 8, frame.width, frame.height, 0, nullptr))
        return StyleFail(ERR_FAIL, site::kLongShadowWork);
    {
        // Both locks end with the block, before the result is delivered.
        BufferLock src(hSrc, BUF32_LOCK_READ);
        BufferLock out(result.get(), BUF32_LOCK_WRITE);
        if (!src.ok() || !out.ok()) return StyleFail(ERR_FAIL, site::kLongShadowWork);
        StyleProgress progress{pProgress, 0, kLongShadowUnits};
        if (!PaintLongShadow(src.bits(), info.nWidth, info.nHeight, steps, frame, out.bits(), &progress))
            return StyleFail(ERR_FAIL, site::kLongShadowWork);
    }
    // The position is the frame's source offset negated: srcLeft 12 and srcTop 0 place the result
    // at -12, 0.
    Deliver(result, phResult);
    *pPos = SHADOWPOS{-frame.srcLeft, -frame.srcTop, frame.width, frame.height};
    return 1;
}

}  // namespace

extern "C" KOSHADOW_API int32_t KOSHADOW_CALL koLongShadow(HKOBUF hSrc, const LONGSHADOW* pShadow,
                                                           HKOBUF* phResult, SHADOWPOS* pPos,
                                                           const PROGRESSINFO* pProgress) {
    if (!hSrc || !pShadow || !phResult || !pPos) return 0;
    LongShadowSteps steps;
    // A failure is not acted on here but passed on, so that MakeLongShadow reports it with its own
    // site.
    const bool resolved = ResolveLongShadow(*pShadow, &steps);
    return MakeLongShadow(hSrc, resolved, steps, phResult, pPos, pProgress);
}

// Differs from koLongShadow only in the resolver. Both resolvers fill a LongShadowSteps, so a
// change to the frame or the painting affects both entries.
extern "C" KOSHADOW_API int32_t KOSHADOW_CALL koLongShadowBlurred(HKOBUF hSrc, const LONGSHADOWBLUR* pShadow,
                                                                  HKOBUF* phResult, SHADOWPOS* pPos,
                                                                  const PROGRESSINFO* pProgress) {
    if (!hSrc || !pShadow || !phResult || !pPos) return 0;
    LongShadowSteps steps;
    const bool resolved = ResolveLongShadowBlurred(*pShadow, &steps);
    return MakeLongShadow(hSrc, resolved, steps, phResult, pPos, pProgress);
}
