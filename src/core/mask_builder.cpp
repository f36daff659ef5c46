/*
 * Turns a silhouette into a shadow mask that is larger by the radius on every side.
 * BuildShadowMask zeroes a padded buffer with FillMask, merges the silhouette into it, cuts it to
 * 0 or 255 with HardenMask unless the levels are kept, and blurs it into a second buffer. A step
 * that fails ends the build with 0, and the caller's handle is written only on success.
 */
#include "core/mask_builder.h"

#include <cstring>
#include <limits>

#include "blur/pyramid_blur.h"
#include "blur/soft_blur.h"
#include "services/buffer_service.h"

namespace ko {
namespace {

// Bytes in a w x h mask, or -1 when the size is not a mask's.
int64_t MaskBytes(int32_t w, int32_t h) { return w > 0 && h > 0 ? int64_t{w} * int64_t{h} : -1; }

}  // namespace

int32_t FillMask(HKOBUF hBuf, int32_t nWidth, int32_t nHeight, int32_t nFill) {
    BufferLock lock(hBuf, BUF32_LOCK_WRITE);
    if (!lock.ok()) return 0;
    const int64_t n = MaskBytes(nWidth, nHeight);
    // Only the low byte of nFill counts, so 256 fills with 0; an empty size writes nothing and
    // still returns 1.
    if (n > 0) std::memset(lock.bits(), nFill & 0xFF, static_cast<size_t>(n));
    return 1;
}

int32_t HardenMask(HKOBUF hBuf) {
    int32_t w = 0, h = 0;
    if (!buf32GetWHU(hBuf, &w, &h, nullptr)) return 0;
    BufferLock lock(hBuf, BUF32_LOCK_READWRITE);
    if (!lock.ok()) return 0;
    const int64_t n = MaskBytes(w, h);
    uint8_t* p = lock.bits();
    // A level equal to MASK_THRESHOLD becomes 255.
    for (int64_t i = 0; i < n; ++i) p[i] = p[i] < MASK_THRESHOLD ? 0 : 255;
    return 1;
}

int32_t BuildShadowMask(HKOBUF hSilhouette, int32_t nRadius, int32_t bKeepLevels, HKOBUF* phMask,
                        const PROGRESSINFO* pProgress, int32_t bSoftBlur) {
    if (!phMask || nRadius < 0) return 0;
    BUFINFO info;
    if (!buf32GetInfo(hSilhouette, &info)) return 0;
    const int32_t r = nRadius;
    // The padded size must itself be a size; the buffer service refuses
    // byte counts that do not fit.
    const int64_t pw = int64_t{info.nWidth} + 2 * int64_t{r};
    const int64_t ph = int64_t{info.nHeight} + 2 * int64_t{r};
    if (pw > std::numeric_limits<int32_t>::max() || ph > std::numeric_limits<int32_t>::max()) return 0;
    const int32_t w = static_cast<int32_t>(pw), h = static_cast<int32_t>(ph);

    OwnedBuffer padded;
    if (!buf32Alloc(padded.Out(), 8, w, h, 0, nullptr)) return 0;
    if (!FillMask(padded.get(), w, h, 0)) return 0;
    // A 100 x 50 silhouette with radius 10 lands at (10, 10) of a 120 x 70 buffer, leaving a zero
    // border for the blur to spread into.
    if (!buf32MergeBuf(hSilhouette, 0, 0, info.nWidth, info.nHeight, padded.get(), r, r)) return 0;
    if (!bKeepLevels && !HardenMask(padded.get())) return 0;
    if (r == 0) {
        *phMask = padded.Release();
        return 1;
    }

    OwnedBuffer mask;
    if (!buf32Alloc(mask.Out(), 8, w, h, 0, nullptr)) return 0;
    const int32_t ok = bSoftBlur ? SoftBlur(padded.get(), mask.get(), r, pProgress)
                                 : PyramidBlur(padded.get(), mask.get(), r, pProgress);
    padded.Reset();
    if (!ok) return 0;
    *phMask = mask.Release();
    return 1;
}

}  // namespace ko
