// koKeptShadow: the shadow a photographed object cast on its backdrop.
#include "api/style_source.h"
#include "services/error_sites.h"
#include "shadow/deliver.h"
#include "style/kept_shadow.h"

using namespace ko;

// Null arguments and failed buffer queries return 0 unreported; later failures go through
// StyleFail, which reports and also returns 0. Nothing is handed to phResult or pPos until the
// measuring has succeeded.
extern "C" KOSHADOW_API int32_t KOSHADOW_CALL koKeptShadow(HKOBUF hPhoto, HKOBUF hObject,
                                                           const KEPTSHADOW* pKept, HKOBUF* phResult,
                                                           SHADOWPOS* pPos, const PROGRESSINFO* pProgress) {
    if (!hPhoto || !hObject || !pKept || !phResult || !pPos) return 0;
    BUFINFO photo, object;
    if (!buf32GetInfo(hPhoto, &photo) || !buf32GetInfo(hObject, &object)) return 0;
    // Photo and object must be equal in size because MeasureKeptShadow gets one width and height
    // for both.
    if ((photo.nBitCount != 24 && photo.nBitCount != 32) || object.nBitCount != 8 ||
        photo.nWidth != object.nWidth || photo.nHeight != object.nHeight || !KeptShadowRecordOk(*pKept))
        return StyleFail(ERR_PARAM, site::kKeptShadowParam);
    OwnedBuffer result;
    if (!buf32Alloc(result.Out(), 8, photo.nWidth, photo.nHeight, 0, nullptr))
        return StyleFail(ERR_FAIL, site::kKeptShadowWork);
    {
        // The block ends all three locks before Deliver hands the result on, and early returns
        // inside it release them too.
        BufferLock p(hPhoto, BUF32_LOCK_READ), c(hObject, BUF32_LOCK_READ),
            out(result.get(), BUF32_LOCK_WRITE);
        if (!p.ok() || !c.ok() || !out.ok()) return StyleFail(ERR_FAIL, site::kKeptShadowWork);
        StyleProgress progress{pProgress, 0, kKeptShadowUnits};
        if (!MeasureKeptShadow(p.bits(), photo.nBytesPerPixel, c.bits(), photo.nWidth, photo.nHeight, *pKept,
                               out.bits(), &progress))
            return StyleFail(ERR_FAIL, site::kKeptShadowWork);
    }
    // The result has the photo's own size, so its position is 0, 0.
    Deliver(result, phResult);
    *pPos = SHADOWPOS{0, 0, photo.nWidth, photo.nHeight};
    return 1;
}
