// Spread and choke by exact Euclidean distance, against a brute-force search
// on small masks.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "style/distance_transform.h"
#include "style_support.h"
#include "thread_count.h"

namespace {

// Each test compares a result with an answer obtained another way. Masks() supplies small random
// masks; BruteForce() gives their squared distances, which are checked against SquaredDistances
// directly and then, over a padded frame, turned into the pixels SpreadMask should produce. The
// wide cases are too large for that search, so there the one-thread result serves as the reference
// for two threads. Buffers made through handles are freed by the tests themselves.
class DistanceTest : public kotest::KoTest {};

// The squared distance from each pixel to the nearest pixel on, by trying
// them all.
std::vector<int64_t> BruteForce(const std::vector<uint8_t>& on, int32_t w, int32_t h) {
    // With nothing on, this start value stays in every pixel, so the transform has to report the
    // int32 maximum for an empty mask too.
    std::vector<int64_t> out(on.size(), std::numeric_limits<int32_t>::max());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t v = 0; v < h; ++v)
                for (int32_t u = 0; u < w; ++u)
                    if (on[size_t(v) * size_t(w) + size_t(u)])
                        out[size_t(y) * size_t(w) + size_t(x)] =
                            std::min<int64_t>(out[size_t(y) * size_t(w) + size_t(x)],
                                              int64_t(x - u) * (x - u) + int64_t(y - v) * (y - v));
    return out;
}

struct Mask {
    int32_t w, h;
    std::vector<uint8_t> px;
};

std::vector<Mask> Masks() {
    // The fixed seed gives the same masks on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<Mask> masks;
    const int32_t sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {17, 13}, {31, 29}};
    for (auto [w, h] : sizes)
        for (int density : {0, 2, 30, 100}) {
            Mask m{w, h, std::vector<uint8_t>(size_t(w) * size_t(h))};
            // The density is the percentage chance of a level from 128 to 255; the other pixels
            // get 0 to 127 rather than plain 0, so the thresholding is exercised as well.
            for (uint8_t& v : m.px)
                v = int(rng() % 100) < density ? uint8_t(128 + rng() % 128) : uint8_t(rng() % 128);
            masks.push_back(m);
        }
    return masks;
}

TEST_F(DistanceTest, SquaredDistancesMatchABruteForceSearch) {
    for (const Mask& m : Masks()) {
        std::vector<uint8_t> on(m.px.size());
        for (size_t i = 0; i < on.size(); ++i) on[i] = m.px[i] >= MASK_THRESHOLD;
        std::vector<int32_t> d(on.size());
        ASSERT_TRUE(ko::SquaredDistances(on.data(), m.w, m.h, d.data()));
        const std::vector<int64_t> want = BruteForce(on, m.w, m.h);
        for (size_t i = 0; i < d.size(); ++i) ASSERT_EQ(d[i], want[i]) << m.w << " x " << m.h << " at " << i;
    }
}

TEST_F(DistanceTest, SpreadAndChokeKeepExactlyThePixelsWithinTheDistance) {
    for (const Mask& m : Masks())
        for (int32_t amount : {1, 2, 3, 7, -1, -2, -5}) {
            ko::WorkArray<uint8_t> out;
            int32_t ow = 0, oh = 0;
            ASSERT_TRUE(ko::SpreadMask(m.px.data(), m.w, m.h, amount, &out, &ow, &oh));
            // Only a spread enlarges the result: 17 x 13 spread by 3 gives 23 x 19, while a choke
            // keeps 17 x 13.
            const int32_t pad = amount > 0 ? amount : 0;
            ASSERT_EQ(ow, m.w + 2 * pad);
            ASSERT_EQ(oh, m.h + 2 * pad);
            // The frame the distances are measured in: grown for a spread, with a
            // ring of outside for a choke.
            const int32_t ring = amount > 0 ? amount : 1, fw = m.w + 2 * ring, fh = m.h + 2 * ring;
            // For a choke the frame starts as all on because "on" then means outside: the ring
            // counts as outside, and a solid mask is eroded from its borders too.
            std::vector<uint8_t> on(size_t(fw) * size_t(fh), amount > 0 ? 0 : 1);
            for (int32_t y = 0; y < m.h; ++y)
                for (int32_t x = 0; x < m.w; ++x) {
                    const bool in = m.px[size_t(y) * size_t(m.w) + size_t(x)] >= MASK_THRESHOLD;
                    on[size_t(y + ring) * size_t(fw) + size_t(x + ring)] = amount > 0 ? in : !in;
                }
            const std::vector<int64_t> d = BruteForce(on, fw, fh);
            // Squares are compared, so no root is rounded and the sign of the amount drops out.
            // For an amount of 2 the limit is 4: an offset of (1, 1) gives 2 and is within, (2, 1)
            // gives 5 and is not. A distance equal to the limit is filled by a spread and removed
            // by a choke.
            const int64_t limit = int64_t(amount) * amount;
            for (int32_t y = 0; y < oh; ++y)
                for (int32_t x = 0; x < ow; ++x) {
                    // A spread's result has the size of the frame, but a choke's lacks the ring,
                    // hence the shift by one.
                    const int32_t fx = amount > 0 ? x : x + 1, fy = amount > 0 ? y : y + 1;
                    const int64_t dist = d[size_t(fy) * size_t(fw) + size_t(fx)];
                    const uint8_t want = amount > 0 ? (dist <= limit ? 255 : 0) : (dist > limit ? 255 : 0);
                    ASSERT_EQ(out.get()[size_t(y) * size_t(ow) + size_t(x)], want)
                        << m.w << " x " << m.h << " amount " << amount << " at " << x << ", " << y;
                }
        }
}

// Spreads and chokes whose frames span many 64-column blocks, so that a
// band of the pass down holds several blocks once the work is threaded:
// the inputs that once wrote past the pass's one-block scratch. Each gives
// at two threads the bytes of one thread.
struct WideCase {
    const char* name;
    int32_t w, h;
    // The lambdas capture nothing, so they convert to this plain pointer; the caller frees the
    // buffer returned in out.
    int32_t (*run)(HKOBUF mask, HKOBUF* out, SHADOWPOS* pos);
};

const WideCase kWideCases[] = {
    {"1200 x 300, spread 8", 1200, 300,
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         const STYLESHADOW s = kostyle::Style(0, 8);
         return koStyleShadow(m, &s, out, pos, nullptr);
     }},
    {"1 x 1, spread 2000", 1, 1,
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         // Padding of 2000 on each side turns the single pixel into a frame 4001 wide, more than
         // 62 blocks of 64 columns.
         const STYLESHADOW s = kostyle::Style(0, 2000);
         return koStyleShadow(m, &s, out, pos, nullptr);
     }},
    {"512 x 512, a tight and a wide choked shadow", 512, 512,
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         STYLESHADOW list[2] = {kostyle::Style(8, 0, 0, 3), kostyle::Style(70, -10, 0, 20)};
         list[0].nOpacity = 60;
         list[1].nOpacity = 30;
         return koStyleStack(m, 0, list, 2, KSF_DITHER, out, pos, nullptr);
     }},
};

TEST_F(DistanceTest, SpreadsOverManyColumnBlocksGiveTheOneThreadBytesOnTwoThreads) {
    for (const WideCase& c : kWideCases) {
        SCOPED_TRACE(c.name);
        // An ellipse touching every edge of the mask.
        HKOBUF mask = kotest::MakeMask(c.w, c.h, [&](int32_t x, int32_t y) {
            // Pixel centres are scaled to between -1 and 1; for a width of 1 this gives 0, so the
            // 1 x 1 mask is on.
            const double u = (2.0 * x + 1 - c.w) / c.w, v = (2.0 * y + 1 - c.h) / c.h;
            return uint8_t(u * u + v * v <= 1.0 ? 255 : 0);
        });
        std::vector<uint8_t> one;
        SHADOWPOS onePos{};
        // One thread must come first, since its pass stores what the next is compared with.
        for (int32_t threads : {1, 2}) {
            // The object needs a name to live through the iteration; a bare temporary would be
            // gone before the run.
            const kotest::ThreadCount count(threads);
            HKOBUF out = 0;
            SHADOWPOS pos{};
            ASSERT_TRUE(c.run(mask, &out, &pos)) << threads << " threads";
            const std::vector<uint8_t> px = kotest::Pixels(out);
            buf32Free(out);
            if (threads == 1) {
                one = px;
                onePos = pos;
                continue;
            }
            EXPECT_EQ(px, one) << threads << " threads";
            EXPECT_EQ(pos.nWidth, onePos.nWidth);
            EXPECT_EQ(pos.nHeight, onePos.nHeight);
        }
        buf32Free(mask);
    }
}

}  // namespace
