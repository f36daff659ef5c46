// The spaced Gaussian pass in its reference form: for every output row the seven
// source rows are copied into the ring with buf32Line, and every tap of
// every pixel adds one entry of its weight's product table. The fast form
// must give the same bytes.
#include <cstdint>

#include "blur/spaced_gauss.h"
#include "blur/spaced_gauss_rows.h"

namespace ko::gauss_detail {

bool ReferenceRow(const Pass& p, int32_t y) {
    const size_t w = static_cast<size_t>(p.width);
    for (int32_t k = 0; k < kKernelMax; ++k) {
        if (!buf32Line(p.src, SourceRow(p, y, k), BUF32_LINE_READ, p.ring + static_cast<size_t>(k) * w))
            return false;
    }
    for (int32_t x = 0; x < p.width; ++x) {
        int32_t sum = 0;
        for (int32_t j = 0; j < kKernelMax; ++j) {
            // x + o_j truncated toward zero, then clamped to the row.
            const int64_t t = static_cast<int64_t>(static_cast<double>(x) + p.offset[j]);
            const size_t cx = static_cast<size_t>(t < 0 ? 0 : (t >= p.width - 1 ? p.width - 1 : t));
            for (int32_t i = 0; i < kKernelMax; ++i)
                sum += p.taps[kKernelMax * j + i][p.ring[static_cast<size_t>(i) * w + cx]];
        }
        int32_t out = (sum + p.total - 1) / p.total;
        out = out < 0 ? 0 : (out > 255 ? 255 : out);
        p.out[x] = static_cast<uint8_t>(out);
    }
    return true;
}

}  // namespace ko::gauss_detail

namespace ko {

int32_t SpacedGaussFilterReference(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing,
                                   int32_t centre, const PROGRESSINFO* progress) {
    return gauss_detail::RunPass(src, dst, width, height, spacing, spacing, centre, progress, true);
}

}  // namespace ko
