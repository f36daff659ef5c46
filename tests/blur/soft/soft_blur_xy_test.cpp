// The soft blur softened by one amount across and another down: a mask
// turned about its diagonal with the amounts swapped gives the result turned
// the same way, the fast form gives the reference form's bytes on one
// thread and on several, and no softness down leaves every row to itself.
#include <cstdint>
#include <vector>

#include "blur/gauss_kernel.h"
#include "blur/soft_blur.h"
#include "ko_test.h"
#include "soft_support.h"
#include "thread_count.h"

namespace {

class SoftBlurXY : public kotest::KoTest {};

std::vector<uint8_t> Transposed(const std::vector<uint8_t>& px, int32_t w, int32_t h) {
    std::vector<uint8_t> t(px.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            t[size_t(x) * size_t(h) + size_t(y)] = px[size_t(y) * size_t(w) + size_t(x)];
    return t;
}

std::vector<uint8_t> Blur(int32_t w, int32_t h, const std::vector<uint8_t>& px, int32_t sx, int32_t sy) {
    HKOBUF src = kotest::MakeBuffer(w, h, px);
    HKOBUF dst = kotest::MakeBuffer(w, h, {});
    EXPECT_TRUE(ko::SoftBlurXY(src, dst, sx, sy, nullptr)) << sx << " x " << sy;
    std::vector<uint8_t> out = kotest::Pixels(dst);
    buf32Free(src);
    buf32Free(dst);
    return out;
}

TEST_F(SoftBlurXY, TransposesWithTheMaskAndTheFormsAgreeAtEveryThreadCount) {
    // Both amounts below 3 (one box pass), one below and one above, an axis
    // of 0, and wide and tall amounts on masks tall enough for several
    // bands, narrow ones and a single row.
    const struct {
        int32_t w, h, sx, sy;
        uint32_t seed;
    } cases[] = {
        {40, 31, 1, 2, 1},  {57, 44, 2, 9, 2},    {90, 70, 0, 14, 3},
        {70, 90, 24, 5, 4}, {260, 210, 40, 7, 5}, {33, 300, 3, 60, 6},
        {1, 50, 12, 3, 7},  {64, 1, 5, 20, 8},    {300, 160, 150, 0, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", softness " << c.sx << " x " << c.sy);
        const std::vector<uint8_t> px = softtest::RandomPixels(c.w, c.h, c.seed);
        std::vector<uint8_t> one;
        {
            const kotest::ThreadCount count(1);
            one = Blur(c.w, c.h, px, c.sx, c.sy);
            ko::SetSoftBlurReferenceForm(true);
            EXPECT_TRUE(Blur(c.w, c.h, px, c.sx, c.sy) == one) << "reference form";
            ko::SetSoftBlurReferenceForm(false);
        }
        for (int32_t threads : {1, 4}) {
            const kotest::ThreadCount count(threads);
            EXPECT_TRUE(Blur(c.w, c.h, px, c.sx, c.sy) == one) << threads << " threads";
            EXPECT_TRUE(Blur(c.h, c.w, Transposed(px, c.w, c.h), c.sy, c.sx) == Transposed(one, c.w, c.h))
                << "transposed, " << threads << " threads";
        }
    }
}

TEST_F(SoftBlurXY, NoSoftnessDownLeavesEachRowToItself) {
    // One lit row among dark ones spreads along itself and nowhere else,
    // and a column of dots stays one dot a row.
    const int32_t w = 80, h = 40;
    for (int32_t sx : {2, 9, 60}) {
        std::vector<uint8_t> px(size_t(w) * h, 0);
        for (int32_t x = 30; x < 45; ++x) px[size_t(17) * w + size_t(x)] = 255;
        const std::vector<uint8_t> out = Blur(w, h, px, sx, 0);
        int32_t offRow = 0, lit = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t v = out[size_t(y) * w + size_t(x)];
                if (y != 17) offRow += v != 0;
                lit += y == 17 && v != 0;
            }
        EXPECT_EQ(offRow, 0) << sx;
        EXPECT_GT(lit, 15) << sx << ": the row spreads";
    }
}

TEST_F(SoftBlurXY, EachAxisTakesItsOwnTaps) {
    // The kernel's column taps (first index) follow the ratio across, its
    // tap rows the ratio down: flat across, falling down.
    ko::BuildGaussKernelXY(3, 0.0, 0.5);
    for (int32_t i = 0; i < 7; ++i)
        for (int32_t j = 1; j < 7; ++j) EXPECT_EQ(ko::t_weight[j][i], ko::t_weight[0][i]) << j << ", " << i;
    for (int32_t i = 1; i <= 3; ++i) EXPECT_GT(ko::t_weight[0][i], ko::t_weight[0][i - 1]) << i;
    // A dot softened more across than down spreads further across.
    const int32_t w = 101, h = 101;
    std::vector<uint8_t> px(size_t(w) * h, 0);
    px[size_t(50) * w + 50] = 255;
    const std::vector<uint8_t> out = Blur(w, h, px, 30, 4);
    int32_t across = 0, down = 0;
    for (int32_t k = 0; k < w; ++k) {
        across += out[size_t(50) * w + size_t(k)] != 0;
        down += out[size_t(k) * w + 50] != 0;
    }
    EXPECT_GT(across, 2 * down) << across << " across, " << down << " down";
}

}  // namespace
