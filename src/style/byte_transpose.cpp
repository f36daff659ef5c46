#include "style/byte_transpose.h"

#include <algorithm>
#include <cstddef>

#include "core/simd_level.h"
#include "style/byte_transpose_vectors.h"
#include "style/style_bands.h"

namespace ko {

// Bands of 16 rows of `from`; each walks its 16 x 16 tiles along the row,
// with the vector body where one is active and plain loops for the rest.
void TransposeBytes(const uint8_t* from, int32_t w, int32_t h, uint8_t* to) {
    constexpr int32_t kTile = 16;
    const SimdLevel level = ActiveSimdLevel();
    const size_t fw = size_t(w), th = size_t(h);
    ForRowBands(int64_t{w} * h, (h + kTile - 1) / kTile, [&](int32_t begin, int32_t end) {
        for (int32_t ty = begin * kTile; ty < std::min(h, end * kTile); ty += kTile) {
            const int32_t yEnd = std::min(h, ty + kTile);
            int32_t tx = 0;
#if KO_SIMD_X86
            if (level != SimdLevel::kPortable && yEnd - ty == kTile)
                for (; tx + kTile <= w; tx += kTile)
                    TransposeTile16Sse2(from + size_t(ty) * fw + size_t(tx), fw,
                                        to + size_t(tx) * th + size_t(ty), th);
#endif
            for (; tx < w; tx += kTile) {
                const int32_t xEnd = std::min(w, tx + kTile);
                for (int32_t x = tx; x < xEnd; ++x) {
                    uint8_t* d = to + size_t(x) * th;
                    for (int32_t y = ty; y < yEnd; ++y) d[y] = from[size_t(y) * fw + size_t(x)];
                }
            }
        }
    });
    (void)level;
}

}  // namespace ko
