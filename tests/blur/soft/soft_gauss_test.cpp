// The spaced Gaussian pass: flat and empty sources, the rows and columns its
// taps read, fast against reference, and every way it can fail.
#include <random>
#include <vector>

#include "blur/gauss_kernel.h"
#include "blur/soft_blur.h"
#include "blur/spaced_gauss.h"
#include "blur/spaced_gauss_rows.h"
#include "blur/spaced_gauss_vectors.h"
#include "core/simd_level.h"
#include "ko_test.h"
#include "simd_cap.h"
#include "thread_count.h"
#include "soft_support.h"

namespace {

using kotest::Err;
using kotest::Report;
using kotest::Reports;
using softtest::PassFrame;
namespace ptest = ko::plat::test;

using Filter = int32_t (*)(HKOBUF, HKOBUF, int32_t, int32_t, double, int32_t, const PROGRESSINFO*);

class SpacedGauss : public kotest::KoTest, public ::testing::WithParamInterface<Filter> {
  protected:
    // The kernel of softness s, then one pass over px; dst starts at `fill`.
    std::vector<uint8_t> Run(int32_t w, int32_t h, const std::vector<uint8_t>& px, int32_t softness,
                             int32_t* code = nullptr, const PROGRESSINFO* progress = nullptr,
                             uint8_t fill = 0) {
        ko::BuildGaussKernel(3, ko::SoftSigma(softness), ko::SoftSpacing(softness));
        return RunSpacing(w, h, px, ko::SoftSpacing(softness), code, progress, fill);
    }
    std::vector<uint8_t> RunSpacing(int32_t w, int32_t h, const std::vector<uint8_t>& px, double spacing,
                                    int32_t* code = nullptr, const PROGRESSINFO* progress = nullptr,
                                    uint8_t fill = 0) {
        HKOBUF src = kotest::MakeBuffer(w, h, px);
        HKOBUF dst = kotest::MakeBuffer(w, h, std::vector<uint8_t>(px.size(), fill));
        int32_t result;
        {
            PassFrame frame(src, dst, h);
            result = GetParam()(src, dst, w, h, spacing, 3, progress);
        }
        if (code) *code = result;
        std::vector<uint8_t> out = kotest::Pixels(dst);
        buf32Free(src);
        buf32Free(dst);
        return out;
    }
};

TEST_P(SpacedGauss, FlatSourcesStayAndAnyReachedPixelShows) {
    for (const int32_t s : {3, 30, 150}) {
        for (const uint8_t v : {0, 1, 128, 254, 255}) {
            const std::vector<uint8_t> flat(13 * 11, v);
            EXPECT_EQ(Run(13, 11, flat, s), flat) << "softness " << s << " value " << int{v};
        }
    }
    // One faint pixel: every output pixel whose taps reach it is at least 1,
    // the rest is 0.
    std::vector<uint8_t> px(40 * 30, 0);
    px[15 * 40 + 20] = 1;
    const std::vector<uint8_t> out = Run(40, 30, px, 8);  // spacing 8/7: taps 1, 2 or 3 pixels out
    EXPECT_EQ(out[15 * 40 + 20], 1);
    EXPECT_EQ(out[(15 + 3) * 40 + 20 - 3], 1);  // corner tap: trunc(3 * 8/7) = 3
    EXPECT_EQ(out[15 * 40 + 20 + 5], 0);
    EXPECT_EQ(out[0], 0);
}

TEST_P(SpacedGauss, CancelLeavesTheRowsBelowUntouched) {
    const int32_t w = 6, h = 10;
    kotest::ProgressLog log;
    log.cancelAt = 3;
    PROGRESSINFO info = log.Info();
    int32_t code = 0;
    const std::vector<uint8_t> out = Run(w, h, std::vector<uint8_t>(60, 100), 5, &code, &info, 9);
    EXPECT_EQ(code, ERR_CANCELLED);
    for (int32_t i = 0; i < w * h; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], i < 3 * w ? 100 : 9) << i;
    EXPECT_EQ(Reports(), (std::vector<Report>{Err(ERR_CANCELLED, 999, 3), Err(ERR_CANCELLED, 999, 5)}));
}

// Each block and lock of the working storage in turn, each row read and
// written in turn: ERR_FAIL at site 5 and nothing held, until the pass runs
// through. The lock the pass takes on dst is not needed for the rows, so a
// failed one only goes without its unlock.
TEST_P(SpacedGauss, EveryFailureGivesBackWhatItTook) {
    const int32_t w = 5, h = 4;
    const std::vector<uint8_t> px = softtest::RandomPixels(w, h, 3);
    int32_t code = -1;
    const std::vector<uint8_t> good = Run(w, h, px, 20, &code);
    ASSERT_EQ(code, 0);
    struct Seam {
        const char* name;
        std::function<void(int32_t)> arm;
        bool touchesDst;  // whether rows may already be written when it fails
    };
    const Seam seams[] = {
        {"heap alloc", [](int32_t n) { ptest::FailNthAlloc(n); }, false},
        {"heap lock", [](int32_t n) { ptest::FailNthLock(n); }, false},
        {"buffer info", [](int32_t n) { buf32TestFailNth(BUF32_OP_GETINFO, n); }, false},
        {"row line", [](int32_t n) { buf32TestFailNth(BUF32_OP_LINE, n); }, true},
        {"row address", [](int32_t n) { buf32TestFailNth(BUF32_OP_POINTADDR, n); }, true},
        {"buffer lock", [](int32_t n) { buf32TestFailNth(BUF32_OP_LOCK, n); }, false},
    };
    for (const Seam& seam : seams) {
        for (int32_t n = 1;; ++n) {
            SCOPED_TRACE(std::string(seam.name) + " " + std::to_string(n));
            ASSERT_LT(n, 200);
            HKOBUF src = kotest::MakeBuffer(w, h, px);
            HKOBUF dst = kotest::MakeBuffer(w, h, std::vector<uint8_t>(px.size(), 9));
            int32_t result;
            {
                PassFrame frame(src, dst, h);
                c32ClearDLLErrInfo();
                seam.arm(n);
                result = GetParam()(src, dst, w, h, ko::SoftSpacing(20), 3, nullptr);
                buf32TestReset();
                ptest::Reset();
                // The caller's own lock on dst is still there.
                BUFINFO info;
                ASSERT_TRUE(buf32GetInfo(dst, &info));
                EXPECT_EQ(info.nLockCount, 1);
            }
            const std::vector<uint8_t> out = kotest::Pixels(dst);
            buf32Free(src);
            buf32Free(dst);
            ExpectNothingHeld();
            if (result == 0) {
                EXPECT_EQ(out, good);
                break;
            }
            EXPECT_EQ(result, ERR_FAIL);
            EXPECT_EQ(Reports(), (std::vector<Report>{Err(ERR_FAIL, 999, 5)}));
            if (!seam.touchesDst) {
                EXPECT_EQ(out, std::vector<uint8_t>(px.size(), 9));
            }
        }
    }
}

TEST_P(SpacedGauss, RefusesWhatItCannotConvolve) {
    HKOBUF a = kotest::MakeBuffer(4, 3, std::vector<uint8_t>(12, 1));
    HKOBUF b = kotest::MakeBuffer(4, 3, std::vector<uint8_t>(12, 5));
    HKOBUF rgb = kotest::MakeBuffer(4, 3, std::vector<uint8_t>(36, 5), 24);
    ko::BuildGaussKernel(3, 7.5, 3.0 / 7);
    {
        PassFrame frame(a, b, 3);
        struct Case {
            HKOBUF src, dst;
            int32_t w, h;
            double spacing;
            int32_t centre;
        };
        const double inf = std::numeric_limits<double>::infinity();
        const Case cases[] = {
            {a, b, 0, 3, 1.0, 3},          {a, b, 4, 0, 1.0, 3}, {a, b, 5, 3, 1.0, 3},
            {a, b, 4, 3, 1.0, -1},         {a, b, 4, 3, 1.0, 7}, {a, b, 4, 3, inf, 3},
            {a, b, 4, 3, std::nan(""), 3}, {a, b, 4, 3, 1e9, 3}, {a, rgb, 4, 3, 1.0, 3},
            {rgb, b, 4, 3, 1.0, 3},        {0, b, 4, 3, 1.0, 3}, {a, 0, 4, 3, 1.0, 3},
        };
        for (const Case& c : cases) {
            c32ClearDLLErrInfo();
            EXPECT_EQ(GetParam()(c.src, c.dst, c.w, c.h, c.spacing, c.centre, nullptr), ERR_FAIL);
            EXPECT_EQ(Reports(), (std::vector<Report>{Err(ERR_FAIL, 999, 5)}));
        }
        // Tables that were never built, or hold weights that could overflow.
        const int32_t total = ko::t_weightTotal;
        for (const int32_t bad : {0, -5, (1 << 23) + 1}) {
            ko::t_weightTotal = bad;
            EXPECT_EQ(GetParam()(a, b, 4, 3, 1.0, 3, nullptr), ERR_FAIL);
        }
        ko::t_weightTotal = total;
        const int32_t corner = ko::t_weight[0][0];
        ko::t_weight[0][0] = -1;
        EXPECT_EQ(GetParam()(a, b, 4, 3, 1.0, 3, nullptr), ERR_FAIL);
        ko::t_weight[0][0] = 1 << 23;
        EXPECT_EQ(GetParam()(a, b, 4, 3, 1.0, 3, nullptr), ERR_FAIL);
        ko::t_weight[0][0] = corner;
    }
    EXPECT_EQ(kotest::Pixels(b), std::vector<uint8_t>(12, 5));
    buf32Free(a);
    buf32Free(b);
    buf32Free(rgb);
}

INSTANTIATE_TEST_SUITE_P(Forms, SpacedGauss,
                         ::testing::Values(&ko::SpacedGaussFilter, &ko::SpacedGaussFilterReference),
                         [](const auto& param) { return param.index == 0 ? "Fast" : "Reference"; });

// With spacing 3/7 the offsets are 3/7 apart, so output row 10 reads rows 8,
// 9, 9, 10, 10, 10, 11, and taps near the borders read the first or last
// row.
TEST(SpacedGaussRows, RowsOfEveryTap) {
    ko::gauss_detail::Pass p;
    p.height = 40;
    p.centre = 3;
    // The tap rows' spacing and offsets.
    p.spacingY = ko::SoftSpacing(3);
    for (int32_t k = 0; k < 7; ++k) p.rowOffset[k] = static_cast<double>(k - 3) * p.spacingY;
    EXPECT_NEAR(p.rowOffset[0], -1.2857, 1e-4);
    EXPECT_NEAR(p.rowOffset[6], 1.2857, 1e-4);
    auto rows = [&](int32_t y) {
        std::vector<int32_t> r;
        for (int32_t k = 0; k < 7; ++k) r.push_back(ko::gauss_detail::SourceRow(p, y, k));
        return r;
    };
    EXPECT_EQ(rows(10), (std::vector<int32_t>{8, 9, 9, 10, 10, 10, 11}));
    EXPECT_EQ(rows(0), (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(rows(1), (std::vector<int32_t>{0, 0, 0, 1, 1, 1, 2}));
    EXPECT_EQ(rows(39), (std::vector<int32_t>{37, 38, 38, 39, 39, 39, 39}));
    p.spacingY = 6.0;  // softness 30
    for (int32_t k = 0; k < 7; ++k) p.rowOffset[k] = static_cast<double>(k - 3) * p.spacingY;
    EXPECT_EQ(rows(20), (std::vector<int32_t>{2, 8, 14, 20, 26, 32, 38}));
    EXPECT_EQ(rows(36), (std::vector<int32_t>{18, 24, 30, 36, 39, 39, 39}));
}

// The fast form at every vector level against the reference one: seeded masks
// of many sizes (widths either side of the vector widths and of the 384-
// and 1024-column tiles, one row 6000 wide, bands of many rows of a tall
// thin one), the
// spacings of every factor band, and spacings no softness gives: whole
// numbers, negative, and too wide for the tiles.
class SpacedGaussForms : public kotest::KoTest {};

TEST_F(SpacedGaussForms, FastGivesTheReferenceBytes) {
    const std::pair<int32_t, int32_t> sizes[] = {
        {1, 1},   {1, 12},  {12, 1},   {2, 2},    {3, 7},    {8, 8},    {15, 9},
        {17, 16}, {33, 5},  {64, 3},   {97, 20},  {255, 3},  {256, 4},  {257, 3},
        {300, 2}, {520, 2}, {1023, 2}, {1025, 3}, {2100, 2}, {6000, 1}, {2, 1500}};
    struct Kernel {
        int32_t softness;
        double spacing;
    };
    const Kernel kernels[] = {{3, ko::SoftSpacing(3)},
                              {8, ko::SoftSpacing(8)},
                              {9, ko::SoftSpacing(9)},
                              {30, 6.0},
                              {50, ko::SoftSpacing(50)},
                              {64, ko::SoftSpacing(64)},
                              {150, ko::SoftSpacing(150)},
                              {20, 1.0},
                              {20, -2.3},
                              {20, 60.0},
                              {20, 0.0},
                              {150, 1e5},
                              // x + o_j rounds up to a whole number the
                              // taps' floor does not reach.
                              {20, 0.99999999999999989}};
    uint32_t seed = 100;
    for (const Kernel& k : kernels) {
        ko::BuildGaussKernel(3, ko::SoftSigma(k.softness), k.spacing);
        for (const auto& [w, h] : sizes) {
            ++seed;
            const std::vector<uint8_t> px = softtest::RandomPixels(w, h, seed);
            HKOBUF src = kotest::MakeBuffer(w, h, px);
            HKOBUF fast = kotest::MakeBuffer(w, h, {});
            HKOBUF reference = kotest::MakeBuffer(w, h, {});
            {
                PassFrame f2(src, reference, h);
                ASSERT_EQ(ko::SpacedGaussFilterReference(src, reference, w, h, k.spacing, 3, nullptr), 0);
            }
            const std::pair<ko::SimdLevel, int32_t> runs[] = {
                {ko::SimdLevel::kPortable, 1}, {ko::SimdLevel::kSse2, 1}, {ko::SimdLevel::kAvx2, 1},
                {ko::SimdLevel::kAvx2, 2},     {ko::SimdLevel::kAvx2, 3}, {ko::SimdLevel::kAvx2, 7},
                {ko::SimdLevel::kAvx2, 16}};
            for (const auto& [level, threads] : runs) {
                kotest::SimdCap cap(level);
                kotest::ThreadCount count(threads);
                {
                    PassFrame f1(src, fast, h);
                    ASSERT_EQ(ko::SpacedGaussFilter(src, fast, w, h, k.spacing, 3, nullptr), 0);
                }
                EXPECT_EQ(kotest::Pixels(fast), kotest::Pixels(reference))
                    << w << "x" << h << " spacing " << k.spacing << " seed " << seed << " "
                    << kotest::SimdName(level) << " " << threads << " threads";
            }
            buf32Free(src);
            buf32Free(fast);
            buf32Free(reference);
        }
    }
}

// The interior bodies' division by a total just under 2^20 (the shortfall
// folded into the rounding term), at every quotient's edges and for the
// shortfalls at either end of the range it serves, against plain division.
#if KO_SIMD_X86
TEST(SpacedGaussInterior, NearDivisionAtEveryQuotientsEdges) {
    const ko::SimdLevel top = ko::ActiveSimdLevel();
    for (const uint32_t e : {0u, 1u, 17u, 48u, 4095u, 4096u}) {
        const uint32_t d = (uint32_t{1} << 20) - e;
        std::vector<int32_t> sums;
        std::vector<uint8_t> want;
        for (uint32_t q = 0; q <= 256; ++q) {
            for (const int64_t off : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{d} - 1}) {
                const int64_t n = int64_t{q} * d + off;  // sum + d - 1
                if (n < d - 1 || n > 256 * int64_t{d} - 1) continue;
                sums.push_back(static_cast<int32_t>(n - (d - 1)));
                want.push_back(static_cast<uint8_t>(n / d));
            }
        }
        while (sums.size() % 64) {
            sums.push_back(0);
            want.push_back(0);
        }
        const std::vector<int32_t> none(sums.size(), 0);
        const int32_t* v[7] = {sums.data(), none.data(), none.data(), none.data(),
                               none.data(), none.data(), none.data()};
        const ko::GaussDivide divide{(uint32_t{1} << 20) - 1, 0, 0, true, e};
        // Flat sums no step meets, so that every step divides.
        const ko::GaussFlatSums flat{0xFFFFFFF0u, 0xFFFFFFF1u, 0, 0};
        std::vector<uint8_t> got(sums.size(), 0xEE);
        if (top >= ko::SimdLevel::kSse2) {
            ASSERT_EQ(ko::GaussInteriorSse2(v, got.data(), sums.size(), divide), sums.size());
            EXPECT_EQ(got, want) << "SSE2, shortfall " << e;
        }
        if (top >= ko::SimdLevel::kAvx2) {
            std::fill(got.begin(), got.end(), 0xEE);
            ASSERT_EQ(ko::GaussInteriorAvx2(v, got.data(), sums.size(), divide, flat), sums.size());
            EXPECT_EQ(got, want) << "AVX2, shortfall " << e;
        }
    }
}
#endif

// A kernel no softness makes: lopsided, and with weights too large for
// 16-bit products, so the fast form's general path is the one compared
// (over rows of up to three of its 384-column tiles).
TEST_F(SpacedGaussForms, LopsidedKernelsToo) {
    std::mt19937 rng(77);
    for (int32_t round = 0; round < 6; ++round) {
        int32_t total = 0;
        for (int32_t t = 0; t < 49; ++t) {
            const int32_t w =
                round % 2 ? static_cast<int32_t>(rng() % 160000) : static_cast<int32_t>(rng() % 30000);
            ko::t_weight[t / 7][t % 7] = w;
            total += w;
        }
        ko::t_weightTotal = total - static_cast<int32_t>(rng() % 40);
        for (const auto& [w, h] : {std::pair{1, 1}, {9, 13}, {40, 7}, {300, 3}, {800, 2}}) {
            const std::vector<uint8_t> px =
                softtest::RandomPixels(w, h, static_cast<uint32_t>(500 + round * 10 + w));
            HKOBUF src = kotest::MakeBuffer(w, h, px);
            HKOBUF fast = kotest::MakeBuffer(w, h, {});
            HKOBUF reference = kotest::MakeBuffer(w, h, {});
            const double spacing = 0.7 + round * 2.9;
            {
                PassFrame f2(src, reference, h);
                ASSERT_EQ(ko::SpacedGaussFilterReference(src, reference, w, h, spacing, 3, nullptr), 0);
            }
            for (const ko::SimdLevel level : kotest::kSimdLevels) {
                kotest::SimdCap cap(level);
                {
                    PassFrame f1(src, fast, h);
                    ASSERT_EQ(ko::SpacedGaussFilter(src, fast, w, h, spacing, 3, nullptr), 0);
                }
                EXPECT_EQ(kotest::Pixels(fast), kotest::Pixels(reference))
                    << w << "x" << h << " round " << round << " " << kotest::SimdName(level);
            }
            buf32Free(src);
            buf32Free(fast);
            buf32Free(reference);
        }
    }
}

}  // namespace
