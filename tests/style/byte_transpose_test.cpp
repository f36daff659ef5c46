// The byte transpose at every vector level and thread count against the
// plain definition, over sizes either side of its 16 x 16 tiles.
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "simd_cap.h"
#include "style/byte_transpose.h"
#include "thread_count.h"

namespace {

TEST(ByteTranspose, EveryLevelAndThreadCountTurnsThePlaneAboutItsDiagonal) {
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {1, 17}, {17, 1}, {16, 16}, {15, 32}, {31, 33}, {48, 17}, {1100, 1300}};
    for (const Size& z : sizes) {
        std::vector<uint8_t> from(size_t(z.w) * size_t(z.h));
        for (size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(i * 2654435761u >> 13);
        std::vector<uint8_t> want(from.size());
        for (int32_t y = 0; y < z.h; ++y)
            for (int32_t x = 0; x < z.w; ++x)
                want[size_t(x) * size_t(z.h) + size_t(y)] = from[size_t(y) * size_t(z.w) + size_t(x)];
        for (ko::SimdLevel level : kotest::kSimdLevels)
            for (int32_t threads : {1, 3, 8}) {
                const kotest::SimdCap cap(level);
                const kotest::ThreadCount count(threads);
                std::vector<uint8_t> to(from.size(), 0xCD);
                ko::TransposeBytes(from.data(), z.w, z.h, to.data());
                EXPECT_EQ(to, want) << z.w << "x" << z.h << " " << kotest::SimdName(level) << " threads "
                                    << threads;
            }
    }
}

}  // namespace
