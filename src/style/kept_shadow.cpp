/*
 * Estimates the shadow already in a photograph from how much darker each pixel is than a key
 * colour. MeasureKeptShadow grows the coverage to find the pixels near the object, tabulates the
 * threshold's stretch, then fills out in bands of rows. It does not check the record itself and
 * relies on the bounds KeptShadowRecordOk tests.
 */
#include "style/kept_shadow.h"

#include <algorithm>

#include "style/distance_transform.h"
#include "style/style_bands.h"

namespace ko {
namespace {

// Rec. 601 luma of 8-bit red, green and blue, rounded.
inline int32_t Luma(int32_t r, int32_t g, int32_t b) {
    return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

}  // namespace

bool KeptShadowRecordOk(const KEPTSHADOW& k) {
    // A threshold of at most 254 keeps the divisor 255 - nThreshold in MeasureKeptShadow above
    // zero.
    return k.cbSize >= int32_t(sizeof(KEPTSHADOW)) && k.nFlags == 0 && (k.nKey & ~0xFFFFFF) == 0 &&
           k.nThreshold >= 0 && k.nThreshold <= 254 && k.nReach >= 0 && k.nReach <= KS_MAX_SPREAD;
}

bool MeasureKeptShadow(const uint8_t* photo, int32_t bytesPerPixel, const uint8_t* coverage, int32_t w,
                       int32_t h, const KEPTSHADOW& k, uint8_t* out, StyleProgress* progress) {
    // Where the shadow may be kept: near the object.
    WorkArray<uint8_t> nearby;
    int32_t nw = w, nh = h;
    // With a reach of 0 nothing is grown and nearness limits no pixel.
    if (k.nReach > 0 && !SpreadMask(coverage, w, h, k.nReach, &nearby, &nw, &nh)) return false;
    if (!progress->Step(kKeptShadowUnits / 2)) return false;
    const int32_t key = Luma((k.nKey >> 16) & 0xFF, (k.nKey >> 8) & 0xFF, k.nKey & 0xFF);
    // The stretch of the darkening beyond the threshold, per level of it.
    int32_t level[256];
    // With a threshold of 55, a darkening of 155 gives 100 * 255 / 200 = 127, and 255 still gives
    // 255.
    for (int32_t d = 0; d < 256; ++d)
        level[d] = d <= k.nThreshold ? 0 : (d - k.nThreshold) * 255 / (255 - k.nThreshold);
    const size_t bpp = size_t(bytesPerPixel);
    ForRowBands(int64_t{w} * h, h, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            const uint8_t* p = photo + size_t(y) * size_t(w) * bpp;
            const uint8_t* c = coverage + size_t(y) * size_t(w);
            // The grown mask has nReach more pixels on every side, so the photograph's first pixel
            // lies at (nReach, nReach) in it.
            const uint8_t* n =
                nearby.ok() ? nearby.get() + size_t(y + k.nReach) * size_t(nw) + size_t(k.nReach) : nullptr;
            uint8_t* o = out + size_t(y) * size_t(w);
            for (int32_t x = 0; x < w; ++x, p += bpp) {
                // Darkening is relative to the key: key 200 and luma 150 give 50 * 255 / 200 = 63.
                // Pixels lighter than the key give 0, as does a black key, which would otherwise
                // divide by zero.
                const int32_t missing = key > 0 ? std::max(0, key - Luma(p[2], p[1], p[0])) * 255 / key : 0;
                const int32_t v = (n && !n[x]) ? 0 : level[missing];
                o[x] = uint8_t((v * (255 - c[x]) + 127) / 255);
            }
        }
    });
    return progress->Step(kKeptShadowUnits / 2);
}

}  // namespace ko
