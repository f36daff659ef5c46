#include "shadow/mask_builder.h"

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
    for (int64_t i = 0; i < n; ++i) p[i] = p[i] < MASK_THRESHOLD ? 0 : 255;
    return 1;
}

namespace {

// Copies n bytes, each hardened at MASK_THRESHOLD.
void HardenRow(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] < MASK_THRESHOLD ? 0 : 255;
}

}  // namespace

int32_t PadSilhouette(HKOBUF hSilhouette, HKOBUF hPadded, int32_t nRadius, int32_t bKeepLevels) {
    BUFINFO si, pi;
    if (!buf32GetInfo(hSilhouette, &si) || !buf32GetInfo(hPadded, &pi)) return 0;
    const int32_t r = nRadius, w = si.nWidth, h = si.nHeight;
    if (si.nBitCount != 8 || pi.nBitCount != 8) {
        if (!FillMask(hPadded, pi.nWidth, pi.nHeight, 0)) return 0;
        if (!buf32MergeBuf(hSilhouette, 0, 0, w, h, hPadded, r, r)) return 0;
        return bKeepLevels || HardenMask(hPadded);
    }
    if (r < 0 || int64_t{pi.nWidth} != int64_t{w} + 2 * int64_t{r} || int64_t{pi.nHeight} != int64_t{h} + 2 * int64_t{r})
        return 0;
    BufferLock src(hSilhouette, BUF32_LOCK_READ);
    if (!src.ok()) return 0;
    BufferLock dst(hPadded, BUF32_LOCK_WRITE);
    if (!dst.ok()) return 0;
    const size_t pw = static_cast<size_t>(pi.nWidth), sw = static_cast<size_t>(w), margin = static_cast<size_t>(r);
    uint8_t* out = dst.bits();
    std::memset(out, 0, pw * margin);
    out += pw * margin;
    const uint8_t* in = src.bits();
    for (int32_t y = 0; y < h; ++y, out += pw, in += sw) {
        std::memset(out, 0, margin);
        if (bKeepLevels) {
            std::memcpy(out + margin, in, sw);
        } else {
            HardenRow(out + margin, in, sw);
        }
        std::memset(out + margin + sw, 0, margin);
    }
    std::memset(out, 0, pw * margin);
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
    if (!PadSilhouette(hSilhouette, padded.get(), r, bKeepLevels)) return 0;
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
