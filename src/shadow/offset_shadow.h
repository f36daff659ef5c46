// Offset shadows, types 0..4 (drop shadows and the centred halo): the
// silhouette scaled, padded and softened, and placed by the type's offsets.
#pragma once

#include <cstdint>

#include "koshadow.h"
#include "services/buffer_service.h"

namespace ko {

// Where an offset shadow of a w x h source lies before the mask is made:
// the silhouette's scaled size (sw x sh) and the mask's top-left corner,
// which the softness pads on every side. false when a corner does not fit
// 32 bits.
struct OffsetPlacement {
    int64_t scaledWidth = 0, scaledHeight = 0;
    int64_t left = 0, top = 0;
};
// softnessY, when not negative, pads the rows above and below instead of
// p.nSoftness.
bool PlaceOffsetShadow(const SHADOWPARAM& p, int32_t w, int32_t h, OffsetPlacement* out,
                       int32_t softnessY = -1);

// The shadow of hSrc (described by src) for record p, whose type is one of
// 0..4, delivered to *phResult and placed in *pPos. Returns 1, or 0 after
// reporting the failing step (a placement that does not fit at site 1 with
// ERR_PARAM, the resampling at site 3, the mask builder at site 7, all of
// group 2001). *phResult and *pPos are written only on success.
// softnessY, when not negative, softens down by its own amount (p.nSoftness
// across). With `taken` (hSrc's owner) the source is freed as soon as it
// has been read, on every path.
int32_t CreateOffsetShadow(HKOBUF hSrc, const BUFINFO& src, const SHADOWPARAM& p, HKOBUF* phResult,
                           SHADOWPOS* pPos, int32_t bHarden, int32_t bSoftBlur, const PROGRESSINFO* pProgress,
                           int32_t softnessY = -1, OwnedBuffer* taken = nullptr);

}  // namespace ko
