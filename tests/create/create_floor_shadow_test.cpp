// koCreateFloorShadow: the host's floor limit, the predicted placement, and
// the refusals.
#include <random>

#include "ko_test.h"

namespace {

using kotest::Err;
using kotest::KoTest;
using kotest::MakeMask;
using kotest::Param;
using kotest::Reports;

// Drives koCreateFloorShadow with a floor limit passed by the caller and compares the placement
// with koGetFloorShadowResult or with fixed numbers. The refusals fall into two kinds: bad
// records, limits and sources leave no report, while a type that is not a floor type is reported
// from the projection. Sources and delivered results are freed by hand in each test.
class CreateFloorShadow : public KoTest {};

// The placement delivered is the one predicted, for many masks and records.
TEST_F(CreateFloorShadow, DeliversThePredictedPlacement) {
    // The seed is fixed, so a case number in a failure message leads to the same mask and record
    // when the same build runs again.
    std::mt19937 rng(20261231);
    for (int i = 0; i < 60; ++i) {
        const int32_t w = 1 + int32_t(rng() % 40), h = 1 + int32_t(rng() % 40);
        // The corner lies inside the mask, but the pattern also clears each pixel where x + y is a
        // multiple of 3. A 1 x 1 mask therefore has no object at all, and the calls must succeed
        // on such a mask too.
        const int32_t x0 = int32_t(rng() % uint32_t(w)), y0 = int32_t(rng() % uint32_t(h));
        HKOBUF src = MakeMask(
            w, h, [&](int32_t x, int32_t y) { return uint8_t(x >= x0 && y >= y0 && (x + y) % 3 ? 200 : 0); });
        const int32_t limit = 1 + int32_t(rng() % 300);
        // The ranges stay within what the entry accepts: nY runs from 0 up to and including the
        // limit, scale from 50 to 200, softness from 0 to 11.
        const SHADOWPARAM p =
            Param(ST_FLOOR + int32_t(rng() % 2), int32_t(rng() % 76), int32_t(rng() % uint32_t(limit + 1)),
                  50 + int32_t(rng() % 151), int32_t(rng() % 12));
        SCOPED_TRACE(testing::Message() << "case " << i);
        SHADOWPOS predicted{}, made{};
        ASSERT_TRUE(koGetFloorShadowResult(&p, src, &predicted, limit));
        HKOBUF result = 0;
        // Harden and engine are drawn at random because the prediction is not told about them:
        // neither may change the placement.
        ASSERT_TRUE(koCreateFloorShadow(src, &p, &result, &made, int32_t(rng() % 2), int32_t(rng() % 2),
                                        limit, nullptr));
        EXPECT_EQ(made.nLeft, predicted.nLeft);
        EXPECT_EQ(made.nTop, predicted.nTop);
        EXPECT_EQ(made.nWidth, predicted.nWidth);
        EXPECT_EQ(made.nHeight, predicted.nHeight);
        buf32Free(result);
        buf32Free(src);
    }
}

TEST_F(CreateFloorShadow, SoftnessZeroPlacesTheBareFloorBuffer) {
    HKOBUF src = MakeMask(200, 150, [](int32_t x, int32_t y) {
        return uint8_t(x >= 30 && x < 130 && y >= 20 && y < 120 ? 255 : 0);
    });
    const SHADOWPARAM p = Param(ST_FLOOR, 30, 50, 100, 0);
    HKOBUF result = 0;
    SHADOWPOS pos{};
    ASSERT_TRUE(koCreateFloorShadow(src, &p, &result, &pos, 1, 1, 100, nullptr));
    EXPECT_EQ(pos.nLeft, 30);
    EXPECT_EQ(pos.nWidth, 110);
    EXPECT_EQ(pos.nHeight, 72);
    // The object's rows are 20 to 119, so the shadow's lower edge, 48 + 72 = 120, is level with
    // the object's foot.
    EXPECT_EQ(pos.nTop, 20 + 100 - 72);
    buf32Free(result);
    buf32Free(src);
}

TEST_F(CreateFloorShadow, FloorLimitBoundsTheDistance) {
    HKOBUF src = MakeMask(30, 30, [](int32_t x, int32_t y) { return uint8_t(x > 5 && y > 5 ? 255 : 0); });
    HKOBUF result = 0;
    SHADOWPOS pos{};
    const SHADOWPARAM atLimit = Param(ST_FLOOR, 20, 250, 120, 2);
    EXPECT_TRUE(koCreateFloorShadow(src, &atLimit, &result, &pos, 1, 0, 250, nullptr))
        << "nY = limit is orthographic";
    // The same record fails once the limit is one less than its nY: the bound is inclusive. The
    // result of the call before stays in place and is freed once at the end.
    EXPECT_FALSE(koCreateFloorShadow(src, &atLimit, &result, &pos, 1, 0, 249, nullptr));
    // With nY 0 the distance is not above a limit of 0, so the refusal below comes from the limit
    // itself.
    const SHADOWPARAM zero = Param(ST_FLOOR, 20, 0, 120, 2);
    EXPECT_FALSE(koCreateFloorShadow(src, &zero, &result, &pos, 1, 0, 0, nullptr))
        << "the model needs a floor limit";
    EXPECT_FALSE(koCreateFloorShadow(src, &zero, &result, &pos, 1, 0, -5, nullptr));
    EXPECT_FALSE(koCreateFloorShadow(src, nullptr, &result, &pos, 1, 0, 100, nullptr));
    EXPECT_TRUE(Reports().empty()) << "this entry reports no parameter failure";
    buf32Free(result);
    buf32Free(src);
}

TEST_F(CreateFloorShadow, OtherTypesFailAtTheProjection) {
    HKOBUF src = MakeMask(10, 10, [](int32_t, int32_t) { return uint8_t(255); });
    for (int32_t type = ST_RIGHT_DOWN; type <= ST_CENTER; ++type) {
        // Clears the report of the round before; the comparison below expects exactly one.
        ResetHooks();
        const SHADOWPARAM p = Param(type, 5, 5, 100, 2);
        HKOBUF result = 0;
        SHADOWPOS pos{};
        EXPECT_FALSE(koCreateFloorShadow(src, &p, &result, &pos, 1, 0, 100, nullptr));
        EXPECT_EQ(Reports(), (std::vector<kotest::Report>{Err(ERR_FAIL, 2001, 10)}));
        // The one buffer allowed is src, which serves all the rounds.
        ExpectNothingHeld(1);
    }
    buf32Free(src);
}

TEST_F(CreateFloorShadow, ANonMaskSourceFailsQuietly) {
    // 4 x 4 pixels of 3 bytes make 48. The record is valid, so the pixel format is what both
    // entries refuse.
    HKOBUF rgb = kotest::MakeBuffer(4, 4, std::vector<uint8_t>(48, 200), 24);
    const SHADOWPARAM p = Param(ST_FLOOR, 5, 5, 100, 2);
    HKOBUF result = 0;
    SHADOWPOS pos{};
    EXPECT_FALSE(koCreateFloorShadow(rgb, &p, &result, &pos, 1, 0, 100, nullptr));
    EXPECT_FALSE(koCreateShadow(rgb, &p, &result, &pos, 1, 0, nullptr));
    EXPECT_TRUE(Reports().empty());
    buf32Free(rgb);
}

}  // namespace
