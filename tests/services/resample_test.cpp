// The resampler against a plain reference of its filters, and at the sizes
// where 32-bit size arithmetic would overflow.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "ko_test.h"

namespace {

using kotest::KoTest;
using kotest::MakeBuffer;
using kotest::Pixels;

class Resample : public KoTest {};

// Weights of source pixels for output pixel i of an axis, straight from the
// definitions: the covered share of each source pixel when shrinking, the
// triangle around the mapped centre with clamped edges when enlarging.
std::vector<double> ReferenceWeights(int64_t from, int64_t to, int64_t i) {
    // In both branches the weights add up to 1, so a constant image keeps its level.
    std::vector<double> w(static_cast<size_t>(from), 0.0);
    // Equal sizes come here too: the span is then exactly pixel i, which gets weight 1.
    if (to <= from) {
        // Output pixel i covers the source span from a to b. For 9 to 4 and i = 1 that is 2.25 to
        // 4.5, so pixels 2, 3 and 4 weigh 3/9, 4/9 and 2/9.
        const double a = double(i) * double(from) / double(to), b = double(i + 1) * double(from) / double(to);
        for (int64_t j = 0; j < from; ++j)
            w[size_t(j)] = std::max(0.0, std::min(b, double(j + 1)) - std::max(a, double(j))) / (b - a);
        return w;
    }
    // Pixel centres sit at half steps, hence the two halves. For 9 to 18 and i = 0, x is -0.25, so
    // j0 is -1 and f is 0.75.
    const double x = (double(i) + 0.5) * double(from) / double(to) - 0.5;
    const double j0 = std::floor(x), f = x - j0;
    // Adds rather than assigns, because at an edge both neighbours can clamp to the same pixel. In
    // the example above 0.25 and 0.75 both land on pixel 0 and make 1.
    const auto clampAdd = [&](double j, double v) {
        w[size_t(std::min<double>(std::max(j, 0.0), double(from - 1)))] += v;
    };
    clampAdd(j0, 1.0 - f);
    clampAdd(j0 + 1, f);
    return w;
}

TEST_F(Resample, MatchesTheFiltersWithinRounding) {
    // The sizes shrink, enlarge or keep each axis independently, including mixed directions such
    // as 9x7 to 20x3, at one, three and four bytes per pixel.
    const struct {
        int32_t w, h, bits, nw, nh;
    } cases[] = {
        {9, 7, 8, 4, 3},     {9, 7, 8, 18, 14}, {9, 7, 8, 20, 3},  {9, 7, 8, 3, 20},   {13, 5, 24, 6, 11},
        {6, 6, 32, 17, 2},   {50, 3, 8, 7, 3},  {3, 50, 8, 3, 51}, {1, 1, 8, 5, 4},    {40, 1, 24, 1, 9},
        {31, 29, 8, 16, 15}, {8, 8, 8, 8, 5},   {5, 9, 32, 10, 9}, {100, 2, 8, 33, 1}, {7, 7, 8, 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << "x" << c.bits << " -> " << c.nw << "x" << c.nh);
        const int32_t bpp = c.bits / 8;
        std::vector<uint8_t> px(size_t(c.w) * size_t(c.h) * size_t(bpp));
        uint32_t seed = 12345;
        // A fixed seed gives the same pixels in every run. The top byte is taken because the low
        // bits of such a generator repeat quickly. The unsigned product wraps by definition.
        for (auto& v : px) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        HKOBUF src = MakeBuffer(c.w, c.h, px, c.bits), out = 0;
        const int32_t wh[2] = {c.nw, c.nh};
        ASSERT_TRUE(ko32BufferResampleEx(wh, src, &out, 0, 0, 1));
        const auto got = Pixels(out);
        ASSERT_EQ(got.size(), size_t(c.nw) * size_t(c.nh) * size_t(bpp));
        for (int32_t y = 0; y < c.nh; ++y) {
            const auto wy = ReferenceWeights(c.h, c.nh, y);
            for (int32_t x = 0; x < c.nw; ++x) {
                const auto wx = ReferenceWeights(c.w, c.nw, x);
                for (int32_t ch = 0; ch < bpp; ++ch) {
                    // The exact value, summed over the whole source in floating point with no
                    // rounding between the axes.
                    double v = 0;
                    for (int32_t sy = 0; sy < c.h; ++sy)
                        for (int32_t sx = 0; sx < c.w; ++sx)
                            v += wy[size_t(sy)] * wx[size_t(sx)] *
                                 px[(size_t(sy) * size_t(c.w) + size_t(sx)) * size_t(bpp) + size_t(ch)];
                    const int got1 = got[(size_t(y) * size_t(c.nw) + size_t(x)) * size_t(bpp) + size_t(ch)];
                    // One rounding to a byte costs at most 0.5, and the rest is room for small
                    // arithmetic error. A resampler that rounded to whole bytes between the two
                    // axes could go past this.
                    ASSERT_LE(std::fabs(got1 - v), 0.5 + 1e-3) << "at " << x << "," << y << " channel " << ch;
                }
            }
        }
        if (c.nw == c.w && c.nh == c.h) {
            EXPECT_EQ(got, px) << "the same size is an exact copy";
        }
        buf32Free(out);
        buf32Free(src);
    }
}

TEST_F(Resample, AnAxisOfTheSameSizeIsCopiedExactly) {
    std::vector<uint8_t> px(12 * 5);
    // 37 is odd, so the 60 values are all different and a misplaced column would show.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37 % 256);
    HKOBUF src = MakeBuffer(12, 5, px), out = 0;
    const int32_t wh[2] = {12, 1};  // rows shrink to their column means, columns untouched
    ASSERT_TRUE(ko32BufferResampleEx(wh, src, &out, 0, 0, 1));
    const auto got = Pixels(out);
    for (size_t x = 0; x < 12; ++x) {
        int sum = 0;
        for (size_t y = 0; y < 5; ++y) sum += px[y * 12 + x];
        // The mean of five, rounded to nearest in whole numbers. Column 0 holds 0, 188, 120, 52
        // and 240, which sum to 600, and 1205 / 10 gives 120.
        EXPECT_EQ(got[x], (sum * 2 + 5) / 10) << x;
    }
    buf32Free(out);
    buf32Free(src);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with this macro and Clang through __has_feature, so both are
// asked.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// Sizes whose byte counts or filter sums pass the 32-bit limits. Each call
// succeeds or fails cleanly; a result holds the source's levels where they
// are known exactly: a constant stays constant, and the ends of a ramp stay
// its ends.
TEST_F(Resample, LongThinShapesAtTheLimits) {
    const int32_t big = std::numeric_limits<int32_t>::max();
    const struct {
        int32_t w, h, nw, nh;
    } cases[] = {
        {1, 1, 100'000'000, 1},
        {1, 1, 1, 100'000'000},
        {1, 1, 120'000'000, 1},
        {1, 1, 1, 120'000'000},
        {1, 1, 150'000'000, 1},
        {1, 1, 1, 150'000'000},
        {1, 1, big, 1},
        {1, 1, 1, big},
        {100'000'000, 1, 150'000'000, 1},
        {1, 100'000'000, 1, 200'000'000},
        {1, 100'000'000, 1, 50'000'000},
        {100'000'000, 1, 50'000'000, 1},
        {100'000'000, 1, 1, 1},
        {1, 100'000'000, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh);
        // The results of 2 GB run when KOSHADOW_LARGE_TESTS is set, and not
        // in the instrumented build: shared machines may not have the memory.
        if (int64_t(c.nw) * c.nh > 200'000'000 && (kSanitized || !std::getenv("KOSHADOW_LARGE_TESTS")))
            continue;
        HKOBUF src = 0;
        // A null fill is enough, as the loop below writes every byte.
        ASSERT_TRUE(buf32Alloc(&src, 8, c.w, c.h, 0, nullptr));
        uint8_t* p = nullptr;
        ASSERT_TRUE(buf32Lock(src, BUF32_LOCK_WRITE, &p));
        const int64_t n = int64_t(c.w) * c.h;
        // A single source pixel or a handful of output pixels leaves no room to probe clear of the
        // step between the two levels, so those cases use one level throughout.
        const bool constant = n == 1 || (c.nw == 1 && c.nh == 1) || c.nw * int64_t(c.nh) < 8;
        // Otherwise the first half is 10 and the second 250, with one step in the middle.
        for (int64_t i = 0; i < n; ++i) p[i] = constant ? 201 : uint8_t(i < n / 2 ? 10 : 250);
        buf32Unlock(src);
        HKOBUF out = 0;
        const int32_t wh[2] = {c.nw, c.nh};
        // A refusal, for lack of memory say, is accepted here. Only a result that was made is
        // checked, and the source is freed either way.
        if (ko32BufferResampleEx(wh, src, &out, 0, 0, 1)) {
            uint8_t* q = nullptr;
            ASSERT_TRUE(buf32Lock(out, BUF32_LOCK_READ, &q));
            const int64_t m = int64_t(c.nw) * c.nh;
            // When enlarging, outputs m / 2 - 1 and m / 2 can blend the two levels, so the middle
            // probes stay two pixels from m / 2. The quarters and the ends lie well inside one
            // level.
            for (int64_t i : {int64_t{0}, m / 4, m / 2 - 2, m / 2 + 2, 3 * m / 4, m - 1}) {
                // For a result of one pixel the middle probes are -2 and 2, both outside it.
                if (i < 0 || i >= m) continue;
                const int want = constant ? 201 : i < m / 2 ? 10 : 250;
                EXPECT_EQ(q[i], want) << "byte " << i;
            }
            buf32Unlock(out);
            buf32Free(out);
        }
        buf32Free(src);
    }
}

TEST_F(Resample, RefusesWhatItCannotMake) {
    HKOBUF src = MakeBuffer(2, 2, {1, 2, 3, 4}), none = 0;
    const int32_t big = std::numeric_limits<int32_t>::max();
    // The first three have a side that is not positive. The last two have valid sides but too
    // large a product: 65536 x 32768 is 2 to the power 31, one more than an int32_t holds.
    const int32_t sizes[][2] = {{0, 5}, {5, 0}, {-1, 1}, {big, 2}, {65536, 32768}};
    for (const auto& wh : sizes)
        EXPECT_FALSE(ko32BufferResampleEx(wh, src, &none, 0, 0, 1)) << wh[0] << "x" << wh[1];
    const int32_t ok[2] = {3, 3};
    EXPECT_FALSE(ko32BufferResampleEx(ok, 0, &none, 0, 0, 1));
    EXPECT_FALSE(ko32BufferResampleEx(ok, src, nullptr, 0, 0, 1));
    // None of the refused calls may have written a handle.
    EXPECT_EQ(none, 0u);
    buf32Free(src);
}

}  // namespace
