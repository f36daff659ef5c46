// koCreateShadow end to end: sizes, placements, reports, ownership of the
// host's previous result.
#include "ko_test.h"

namespace {

using kotest::Err;
using kotest::KoTest;
using kotest::MakeMask;
using kotest::Param;
using kotest::Pixels;
using kotest::Reports;

// Runs koCreateShadow from source mask to delivered buffer and checks placement, pixels, reports
// and who owns what afterwards. The result handle is both input and output: a buffer already in it
// is replaced on success and left alone on failure. Failed calls are checked by their exact list
// of reports, so the log has to be empty before each such comparison.
class CreateShadow : public KoTest {};

HKOBUF Disc(int32_t w, int32_t h) {
    return MakeMask(w, h, [w, h](int32_t x, int32_t y) {
        // Distances are doubled to keep the centre exact for even sizes: with w = 8 it lies at
        // 3.5, and x = 3 gives 6 - 7 = -1. For 1 x 1 both distances are 0 and the bound is (-1) *
        // (-1) = 1, so the single pixel is set.
        const int32_t dx = 2 * x - (w - 1), dy = 2 * y - (h - 1);
        return uint8_t(dx * dx + dy * dy <= (w - 2) * (h - 2) ? 255 : 0);
    });
}

TEST_F(CreateShadow, SizesAndPlacements) {
    // Some rows pin down rounding. Half of 101 is cut to 50, placed at (101 - 50) / 2 = 25. The
    // centre type ignores its offsets and keeps the source's parity: 101 at 149 percent is 150.49,
    // which becomes 151, not 150. At 75 percent, 100 x 60 becomes 76 x 46, and softness 2 pads
    // that to 80 x 50. A side never drops below 1.
    const struct {
        const char* name;
        int32_t w, h;
        SHADOWPARAM p;
        // Left, top, width, height. For the first row, width is 50 + 2 * 4 = 58, height 40 + 2 * 4
        // = 48, left 10 - 4 = 6 and top 5 - 4 = 1; the left and up types negate the offset before
        // the softness is taken off.
        SHADOWPOS want;
    } cases[] = {
        {"right-down", 50, 40, Param(ST_RIGHT_DOWN, 10, 5, 100, 4), {6, 1, 58, 48}},
        {"left-down", 50, 40, Param(ST_LEFT_DOWN, 10, 5, 100, 4), {-14, 1, 58, 48}},
        {"right-up", 50, 40, Param(ST_RIGHT_UP, 10, 5, 100, 4), {6, -9, 58, 48}},
        {"left-up", 50, 40, Param(ST_LEFT_UP, 10, 5, 100, 4), {-14, -9, 58, 48}},
        {"negative offsets move the other way",
         50,
         40,
         Param(ST_RIGHT_DOWN, -10, -5, 100, 4),
         {-14, -9, 58, 48}},
        {"half size", 101, 101, Param(ST_RIGHT_DOWN, 0, 0, 50, 0), {25, 25, 50, 50}},
        {"the half of -51 truncates toward zero",
         100,
         100,
         Param(ST_RIGHT_DOWN, 0, 0, 151, 0),
         {-25, -25, 151, 151}},
        {"centre keeps the parity", 101, 101, Param(ST_CENTER, 33, 44, 149, 0), {-25, -25, 151, 151}},
        {"centre shrinking", 100, 60, Param(ST_CENTER, 0, 0, 75, 2), {10, 5, 80, 50}},
        {"1 x 1 stays 1 x 1", 1, 1, Param(ST_RIGHT_DOWN, 0, 0, 50, 0), {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HKOBUF src = Disc(c.w, c.h);
        // Both blur engines must give the same placement, so one expected value serves the two.
        for (int32_t engine : {0, 1}) {
            HKOBUF result = 0;
            SHADOWPOS pos{};
            ASSERT_TRUE(koCreateShadow(src, &c.p, &result, &pos, 1, engine, nullptr));
            EXPECT_EQ(pos.nLeft, c.want.nLeft);
            EXPECT_EQ(pos.nTop, c.want.nTop);
            EXPECT_EQ(pos.nWidth, c.want.nWidth);
            EXPECT_EQ(pos.nHeight, c.want.nHeight);
            int32_t w = 0, h = 0;
            buf32GetWHU(result, &w, &h, nullptr);
            EXPECT_EQ(w, pos.nWidth);
            EXPECT_EQ(h, pos.nHeight);
            buf32Free(result);
        }
        buf32Free(src);
        EXPECT_TRUE(Reports().empty());
    }
}

TEST_F(CreateShadow, SoftnessZeroGivesTheSilhouetteItself) {
    // Values run from 0 to 8 * 20 + 6 = 166, so they fit a byte and lie on both sides of the
    // threshold of 128.
    HKOBUF src = MakeMask(9, 7, [](int32_t x, int32_t y) { return uint8_t(x * 20 + y); });
    // Scale 100 and softness 0 keep the size at 9 x 7, so the pixels can be compared one to one;
    // the offset moves only the placement.
    const SHADOWPARAM p = Param(ST_RIGHT_DOWN, 3, 3, 100, 0);
    HKOBUF keep = 0, hard = 0;
    SHADOWPOS pos;
    ASSERT_TRUE(koCreateShadow(src, &p, &keep, &pos, 0, 1, nullptr));
    ASSERT_TRUE(koCreateShadow(src, &p, &hard, &pos, 1, 1, nullptr));
    auto want = Pixels(src);
    EXPECT_EQ(Pixels(keep), want) << "bHarden 0 keeps the grey levels";
    // Columns 0 to 6 hold at most 126 and turn to 0; columns 7 and 8 start at 140 and turn to 255.
    for (auto& v : want) v = v < 128 ? 0 : 255;
    EXPECT_EQ(Pixels(hard), want);
    buf32Free(keep);
    buf32Free(hard);
    buf32Free(src);
}

TEST_F(CreateShadow, FloorPlacementMatchesTheDirectEntry) {
    HKOBUF src = MakeMask(200, 150, [](int32_t x, int32_t y) {
        return uint8_t(x >= 30 && x < 130 && y >= 20 && y < 120 ? 255 : 0);
    });
    for (int32_t type : {ST_FLOOR, ST_FLOOR_MIRROR}) {
        const SHADOWPARAM p = Param(type, 30, 50, 100, 10);
        HKOBUF a = 0, b = 0;
        SHADOWPOS pa{}, pb{};
        ASSERT_TRUE(koCreateShadow(src, &p, &a, &pa, 1, 0, nullptr));
        // koCreateShadow has no limit argument; given 100 here, the direct entry must deliver the
        // same pixels and corner.
        ASSERT_TRUE(koCreateFloorShadow(src, &p, &b, &pb, 1, 0, 100, nullptr));
        // The bare shadow is 110 wide. The plain type starts at the object's left edge, 30; the
        // mirrored one ends at its right edge, 130, and so starts at 20. Softness 10 then moves
        // both 10 to the left and adds 20 to width and height.
        EXPECT_EQ(pa.nLeft, type == ST_FLOOR ? 20 : 10);
        EXPECT_EQ(pa.nTop, 38);
        EXPECT_EQ(pa.nWidth, 130);
        EXPECT_EQ(pa.nHeight, 92);
        EXPECT_EQ(pb.nLeft, pa.nLeft);
        EXPECT_EQ(pb.nTop, pa.nTop);
        EXPECT_EQ(Pixels(a), Pixels(b));
        buf32Free(a);
        buf32Free(b);
    }
    buf32Free(src);
}

TEST_F(CreateShadow, PreviousResultIsFreedOnlyOnDelivery) {
    HKOBUF src = Disc(20, 20);
    HKOBUF old = 0;
    buf32Alloc(&old, 8, 3, 3, 0, nullptr);
    HKOBUF result = old;
    SHADOWPOS pos{1, 2, 3, 4};
    // Scale 201 is just out of range, so the call fails while result already holds a live buffer.
    const SHADOWPARAM bad = Param(ST_RIGHT_DOWN, 0, 0, 201, 0);
    EXPECT_FALSE(koCreateShadow(src, &bad, &result, &pos, 1, 1, nullptr));
    EXPECT_EQ(result, old);
    BUFINFO info;
    EXPECT_TRUE(buf32GetInfo(old, &info)) << "the host's buffer survives a failure";
    EXPECT_EQ(pos.nLeft, 1);

    const SHADOWPARAM good = Param(ST_RIGHT_DOWN, 0, 0, 100, 2);
    ASSERT_TRUE(koCreateShadow(src, &good, &result, &pos, 1, 1, nullptr));
    // After a success the host has only the new handle to free; the call has freed the old one
    // itself.
    EXPECT_NE(result, old);
    EXPECT_FALSE(buf32GetInfo(old, &info)) << "the host's old buffer is gone";
    buf32Free(result);
    buf32Free(src);
}

TEST_F(CreateShadow, RefusalsAndTheirReports) {
    HKOBUF src = Disc(8, 8);
    HKOBUF result = 0;
    SHADOWPOS pos{};
    const SHADOWPARAM p = Param(ST_RIGHT_DOWN, 1, 1, 100, 1);
    EXPECT_FALSE(koCreateShadow(0, &p, &result, &pos, 1, 1, nullptr));
    EXPECT_FALSE(koCreateShadow(src, &p, nullptr, &pos, 1, 1, nullptr));
    EXPECT_FALSE(koCreateShadow(src, &p, &result, nullptr, 1, 1, nullptr));
    // Checked before the next calls, since null handles and pointers leave no report while a null
    // record does.
    EXPECT_TRUE(Reports().empty());

    EXPECT_FALSE(koCreateShadow(src, nullptr, &result, &pos, 1, 1, nullptr));
    const SHADOWPARAM floorTooFar = Param(ST_FLOOR, 10, 101, 100, 1);
    EXPECT_FALSE(koCreateShadow(src, &floorTooFar, &result, &pos, 1, 1, nullptr));
    // INT32_MIN has no positive counterpart in 32 bits, so such an offset is refused as a bad
    // parameter.
    const SHADOWPARAM wraps = Param(ST_RIGHT_DOWN, INT32_MIN, 0, 100, 1);
    EXPECT_FALSE(koCreateShadow(src, &wraps, &result, &pos, 1, 1, nullptr));
    EXPECT_EQ(Reports(), (std::vector<kotest::Report>{Err(ERR_PARAM, 2001, 1), Err(ERR_PARAM, 2001, 1),
                                                      Err(ERR_PARAM, 2001, 1)}));
    EXPECT_EQ(result, 0u);
    buf32Free(src);
}

TEST_F(CreateShadow, CancelInTheSoftBlurIsReportedAtEveryLevel) {
    HKOBUF src = Disc(30, 30);
    const SHADOWPARAM p = Param(ST_RIGHT_DOWN, 2, 2, 100, 5);
    kotest::ProgressLog log;
    log.cancelAt = 1;
    PROGRESSINFO info = log.Info(0, 100);
    HKOBUF result = 0;
    SHADOWPOS pos{};
    EXPECT_FALSE(koCreateShadow(src, &p, &result, &pos, 1, 1, &info));
    // Reports come in the order they were made, from the blur outwards: three say cancelled, and
    // the last one, from site 7, says only that the creation failed.
    EXPECT_EQ(Reports(), (std::vector<kotest::Report>{Err(ERR_CANCELLED, 999, 3), Err(ERR_CANCELLED, 999, 4),
                                                      Err(ERR_CANCELLED, 999, 6), Err(ERR_FAIL, 2001, 7)}));
    ResetHooks();
    ko::plat::test::SetEscKeyState(true);
    // No callback is given here, so the cancel comes from the Esc key state alone. The pyramid
    // engine reports it once, at site 1, before site 7 adds its own.
    PROGRESSINFO esc{1, nullptr, 0, 0, 100};
    EXPECT_FALSE(koCreateShadow(src, &p, &result, &pos, 1, 0, &esc));
    EXPECT_EQ(Reports(), (std::vector<kotest::Report>{Err(ERR_CANCELLED, 999, 1), Err(ERR_FAIL, 2001, 7)}));
    EXPECT_EQ(result, 0u);
    buf32Free(src);
}

}  // namespace
