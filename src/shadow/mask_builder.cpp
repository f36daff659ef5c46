#include "shadow/mask_builder.h"

#include <cstring>
#include <limits>

#include "blur/pyramid_blur.h"
#include "blur/soft_blur.h"
#include "core/band_check.h"
#include "core/thread_pool.h"
#include "services/buffer_service.h"

namespace ko {
namespace {

// Bytes in a w x h mask, or -1 when the size is not a mask's.
int64_t MaskBytes(int32_t w, int32_t h) {
    return w > 0 && h > 0 ? int64_t{w} * int64_t{h} : -1;
}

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

// Copies n bytes, each hardened at MASK_THRESHOLD (128): the top bit of a
// byte says which side it lies on, and 0 - 1 is 255, a form the compiler
// turns into whole vectors.
static_assert(MASK_THRESHOLD == 128);
void HardenRow(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(0u - (src[i] >> 7));
}

}  // namespace

int32_t PadSilhouette(HKOBUF hSilhouette, HKOBUF hPadded, int32_t nRadius, int32_t bKeepLevels) {
    return PadSilhouetteXY(hSilhouette, hPadded, nRadius, nRadius, bKeepLevels);
}

int32_t PadSilhouetteXY(HKOBUF hSilhouette, HKOBUF hPadded, int32_t nRadiusX, int32_t nRadiusY,
                        int32_t bKeepLevels) {
    BUFINFO si, pi;
    if (!buf32GetInfo(hSilhouette, &si) || !buf32GetInfo(hPadded, &pi)) return 0;
    const int32_t r = nRadiusY, w = si.nWidth, h = si.nHeight;
    if (si.nBitCount != 8 || pi.nBitCount != 8) {
        if (!FillMask(hPadded, pi.nWidth, pi.nHeight, 0)) return 0;
        if (!buf32MergeBuf(hSilhouette, 0, 0, w, h, hPadded, nRadiusX, r)) return 0;
        return bKeepLevels || HardenMask(hPadded);
    }
    if (r < 0 || nRadiusX < 0 || int64_t{pi.nWidth} != int64_t{w} + 2 * int64_t{nRadiusX} ||
        int64_t{pi.nHeight} != int64_t{h} + 2 * int64_t{r})
        return 0;
    BufferLock src(hSilhouette, BUF32_LOCK_READ);
    if (!src.ok()) return 0;
    BufferLock dst(hPadded, BUF32_LOCK_WRITE);
    if (!dst.ok()) return 0;
    const size_t pw = static_cast<size_t>(pi.nWidth), sw = static_cast<size_t>(w),
                 margin = static_cast<size_t>(nRadiusX);
    uint8_t* const out = dst.bits();
    const uint8_t* const in = src.bits();
    // Row y of the padded mask: all 0 in the top and bottom margins, else
    // the silhouette's row y - r between two runs of 0. A band holds any
    // number of rows, written in place; no scratch.
    auto rows = [&](int32_t begin, int32_t end, int32_t) {
        KO_CHECK_BAND(0 <= begin && begin < end && end <= pi.nHeight);
        for (int32_t y = begin; y < end; ++y) {
            uint8_t* row = out + static_cast<size_t>(y) * pw;
            const int64_t sy = int64_t{y} - r;
            if (sy < 0 || sy >= h) {
                std::memset(row, 0, pw);
                continue;
            }
            const uint8_t* from = in + static_cast<size_t>(sy) * sw;
            std::memset(row, 0, margin);
            if (bKeepLevels) {
                std::memcpy(row + margin, from, sw);
            } else {
                HardenRow(row + margin, from, sw);
            }
            std::memset(row + margin + sw, 0, margin);
        }
        return true;
    };
    const int32_t threads = PassThreads(int64_t{pi.nWidth} * pi.nHeight, pi.nHeight);
    RunRowBands(pi.nHeight, BandRows(pi.nHeight, threads, 16), threads, BandBody(rows));
    return 1;
}

int32_t BuildShadowMask(HKOBUF hSilhouette, int32_t nRadius, int32_t bKeepLevels, HKOBUF* phMask,
                        const PROGRESSINFO* pProgress, int32_t bSoftBlur) {
    return BuildShadowMaskXY(hSilhouette, nRadius, nRadius, bKeepLevels, phMask, pProgress, bSoftBlur);
}

int32_t BuildShadowMaskXY(HKOBUF hSilhouette, int32_t nRadiusX, int32_t nRadiusY, int32_t bKeepLevels,
                          HKOBUF* phMask, const PROGRESSINFO* pProgress, int32_t bSoftBlur,
                          OwnedBuffer* taken) {
    // Given back on the way out of every early failure, and once padded.
    struct GiveBackTaken {
        OwnedBuffer* owner;
        ~GiveBackTaken() {
            if (owner) owner->GiveBack();
        }
    } const giveBack{taken};
    if (!phMask || nRadiusX < 0 || nRadiusY < 0) return 0;
    BUFINFO info;
    if (!buf32GetInfo(hSilhouette, &info)) return 0;
    const int32_t r = nRadiusY;
    // The padded size must itself be a size; the buffer service refuses
    // byte counts that do not fit.
    const int64_t pw = int64_t{info.nWidth} + 2 * int64_t{nRadiusX};
    const int64_t ph = int64_t{info.nHeight} + 2 * int64_t{r};
    if (pw > std::numeric_limits<int32_t>::max() || ph > std::numeric_limits<int32_t>::max()) return 0;
    const int32_t w = static_cast<int32_t>(pw), h = static_cast<int32_t>(ph);

    OwnedBuffer padded;
    if (!buf32Alloc(padded.Out(), 8, w, h, 0, nullptr)) return 0;
    if (!PadSilhouetteXY(hSilhouette, padded.get(), nRadiusX, r, bKeepLevels)) return 0;
    if (taken) taken->GiveBack();
    if (r == 0 && nRadiusX == 0) {
        *phMask = padded.Release();
        return 1;
    }

    OwnedBuffer mask;
    if (!buf32Alloc(mask.Out(), 8, w, h, 0, nullptr)) return 0;
    const int32_t ok = bSoftBlur ? SoftBlurXY(padded.get(), mask.get(), nRadiusX, r, pProgress)
                                 : PyramidBlurXY(padded.get(), mask.get(), nRadiusX, r, pProgress);
    // A host that gave its silhouette keeps none of the call's memory either.
    if (taken)
        padded.GiveBack();
    else
        padded.Reset();
    if (!ok) return 0;
    *phMask = mask.Release();
    return 1;
}

}  // namespace ko
