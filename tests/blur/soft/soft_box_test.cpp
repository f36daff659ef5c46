// The box mean filter: the worked windows, fast against reference, cancel and
// refusals.
#include <algorithm>
#include <vector>

#include "blur/box_mean.h"
#include "ko_test.h"
#include "simd_cap.h"
#include "thread_count.h"
#include "soft_support.h"

namespace {

using kotest::Err;
using kotest::Report;
using kotest::Reports;
using softtest::PassFrame;

using Filter = int32_t (*)(HKOBUF, HKOBUF, int32_t, int32_t, int32_t, uint32_t*, const PROGRESSINFO*);

class BoxMean : public kotest::KoTest, public ::testing::WithParamInterface<Filter> {
  protected:
    // Runs the filter on the pixels; dst starts filled with `fill`.
    std::vector<uint8_t> Run(int32_t w, int32_t h, const std::vector<uint8_t>& px, int32_t radius,
                             int32_t* code = nullptr, const PROGRESSINFO* progress = nullptr,
                             uint8_t fill = 0) {
        HKOBUF src = kotest::MakeBuffer(w, h, px);
        HKOBUF dst = kotest::MakeBuffer(w, h, std::vector<uint8_t>(px.size(), fill));
        std::vector<uint32_t> work(px.size(), 0xDEADBEEF);
        int32_t result;
        {
            PassFrame frame(src, dst, h);
            result = GetParam()(src, dst, w, h, radius, work.data(), progress);
        }
        if (code) *code = result;
        std::vector<uint8_t> out = kotest::Pixels(dst);
        buf32Free(src);
        buf32Free(dst);
        return out;
    }
};

TEST_P(BoxMean, WorkedWindows) {
    // Radius 0 copies.
    const std::vector<uint8_t> px = softtest::RandomPixels(9, 7, 1);
    EXPECT_EQ(Run(9, 7, px, 0), px);

    // One 255 in the middle: 255 / 9 rounded up in its 3 x 3 neighbourhood.
    std::vector<uint8_t> mid(25, 0);
    mid[12] = 255;
    std::vector<uint8_t> want(25, 0);
    for (int32_t y = 1; y <= 3; ++y)
        for (int32_t x = 1; x <= 3; ++x) want[static_cast<size_t>(y * 5 + x)] = 29;
    EXPECT_EQ(Run(5, 5, mid, 1), want);

    // The same pixel in the corner: windows of 4, 6 and 9 pixels.
    std::vector<uint8_t> corner(25, 0);
    corner[0] = 255;
    want.assign(25, 0);
    want[0] = 64;
    want[1] = want[5] = 43;
    want[6] = 29;
    EXPECT_EQ(Run(5, 5, corner, 1), want);
}

TEST_P(BoxMean, FlatBuffersStayAndHugeWindowsGiveTheWholeMean) {
    for (const int32_t radius : {1, 2, 7, 100}) {
        EXPECT_EQ(Run(6, 4, std::vector<uint8_t>(24, 77), radius), std::vector<uint8_t>(24, 77));
        EXPECT_EQ(Run(6, 4, std::vector<uint8_t>(24, 255), radius), std::vector<uint8_t>(24, 255));
    }
    // Whole mean of 1 + 2 + ... + 12 = 78 over 12 pixels is 6.5: 7.
    std::vector<uint8_t> px(12);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(Run(4, 3, px, 4), std::vector<uint8_t>(12, 7));
    EXPECT_EQ(Run(4, 3, px, 0x7FFFFFFF), std::vector<uint8_t>(12, 7));
    // A window that holds one non-zero pixel never rounds down to 0.
    std::vector<uint8_t> one(41 * 41, 0);
    one[20 * 41 + 20] = 1;
    const std::vector<uint8_t> out = Run(41, 41, one, 20);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 1);
}

TEST_P(BoxMean, CancelLeavesTheRowsBelowUntouched) {
    const int32_t w = 8, h = 10;
    const std::vector<uint8_t> px(static_cast<size_t>(w * h), 200);
    kotest::ProgressLog log;
    log.cancelAt = 4;
    // 10 rows on a scale of 10: row y reports 10y percent, row 4 is call 4.
    PROGRESSINFO info = log.Info();
    int32_t code = 0;
    const std::vector<uint8_t> out = Run(w, h, px, 1, &code, &info, 9);
    EXPECT_EQ(code, ERR_CANCELLED);
    EXPECT_EQ(log.Values(), (std::vector<int32_t>{10, 20, 30, 40}));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(out[static_cast<size_t>(y * w + x)], y < 4 ? 200 : 9) << x << "," << y;
    EXPECT_EQ(Reports(), (std::vector<Report>{Err(ERR_CANCELLED, 999, 3), Err(ERR_CANCELLED, 999, 4)}));
}

TEST_P(BoxMean, RefusesWhatItCannotFilter) {
    HKOBUF a = kotest::MakeBuffer(4, 3, std::vector<uint8_t>(12, 1));
    HKOBUF b = kotest::MakeBuffer(4, 3, std::vector<uint8_t>(12, 5));
    HKOBUF wide = kotest::MakeBuffer(5, 3, std::vector<uint8_t>(15, 5));
    std::vector<uint32_t> work(15);
    {
        PassFrame frame(a, b, 3);
        struct Case {
            HKOBUF src, dst;
            int32_t w, h, radius;
            uint32_t* work;
        };
        const Case cases[] = {
            {a, b, 4, 3, -1, work.data()}, {a, b, 0, 3, 1, work.data()},    {a, b, 4, 0, 1, work.data()},
            {a, b, 4, 3, 1, nullptr},      {a, wide, 4, 3, 1, work.data()}, {a, b, 5, 3, 1, work.data()},
            {0, b, 4, 3, 1, work.data()},  {a, 0, 4, 3, 1, work.data()},
        };
        for (const Case& c : cases) {
            c32ClearDLLErrInfo();
            EXPECT_EQ(GetParam()(c.src, c.dst, c.w, c.h, c.radius, c.work, nullptr), ERR_FAIL);
            EXPECT_EQ(Reports(), (std::vector<Report>{Err(ERR_FAIL, 999, 4)}));
        }
    }
    EXPECT_EQ(kotest::Pixels(b), std::vector<uint8_t>(12, 5));
    // Rows the service will not address: every one of them, one at a time.
    {
        PassFrame frame(a, b, 3);
        for (int32_t n = 1;; ++n) {
            c32ClearDLLErrInfo();
            buf32TestFailNth(BUF32_OP_POINTADDR, n);
            const int32_t code = GetParam()(a, b, 4, 3, 1, work.data(), nullptr);
            buf32TestFailNth(BUF32_OP_POINTADDR, 0);
            if (code == 0) break;
            EXPECT_EQ(code, ERR_FAIL);
            EXPECT_EQ(Reports(), (std::vector<Report>{Err(ERR_FAIL, 999, 4)}));
            ASSERT_LT(n, 1000);
        }
    }
    EXPECT_EQ(kotest::Pixels(b), std::vector<uint8_t>(12, 1));
    buf32Free(a);
    buf32Free(b);
    buf32Free(wide);
}

INSTANTIATE_TEST_SUITE_P(Forms, BoxMean, ::testing::Values(&ko::BoxMeanFilter, &ko::BoxMeanFilterReference),
                         [](const auto& param) { return param.index == 0 ? "Fast" : "Reference"; });

// The fast form at every vector level against the reference one, seeded masks
// of many shapes (widths either side of 4, 8, 16 and 32 lanes and of the
// clipped border columns kept per row, one row 6000 wide, bands of many rows
// of a tall thin one) and every radius of the soft blur.
class BoxMeanForms : public kotest::KoTest {};

TEST_F(BoxMeanForms, FastGivesTheReferenceBytes) {
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1},    {1, 9},   {9, 1},   {2, 2},    {3, 5},   {7, 8},
                                                 {15, 17},  {16, 16}, {17, 3},  {31, 33},  {32, 5},  {33, 31},
                                                 {63, 2},   {64, 9},  {65, 40}, {41, 41},  {100, 7}, {5, 100},
                                                 {100, 80}, {300, 9}, {600, 5}, {6000, 1}, {2, 1500}};
    // Radius 35 on 100 x 80 makes windows of 71 x 71 pixels, past the float
    // multiply's reach.
    const int32_t radii[] = {0, 1, 2, 3, 4, 7, 12, 20, 35, 50};
    uint32_t seed = 0;
    for (const auto& [w, h] : sizes) {
        for (const int32_t radius : radii) {
            ++seed;
            const std::vector<uint8_t> px = softtest::RandomPixels(w, h, seed);
            HKOBUF src = kotest::MakeBuffer(w, h, px);
            HKOBUF fast = kotest::MakeBuffer(w, h, {});
            HKOBUF reference = kotest::MakeBuffer(w, h, {});
            std::vector<uint32_t> work(px.size());
            {
                PassFrame f2(src, reference, h);
                ASSERT_EQ(ko::BoxMeanFilterReference(src, reference, w, h, radius, work.data(), nullptr), 0);
            }
            const std::pair<ko::SimdLevel, int32_t> runs[] = {
                {ko::SimdLevel::kPortable, 1}, {ko::SimdLevel::kSse2, 1}, {ko::SimdLevel::kAvx2, 1},
                {ko::SimdLevel::kAvx2, 2},     {ko::SimdLevel::kAvx2, 3}, {ko::SimdLevel::kAvx2, 7},
                {ko::SimdLevel::kAvx2, 16}};
            for (const auto& [level, threads] : runs) {
                kotest::SimdCap cap(level);
                kotest::ThreadCount count(threads);
                // The work array's old contents must not matter.
                std::fill(work.begin(), work.end(), 0xA5A5A5A5u);
                {
                    PassFrame f1(src, fast, h);
                    ASSERT_EQ(ko::BoxMeanFilter(src, fast, w, h, radius, work.data(), nullptr), 0);
                }
                EXPECT_EQ(kotest::Pixels(fast), kotest::Pixels(reference))
                    << w << "x" << h << " radius " << radius << " seed " << seed << " "
                    << kotest::SimdName(level) << " " << threads << " threads";
                // Only the first row of the work array is used, so that the
                // rest of a freshly zeroed block is never touched.
                EXPECT_TRUE(
                    std::all_of(work.begin() + w, work.end(), [](uint32_t c) { return c == 0xA5A5A5A5u; }))
                    << w << "x" << h << " radius " << radius;
            }
            buf32Free(src);
            buf32Free(fast);
            buf32Free(reference);
        }
    }
}

}  // namespace
