// The shadow mask builder: pad the silhouette by the softness on every side,
// harden it unless told to keep its grey levels, and soften it.
#pragma once

#include <cstdint>

#include "koshadow.h"
#include "services/buffer_service.h"

namespace ko {

// Makes the (W + 2r) x (H + 2r) shadow mask of hSilhouette (only read) and
// stores it in *phMask (untouched on failure). bKeepLevels 0 hardens the
// padded silhouette at MASK_THRESHOLD; bSoftBlur selects SoftBlur, else
// PyramidBlur; r = 0 runs no engine. Returns 1 or 0; reports nothing itself
// (the engines report their own failures and cancels).
int32_t BuildShadowMask(HKOBUF hSilhouette, int32_t nRadius, int32_t bKeepLevels, HKOBUF* phMask,
                        const PROGRESSINFO* pProgress, int32_t bSoftBlur);

// The same with nRadiusX columns of padding and softness across and nRadiusY
// rows down; equal radii give BuildShadowMask's bytes. With `taken` (the silhouette's
// owner) the silhouette's memory goes back to the system as soon as it is
// padded, on every path, so that it is not held beside the padded mask and
// the softened one; so does the padded mask's once softened.
int32_t BuildShadowMaskXY(HKOBUF hSilhouette, int32_t nRadiusX, int32_t nRadiusY, int32_t bKeepLevels,
                          HKOBUF* phMask, const PROGRESSINFO* pProgress, int32_t bSoftBlur,
                          OwnedBuffer* taken = nullptr);

// Writes the silhouette into hPadded at (r, r), zeros around it, hardened
// unless bKeepLevels is set: in one pass, the bytes that FillMask, a merge
// and HardenMask give in three. hPadded must be (W + 2r) x (H + 2r). A
// silhouette that is not 8 bits deep takes those three steps instead.
// Returns 1, or 0 when a step fails.
int32_t PadSilhouette(HKOBUF hSilhouette, HKOBUF hPadded, int32_t nRadius, int32_t bKeepLevels);
// At (rx, ry), hPadded being (W + 2rx) x (H + 2ry).
int32_t PadSilhouetteXY(HKOBUF hSilhouette, HKOBUF hPadded, int32_t nRadiusX, int32_t nRadiusY,
                        int32_t bKeepLevels);

// Sets the nWidth x nHeight bytes of hBuf to the low 8 bits of nFill.
// Returns 0 when the buffer cannot be locked.
int32_t FillMask(HKOBUF hBuf, int32_t nWidth, int32_t nHeight, int32_t nFill);

// Makes every byte of at least MASK_THRESHOLD 255 and every other byte 0.
// Returns 0 when the buffer cannot be measured or locked.
int32_t HardenMask(HKOBUF hBuf);

}  // namespace ko
