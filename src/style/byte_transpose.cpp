#include "style/byte_transpose.h"

#include <algorithm>
#include <cstddef>

#include "core/simd_level.h"
#include "style/byte_transpose_vectors.h"
#include "style/style_bands.h"

namespace ko {

// Bands of 64 rows of `from`, walked 16 columns at a time: the four tiles
// down a band fill whole cache lines of `to`'s 16 rows, and the band's
// source lines stay in the cache while the walk crosses them. Each tile
// takes the vector body where one is active, plain loops otherwise.
size_t TransposePitch(size_t n) {
    const size_t lines = (n + 63) / 64;
    return (lines | 1) * 64;
}

void TransposeBytes(const uint8_t* from, size_t fromPitch, int32_t w, int32_t h, uint8_t* to,
                    size_t toPitch) {
    constexpr int32_t kTile = 16, kBand = 64;
    const SimdLevel level = ActiveSimdLevel();
    const size_t fw = fromPitch, th = toPitch;
    auto plain = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        for (int32_t x = x0; x < x1; ++x) {
            uint8_t* d = to + size_t(x) * th;
            for (int32_t y = y0; y < y1; ++y) d[y] = from[size_t(y) * fw + size_t(x)];
        }
    };
    ForRowBands(int64_t{w} * h, (h + kBand - 1) / kBand, [&](int32_t begin, int32_t end) {
        for (int32_t band = begin; band < end; ++band) {
            const int32_t y0 = band * kBand, y1 = std::min(h, y0 + kBand);
            for (int32_t tx = 0; tx < w; tx += kTile) {
                const int32_t xEnd = std::min(w, tx + kTile);
                for (int32_t ty = y0; ty < y1; ty += kTile) {
                    const int32_t yEnd = std::min(y1, ty + kTile);
#if KO_SIMD_X86
                    if (level != SimdLevel::kPortable && xEnd - tx == kTile && yEnd - ty == kTile) {
                        const uint8_t* a = from + size_t(ty) * fw + size_t(tx);
                        uint8_t* b = to + size_t(tx) * th + size_t(ty);
                        if (level == SimdLevel::kAvx2)
                            TransposeTile16Avx2(a, fw, b, th);
                        else
                            TransposeTile16Sse2(a, fw, b, th);
                        continue;
                    }
#endif
                    plain(tx, xEnd, ty, yEnd);
                }
            }
        }
    });
    (void)level;
}

}  // namespace ko
