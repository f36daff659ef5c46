// The byte transpose at every vector level and thread count against the
// plain definition, over sizes either side of its 16 x 16 tiles and its
// bands of 64 rows, between rows with gaps.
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
    } sizes[] = {{1, 1}, {1, 17}, {17, 1}, {16, 16}, {15, 32}, {31, 33}, {48, 65}, {1100, 1300}};
    for (const Size& z : sizes) {
        const size_t fromPitch = size_t(z.w) + 7, toPitch = ko::TransposePitch(size_t(z.h));
        ASSERT_GE(toPitch, size_t(z.h));
        ASSERT_EQ(toPitch % 128, 64u);
        std::vector<uint8_t> from(fromPitch * size_t(z.h));
        for (size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(i * 2654435761u >> 13);
        // The gaps at the ends of the rows of `to` are left as they were.
        std::vector<uint8_t> want(toPitch * size_t(z.w), 0xCD);
        for (int32_t y = 0; y < z.h; ++y)
            for (int32_t x = 0; x < z.w; ++x)
                want[size_t(x) * toPitch + size_t(y)] = from[size_t(y) * fromPitch + size_t(x)];
        for (ko::SimdLevel level : kotest::kSimdLevels)
            for (int32_t threads : {1, 3, 8}) {
                const kotest::SimdCap cap(level);
                const kotest::ThreadCount count(threads);
                std::vector<uint8_t> to(want.size(), 0xCD);
                ko::TransposeBytes(from.data(), fromPitch, z.w, z.h, to.data(), toPitch);
                EXPECT_EQ(to, want) << z.w << "x" << z.h << " " << kotest::SimdName(level) << " threads "
                                    << threads;
            }
    }
}

}  // namespace
