// The exact multiply that stands in for the division by a fixed divisor.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "blur/box_mean.h"
#include "blur/box_rows.h"
#include "blur/soft_blur_divide.h"

namespace {

// Every rounded-up mean the box passes can meet: windows of up to 41 x 41
// pixels (softness 150), every sum from 0 to 255 per pixel.
TEST(ExactDivisor, RoundedUpMeanOfEveryBoxWindowAndSum) {
    for (uint32_t count = 1; count <= 41 * 41; ++count) {
        const ko::ExactDivisor div(count);
        uint32_t bad = 0;
        for (uint32_t sum = 0; sum <= 255 * count; ++sum) {
            const uint32_t n = sum + count - 1;
            bad += div.Divide(n) != n / count;
        }
        ASSERT_EQ(bad, 0u) << "count " << count;
    }
}

// The 16-bit high multiply of the narrow box windows, for every count it
// gives one for and every numerator up to 256 * count - 1; every window the
// soft blur's radii 1 to 7 meet has one.
TEST(BoxColumnsMagic, EveryCountItServes) {
    for (uint32_t count = 0; count <= ko::kBoxColumnsMaxCount + 1; ++count) {
        ko::BoxMagic16 magic{};
        if (!ko::BoxColumnsMagic(count, &magic)) continue;
        ASSERT_GE(count, 2u);
        ASSERT_LE(count, static_cast<uint32_t>(ko::kBoxColumnsMaxCount));
        uint32_t bad = 0;
        for (uint32_t n = 0; n < 256 * count; ++n) {
            const uint32_t high = (n * magic.multiplier) >> 16;
            bad += (high >> magic.shift) != n / count;
        }
        ASSERT_EQ(bad, 0u) << "count " << count;
    }
    for (uint32_t across = 3; across <= 2 * ko::kBoxColumnsMaxRadius + 1; across += 2) {
        for (uint32_t rows = 1; rows <= across; ++rows) {
            ko::BoxMagic16 magic{};
            EXPECT_TRUE(ko::BoxColumnsMagic(across * rows, &magic)) << across << " x " << rows;
        }
    }
}

// The float multiply of the box passes, over the same windows and sums, and
// at every quotient's edges for the larger windows it serves.
TEST(BoxMeanQuotient, EveryBoxWindowAndSum) {
    for (uint32_t count = 1; count <= 41 * 41; ++count) {
        const float inv = 1.0f / static_cast<float>(count);
        uint32_t bad = 0;
        for (uint32_t sum = 0; sum <= 255 * count; ++sum) {
            const uint32_t n = sum + count - 1;
            bad += static_cast<uint32_t>(ko::BoxMeanQuotient(n, inv)) != n / count;
        }
        ASSERT_EQ(bad, 0u) << "count " << count;
    }
    for (uint32_t count = 41 * 41 + 1; count <= ko::kBoxFloatMaxCount; ++count) {
        const float inv = 1.0f / static_cast<float>(count);
        for (uint32_t q = 0; q <= 255; ++q) {
            for (const uint32_t n : {q * count, q * count + count - 1, q * count + count / 2}) {
                ASSERT_EQ(static_cast<uint32_t>(ko::BoxMeanQuotient(n, inv)), q) << n << " / " << count;
            }
        }
    }
}

// The whole range it promises: divisors up to 2^31 - 1, numerators up to
// 2^31 - 1, at the powers of two and around multiples of the divisor, where
// a multiplier one too small or too large would show.
TEST(ExactDivisor, WholeRangeAtTheHardCases) {
    std::mt19937 rng(7);
    std::vector<uint32_t> divisors;
    for (uint32_t b = 0; b < 31; ++b) {
        for (int32_t delta = -2; delta <= 2; ++delta) {
            const int64_t d = (int64_t{1} << b) + delta;
            if (d >= 1 && d <= 0x7FFFFFFF) divisors.push_back(static_cast<uint32_t>(d));
        }
    }
    for (int i = 0; i < 2000; ++i) divisors.push_back(1 + rng() % 0x7FFFFFFFu);
    const uint32_t top = 0x7FFFFFFFu;
    for (const uint32_t d : divisors) {
        const ko::ExactDivisor div(d);
        ASSERT_LT(div.shift(), 63u);
        std::vector<uint32_t> ns = {0, 1, d - 1, d, top, top - 1, top - top % d, top - top % d - 1};
        for (int i = 0; i < 50; ++i) {
            const uint64_t q = rng() % (top / d + 1);
            for (int64_t e = -1; e <= 1; ++e) {
                const int64_t n = static_cast<int64_t>(q * d) + e;
                if (n >= 0 && n <= top) ns.push_back(static_cast<uint32_t>(n));
            }
        }
        for (const uint32_t n : ns) ASSERT_EQ(div.Divide(n), n / d) << n << " / " << d;
    }
}

}  // namespace
