#include "shadow/offset_shadow.h"

#include "core/int_math.h"
#include "services/buffer_service.h"
#include "services/error_service.h"
#include "shadow/deliver.h"
#include "shadow/mask_builder.h"

namespace ko {
namespace {

int32_t Fail(int32_t code, int32_t site) {
    ReportError(code, kGroupExport, site);
    return 0;
}

}  // namespace

bool PlaceOffsetShadow(const SHADOWPARAM& p, int32_t w, int32_t h, OffsetPlacement* out, int32_t softnessY) {
    int64_t w2 = int64_t{p.nScale} * w / 100, h2 = int64_t{p.nScale} * h / 100;
    if (w2 < 1) w2 = 1;
    if (h2 < 1) h2 = 1;
    if (p.nScale != 100 && p.nType == ST_CENTER) {
        // A centred halo keeps the silhouette's parity, so that its size
        // change splits evenly on both sides.
        if ((w2 - w) % 2 != 0) ++w2;
        if ((h2 - h) % 2 != 0) ++h2;
    }

    int64_t dx = p.nX, dy = p.nY;
    if (p.nType == ST_CENTER) dx = dy = 0;
    if (p.nType == ST_LEFT_DOWN || p.nType == ST_LEFT_UP) dx = -dx;
    if (p.nType == ST_RIGHT_UP || p.nType == ST_LEFT_UP) dy = -dy;
    int64_t left = dx - p.nSoftness, top = dy - (softnessY < 0 ? p.nSoftness : softnessY);
    if (p.nScale != 100) {
        left += (w - w2) / 2;  // truncated toward zero, as a half of a negative change too
        top += (h - h2) / 2;
    }
    // Offsets far out at the ends of the 32-bit range would give a placement
    // that wraps around; such a record cannot be placed.
    if (!FitsInt32(left) || !FitsInt32(top)) return false;
    *out = OffsetPlacement{w2, h2, left, top};
    return true;
}

// Types 0..4: the silhouette scaled to nScale percent, padded and softened,
// centred on the source and moved by the type's offsets.
int32_t CreateOffsetShadow(HKOBUF hSrc, const BUFINFO& src, const SHADOWPARAM& p, HKOBUF* phResult,
                           SHADOWPOS* pPos, int32_t bHarden, int32_t bSoftBlur, const PROGRESSINFO* pProgress,
                           int32_t softnessY, OwnedBuffer* taken) {
    // A taken source, given back when the call no longer reads it or at its
    // end.
    struct Dropped {
        OwnedBuffer buffer;
        ~Dropped() { buffer.GiveBack(); }
    } dropped{OwnedBuffer(taken ? taken->Release() : 0)};
    if (softnessY < 0) softnessY = p.nSoftness;
    OffsetPlacement place;
    if (!PlaceOffsetShadow(p, src.nWidth, src.nHeight, &place, softnessY))
        return Fail(ERR_PARAM, site::kShadowParam);
    const int64_t w2 = place.scaledWidth, h2 = place.scaledHeight, left = place.left, top = place.top;

    // At 100 percent the silhouette is the source itself: the builder only
    // reads it, so a copy would give the same bytes for the cost of a pass.
    OwnedBuffer work;
    if (p.nScale != 100) {
        if (!FitsInt32(w2) || !FitsInt32(h2)) return Fail(ERR_FAIL, site::kShadowResample);
        const int32_t wh[2] = {static_cast<int32_t>(w2), static_cast<int32_t>(h2)};
        if (!ko32BufferResampleEx(wh, hSrc, work.Out(), 0, 0, 1))
            return Fail(ERR_FAIL, site::kShadowResample);
        // The scaled silhouette is all the builder reads.
        dropped.buffer.GiveBack();
    }
    const HKOBUF silhouette = p.nScale == 100 ? hSrc : work.get();

    OwnedBuffer mask;
    if (!BuildShadowMaskXY(silhouette, p.nSoftness, softnessY, bHarden == 0, mask.Out(), pProgress, bSoftBlur,
                           !taken            ? nullptr
                           : p.nScale == 100 ? &dropped.buffer
                                             : &work))
        return Fail(ERR_FAIL, site::kShadowBuilder);
    work.Reset();
    BUFINFO info;
    if (!buf32GetInfo(mask.get(), &info)) return 0;

    *pPos = SHADOWPOS{static_cast<int32_t>(left), static_cast<int32_t>(top), info.nWidth, info.nHeight};
    Deliver(mask, phResult);
    return 1;
}

}  // namespace ko
