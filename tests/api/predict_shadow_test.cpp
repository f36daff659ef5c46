// koPredictShadow: the placement koCreateShadow and koCreateFloorShadow
// deliver, known from the record and the source's size alone.
#include "ko_test.h"

namespace {

using kotest::KoTest;
using kotest::MakeMask;
using kotest::Param;

class PredictShadow : public KoTest {};

bool operator==(const SHADOWPOS& a, const SHADOWPOS& b) {
    return a.nLeft == b.nLeft && a.nTop == b.nTop && a.nWidth == b.nWidth && a.nHeight == b.nHeight;
}

TEST_F(PredictShadow, EqualsThePlacementOfTheMadeShadowForEveryType) {
    // Odd and even sizes, shrinking and growing scales (the halo's parity),
    // offsets each way and a softness of 0; the source is all object, so the
    // floor types' placement is the one predicted too.
    const struct {
        int32_t w, h;
        SHADOWPARAM p;
    } cases[] = {
        {17, 9, Param(ST_RIGHT_DOWN, 5, 3, 100, 4)},     {17, 9, Param(ST_LEFT_DOWN, 5, -3, 73, 2)},
        {16, 11, Param(ST_RIGHT_UP, -7, 2, 150, 0)},     {3, 2, Param(ST_LEFT_UP, 1, 1, 50, 6)},
        {17, 9, Param(ST_CENTER, 99, 99, 151, 3)},       {16, 10, Param(ST_CENTER, 0, 0, 57, 1)},
        {1, 1, Param(ST_CENTER, 0, 0, 50, 0)},           {20, 14, Param(ST_FLOOR, 30, 10, 100, 3)},
        {20, 14, Param(ST_FLOOR_MIRROR, 60, 0, 180, 5)}, {9, 30, Param(ST_FLOOR, 0, 100, 50, 0)},
    };
    for (const auto& c : cases) {
        const HKOBUF src = MakeMask(c.w, c.h, [](int32_t, int32_t) { return uint8_t(255); });
        HKOBUF made = 0;
        SHADOWPOS want{}, got{-1, -1, -1, -1};
        ASSERT_TRUE(koCreateShadow(src, &c.p, &made, &want, 1, 1, nullptr)) << c.p.nType;
        EXPECT_TRUE(koPredictShadow(&c.p, c.w, c.h, KO_FLOOR_LIMIT, &got));
        EXPECT_TRUE(got == want) << "type " << c.p.nType << " scale " << c.p.nScale << ": " << got.nLeft
                                 << "," << got.nTop << " " << got.nWidth << "x" << got.nHeight;
        buf32Free(made);
        buf32Free(src);
    }
}

TEST_F(PredictShadow, RefusesWhatCreationRefusesWithoutAReport) {
    SHADOWPOS pos{7, 7, 7, 7};
    const SHADOWPARAM ok = Param(ST_RIGHT_DOWN, 1, 1, 100, 1);
    SHADOWPARAM badSize = ok;
    badSize.cbSize = 20;
    const struct {
        const char* what;
        const SHADOWPARAM* p;
        int32_t w, h, limit;
        SHADOWPOS* out;
    } cases[] = {
        {"null record", nullptr, 4, 4, 100, &pos},  {"null placement", &ok, 4, 4, 100, nullptr},
        {"no width", &ok, 0, 4, 100, &pos},         {"no height", &ok, 4, -1, 100, &pos},
        {"record size", &badSize, 4, 4, 100, &pos},
    };
    for (const auto& c : cases) EXPECT_FALSE(koPredictShadow(c.p, c.w, c.h, c.limit, c.out)) << c.what;
    const SHADOWPARAM refused[] = {
        Param(7, 0, 0, 100, 0),
        Param(ST_CENTER, 0, 0, KO_SCALE_MAX + 1, 0),
        Param(ST_CENTER, 0, 0, 100, KO_SOFTNESS_MAX + 1),
        Param(ST_FLOOR, KO_SLANT_MAX + 1, 0, 100, 0),
        Param(ST_FLOOR, 10, 51, 100, 0),            // past the floor limit of 50 below
        Param(ST_RIGHT_DOWN, INT32_MAX, 0, 50, 0),  // a corner beyond 32 bits
    };
    for (const SHADOWPARAM& p : refused) EXPECT_FALSE(koPredictShadow(&p, 8, 8, 50, &pos)) << p.nType;
    const SHADOWPARAM floor = Param(ST_FLOOR, 10, 10, 100, 0);
    EXPECT_FALSE(koPredictShadow(&floor, 8, 8, 0, &pos)) << "floor limit below 1";
    EXPECT_EQ(pos.nLeft, 7);
    EXPECT_EQ(c32GetDLLErrCount(), 0);
}

}  // namespace
