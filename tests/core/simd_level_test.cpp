#include "core/simd_level.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "simd_cap.h"

namespace {

using ko::SimdLevel;

// The names KOSHADOW_SIMD takes, and what it does with anything else.
TEST(SimdLevel, NamesOfTheCap) {
    const struct {
        const char* text;
        bool known;
        SimdLevel level;
    } cases[] = {
        {"portable", true, SimdLevel::kPortable}, {"sse2", true, SimdLevel::kSse2},
        {"avx2", true, SimdLevel::kAvx2},         {"AVX2", false, SimdLevel::kAvx2},
        {"avx512", false, SimdLevel::kAvx2},      {"", false, SimdLevel::kAvx2},
        {nullptr, false, SimdLevel::kAvx2},
    };
    for (const auto& c : cases) {
        SimdLevel got = SimdLevel::kAvx2;
        EXPECT_EQ(ko::ParseSimdLevel(c.text, &got), c.known) << (c.text ? c.text : "(null)");
        EXPECT_EQ(got, c.level) << (c.text ? c.text : "(null)");
    }
}

// KOSHADOW_SIMD sets the cap the process starts with; without it, or with a
// value that names no level, there is none. (Each test runs in a process of
// its own, so no other test has moved the cap.)
TEST(SimdLevel, TheEnvironmentSetsTheStartingCap) {
    SimdLevel want = SimdLevel::kAvx2;
    ko::ParseSimdLevel(std::getenv("KOSHADOW_SIMD"), &want);
    EXPECT_EQ(ko::SimdCap(), want);
}

// A cap is never exceeded, reaches the level it names where the processor
// has it (the engines' tests at every level rely on that), and putting the
// cap back restores the level.
TEST(SimdLevel, CapsAndTheirLifting) {
    const SimdLevel before = ko::ActiveSimdLevel();
    const SimdLevel widest = ko::ProcessorSimdLevel();
    for (const SimdLevel cap : kotest::kSimdLevels) {
        kotest::SimdCap scoped(cap);
        const SimdLevel got = ko::ActiveSimdLevel();
        EXPECT_EQ(got, static_cast<int32_t>(cap) <= static_cast<int32_t>(widest) ? cap : widest)
            << kotest::SimdName(cap);
        EXPECT_EQ(ko::SimdCap(), cap);
    }
    EXPECT_EQ(ko::ActiveSimdLevel(), before);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_GE(static_cast<int32_t>(widest), static_cast<int32_t>(SimdLevel::kSse2));
#endif
}

}  // namespace
