// koReflection: the object mirrored about its contact line, fading and
// softening with the distance.
#include "api/style_source.h"
#include "services/error_sites.h"
#include "shadow/deliver.h"
#include "style/reflection.h"

using namespace ko;

// Frames the reflection from the object's pixels, paints it into a new 32 bit buffer and delivers
// that. Each failure after the buffer query is reported with either the parameter site or the work
// site.
extern "C" KOSHADOW_API int32_t KOSHADOW_CALL koReflection(HKOBUF hObject, const REFLECTION* pReflection,
                                                           HKOBUF* phResult, SHADOWPOS* pPos,
                                                           const PROGRESSINFO* pProgress) {
    if (!hObject || !pReflection || !phResult || !pPos) return 0;
    BUFINFO info;
    if (!buf32GetInfo(hObject, &info)) return 0;
    if (info.nBitCount != 32 || !ReflectionRecordOk(*pReflection))
        return StyleFail(ERR_PARAM, site::kReflectionParam);
    // Locked this early because ReflectionFrameOf reads the pixels; the lock stays until the
    // painting is done.
    BufferLock src(hObject, BUF32_LOCK_READ);
    if (!src.ok()) return StyleFail(ERR_FAIL, site::kReflectionWork);
    ReflectionFrame frame;
    // A frame that cannot be laid out counts as a parameter error, not as failed work.
    if (!ReflectionFrameOf(*pReflection, src.bits(), info.nWidth, info.nHeight, &frame))
        return StyleFail(ERR_PARAM, site::kReflectionParam);
    OwnedBuffer result;
    if (!buf32Alloc(result.Out(), 32, frame.width, frame.rows, 0, nullptr))
        return StyleFail(ERR_FAIL, site::kReflectionWork);
    {
        BufferLock out(result.get(), BUF32_LOCK_WRITE);
        if (!out.ok()) return StyleFail(ERR_FAIL, site::kReflectionWork);
        StyleProgress progress{pProgress, 0, kReflectionUnits};
        if (!PaintReflection(src.bits(), info.nWidth, *pReflection, frame, out.bits(), &progress))
            return StyleFail(ERR_FAIL, site::kReflectionWork);
    }
    // The source is unlocked by hand since its lock, unlike that of the output, would last to the
    // end of the function.
    src.Unlock();
    Deliver(result, phResult);
    *pPos = SHADOWPOS{-frame.margin, frame.contact + 1, frame.width, frame.rows};
    return 1;
}
