// koStyleShadow and koStyleStack: one shadow of a mask as a mask, and a list
// of them with the object on one canvas.
#include <algorithm>
#include <limits>
#include <optional>

#include "api/style_source.h"
#include "services/error_sites.h"
#include "shadow/deliver.h"
#include "style/shadow_layer.h"
#include "style/shadow_stack.h"

namespace ko {
namespace {

bool FitsInt32(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

// A progress record covering the share [from, to) of the host's range.
PROGRESSINFO Share(const PROGRESSINFO& p, int32_t from, int32_t to, int32_t of) {
    PROGRESSINFO s = p;
    // Multiplying before dividing makes neighbouring shares meet, since the end of one and the
    // start of the next are the same expression. A range of 20 to 80 with from 1, to 2 and of 3
    // gives 40 to 60.
    const int64_t span = int64_t{p.nEndPercent} - p.nStartPercent;
    s.nStartPercent = int32_t(p.nStartPercent + span * from / of);
    s.nEndPercent = int32_t(p.nStartPercent + span * to / of);
    return s;
}

}  // namespace
}  // namespace ko

using namespace ko;

// An outer shadow is first tried straight into the result buffer; inner shadows, and outer ones
// that road declines, are built as a ShadowLayer and packed afterwards. Both roads write phResult
// and pPos only at the end.
extern "C" KOSHADOW_API int32_t KOSHADOW_CALL koStyleShadow(HKOBUF hSrc, const STYLESHADOW* pStyle,
                                                            HKOBUF* phResult, SHADOWPOS* pPos,
                                                            const PROGRESSINFO* pProgress) {
    if (!hSrc || !pStyle || !phResult || !pPos) return 0;
    BUFINFO info;
    if (!buf32GetInfo(hSrc, &info)) return 0;
    ResolvedShadow r;
    // The diagonal is measured only for relative records. cbSize is tested before nFlags is read,
    // so a short record falls to 0.0.
    const double diagonal =
        (pStyle->cbSize >= int32_t(sizeof(STYLESHADOW)) && (pStyle->nFlags & KSF_RELATIVE))
            ? ContentDiagonal(hSrc)
            : 0.0;
    if (info.nBitCount != 8 || !ResolveShadow(*pStyle, diagonal, &r))
        return StyleFail(ERR_PARAM, site::kStyleShadowParam);
    ShadowLayer layer;
    {
        BufferLock src(hSrc, BUF32_LOCK_READ);
        if (!src.ok()) return StyleFail(ERR_FAIL, site::kStyleShadowWork);
        StyleProgress progress{pProgress, 0, kLayerUnits};
        if (!r.inner) {
            // The outer shadow goes straight into the result's rows.
            OwnedBuffer rows;
            // The lock cannot exist before the buffer does, so take creates it. Being declared
            // after rows, it is also destroyed first on an early return.
            std::optional<BufferLock> lock;
            int32_t rw = 0, rh = 0;
            // MakeOuterRows calls this with the size it needs and gets the rows to write to, or
            // null when the allocation fails. The size is kept in rw and rh for the SHADOWPOS.
            auto take = [&](int32_t w, int32_t h) -> uint8_t* {
                if (!buf32Alloc(rows.Out(), 8, w, h, 0, nullptr)) return nullptr;
                lock.emplace(rows.get(), BUF32_LOCK_WRITE);
                rw = w;
                rh = h;
                return lock->bits();
            };
            int64_t left = 0, top = 0;
            // Three outcomes: 0 is a failure, a positive value means the rows are done, and a
            // negative one falls through to MakeShadowLayer below.
            const int32_t got = MakeOuterRows(src.bits(), info.nWidth, info.nHeight, r, &progress,
                                              FnRef<uint8_t*(int32_t, int32_t)>(take), &left, &top);
            if (got == 0) return StyleFail(ERR_FAIL, site::kStyleShadowWork);
            if (got > 0) {
                // The rows must be unlocked before the buffer is handed over.
                lock.reset();
                if (!FitsInt32(left) || !FitsInt32(top)) return StyleFail(ERR_PARAM, site::kStyleShadowParam);
                Deliver(rows, phResult);
                *pPos = SHADOWPOS{int32_t(left), int32_t(top), rw, rh};
                return 1;
            }
        }
        if (!MakeShadowLayer(src.bits(), info.nWidth, info.nHeight, r, &progress, &layer))
            return StyleFail(ERR_FAIL, site::kStyleShadowWork);
    }
    if (!FitsInt32(layer.left) || !FitsInt32(layer.top)) return StyleFail(ERR_PARAM, site::kStyleShadowParam);
    HKOBUF result = 0;
    // DeliverPlane fills a fresh handle, so the caller's old buffer survives if packing fails.
    if (!DeliverPlane(layer.plane, r.dither, &result)) return StyleFail(ERR_FAIL, site::kStyleShadowWork);
    if (*phResult) buf32Free(*phResult);
    *phResult = result;
    *pPos = SHADOWPOS{int32_t(layer.left), int32_t(layer.top), layer.plane.width, layer.plane.height};
    return 1;
}

// Resolves every record, builds all layers, sizes the canvas around them, then paints once.
// hObject may be null; if given, it must match the mask's size and have at least 24 bits per
// pixel.
extern "C" KOSHADOW_API int32_t KOSHADOW_CALL koStyleStack(HKOBUF hMask, HKOBUF hObject,
                                                           const STYLESHADOW* pShadows, int32_t nCount,
                                                           int32_t nFlags, HKOBUF* phResult, SHADOWPOS* pPos,
                                                           const PROGRESSINFO* pProgress) {
    if (!hMask || !pShadows || !phResult || !pPos) return 0;
    // object is zeroed because its nBytesPerPixel goes into the picture even without an object.
    BUFINFO info, object{};
    if (!buf32GetInfo(hMask, &info)) return 0;
    if (hObject && !buf32GetInfo(hObject, &object)) return 0;
    if (info.nBitCount != 8 || nCount < KS_MIN_STACK || nCount > KS_MAX_STACK ||
        (nFlags & ~KSF_DITHER) != 0 ||
        (hObject &&
         (object.nBitCount < 24 || object.nWidth != info.nWidth || object.nHeight != info.nHeight)))
        return StyleFail(ERR_PARAM, site::kStyleStackParam);
    // A first pass over the sizes, so that nFlags is read only from records that are large enough.
    // Records are stepped by sizeof(STYLESHADOW), whatever larger cbSize they state.
    bool relative = false;
    for (int32_t i = 0; i < nCount; ++i) {
        if (pShadows[i].cbSize < int32_t(sizeof(STYLESHADOW)))
            return StyleFail(ERR_PARAM, site::kStyleStackParam);
        relative = relative || (pShadows[i].nFlags & KSF_RELATIVE);
    }
    // One diagonal, measured once from the mask, serves all relative records.
    const double diagonal = relative ? ContentDiagonal(hMask) : 0.0;
    ResolvedShadow resolved[KS_MAX_STACK];
    for (int32_t i = 0; i < nCount; ++i)
        if (!ResolveShadow(pShadows[i], diagonal, &resolved[i]))
            return StyleFail(ERR_PARAM, site::kStyleStackParam);

    BufferLock mask(hMask, BUF32_LOCK_READ);
    if (!mask.ok()) return StyleFail(ERR_FAIL, site::kStyleStackWork);
    // Every layer is kept until the painting, because the canvas size is known only after the last
    // one.
    ShadowLayer layers[KS_MAX_STACK];
    // The canvas: the mask's own rectangle and every outer shadow's.
    int64_t left = 0, top = 0, right = info.nWidth, bottom = info.nHeight;
    const PROGRESSINFO none{};
    for (int32_t i = 0; i < nCount; ++i) {
        // Each shadow gets an equal part of the host's range: with four shadows over 0 to 100, the
        // second covers 25 to 50.
        const PROGRESSINFO share = Share(pProgress ? *pProgress : none, i, i + 1, nCount);
        StyleProgress progress{pProgress ? &share : nullptr, 0, kLayerUnits};
        if (!MakeShadowLayer(mask.bits(), info.nWidth, info.nHeight, resolved[i], &progress, &layers[i]))
            return StyleFail(ERR_FAIL, site::kStyleStackWork);
        // The bounds start as the mask's rectangle and can only grow. A mask 100 wide with a layer
        // at -10 that is 130 wide gives -10 to 120, a canvas of 130.
        left = std::min(left, layers[i].left);
        top = std::min(top, layers[i].top);
        right = std::max(right, layers[i].left + layers[i].plane.width);
        bottom = std::max(bottom, layers[i].top + layers[i].plane.height);
    }
    // The width limit is a quarter of INT32_MAX because a pixel takes four bytes, so the bytes of
    // a row still fit an int32. It also makes the casts to cw and ch below valid.
    if (!FitsInt32(left) || !FitsInt32(top) || right - left > INT32_MAX / 4 || bottom - top > INT32_MAX)
        return StyleFail(ERR_PARAM, site::kStyleStackParam);
    // Painting order: outer shadows last to first, the object, inner
    // shadows last to first.
    PaintLayer order[KS_MAX_STACK];
    int32_t n = 0;
    // Running backwards puts record 0 on top of its group. With records 0 and 2 outer and 1 inner,
    // the order is 2, 0, 1 and objectAt is 2.
    for (int32_t i = nCount - 1; i >= 0; --i)
        if (!resolved[i].inner) order[n++] = PaintLayer{&layers[i], uint32_t(pShadows[i].nColor)};
    // The number of outer shadows so far, which is the point in the order where the object is
    // painted.
    const int32_t objectAt = n;
    for (int32_t i = nCount - 1; i >= 0; --i)
        if (resolved[i].inner) order[n++] = PaintLayer{&layers[i], uint32_t(pShadows[i].nColor)};

    const int32_t cw = int32_t(right - left), ch = int32_t(bottom - top);
    OwnedBuffer canvas;
    if (!buf32Alloc(canvas.Out(), 32, cw, ch, 0, nullptr)) return StyleFail(ERR_FAIL, site::kStyleStackWork);
    BufferLock out(canvas.get(), BUF32_LOCK_WRITE);
    BufferLock colours(hObject, BUF32_LOCK_READ);
    // The colours lock is also constructed for a null hObject, so its state counts only when there
    // is an object.
    if (!out.ok() || (hObject && !colours.ok())) return StyleFail(ERR_FAIL, site::kStyleStackWork);
    const StackPicture picture{order,
                               n,
                               objectAt,
                               mask.bits(),
                               info.nWidth,
                               info.nHeight,
                               hObject ? colours.bits() : nullptr,
                               object.nBytesPerPixel,
                               (nFlags & KSF_DITHER) != 0};
    if (!PaintStack(picture, left, top, cw, ch, out.bits()))
        return StyleFail(ERR_FAIL, site::kStyleStackWork);
    // The canvas is unlocked before its handle is released to the caller, and the inputs before
    // the old result is freed, in case *phResult names one of them.
    out.Unlock();
    colours.Unlock();
    mask.Unlock();
    if (*phResult) buf32Free(*phResult);
    *phResult = canvas.Release();
    *pPos = SHADOWPOS{int32_t(left), int32_t(top), cw, ch};
    return 1;
}
