// The floor bounds search: the worked examples, the refusals, and the fast
// scan against the reference one.
#include <random>

#include "floor/floor_bounds.h"
#include "ko_test.h"

namespace {

using kotest::KoTest;

// Compares three ways to the rectangle a floor shadow covers: the fast scan, the reference scan
// and the exported function. Right and bottom are inclusive, so (0, 28, 109, 99) is 110 columns by
// 72 rows. Fixed examples go through Bounds, which demands that the three agree before the value
// is checked; the sweeps over a grid, over seeded random records and over a larger size compare
// the two scans with each other. Refused calls start from a marker rectangle, which must come back
// unchanged. The last test covers the variant that takes its size from a buffer.
struct Rect {
    int32_t left, top, right, bottom;
    bool operator==(const Rect&) const = default;
};
// Lets a failed EXPECT_EQ print the four edges in readable form.
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
// RECT has no comparison of its own, so rectangles are turned into Rect before they are compared
// or printed.
Rect Of(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// A marker that none of the expected rectangles contains, so that a write by a refused call shows
// up.
constexpr RECT kUntouched{-77, -77, -77, -77};

SHADOWPARAM Floor(int32_t type, int32_t nX, int32_t nY, int32_t nScale) {
    return SHADOWPARAM{24, type, nX, nY, nScale, 0};
}

// Runs the fast and the reference scan and the export; all three must agree.
Rect Bounds(const SHADOWPARAM& p, int32_t w, int32_t h, int32_t L = 100) {
    // A scan that returned 1 without writing would leave the marker and so differ from the others
    // or from the expected value. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    RECT fast = kUntouched, reference = kUntouched, exported = kUntouched;
    EXPECT_EQ(ko::FloorShadowRect(&p, w, h, &fast, L), 1);
    EXPECT_EQ(ko::FloorShadowRectReference(&p, w, h, &reference, L), 1);
    EXPECT_EQ(GetFloorShadowRect(&p, w, h, &exported, L), 1);
    EXPECT_EQ(Of(fast), Of(reference));
    EXPECT_EQ(Of(exported), Of(fast));
    return Of(fast);
}

TEST(FloorBounds, WorkedExamples) {
    // Sizes without pixels give back the scan's start rectangle (w, h, 0, 0): 7 x 0 gives (7, 0,
    // 0, 0). The mirror type is then moved so that its left edge is 0: for -3 x 4, (-3, 4, 0, 0)
    // moves by +3 to (0, 4, 3, 0), and for 6 x -2, (6, -2, 0, 0) moves by -6 to (0, -2, -6, 0).
    const struct {
        const char* name;
        SHADOWPARAM p;
        int32_t w, h;
        Rect want;
    } cases[] = {
        {"100 x 100 leaning right", Floor(ST_FLOOR, 30, 50, 100), 100, 100, {0, 28, 109, 99}},
        {"100 x 100 leaning left", Floor(ST_FLOOR_MIRROR, 30, 50, 100), 100, 100, {0, 28, 109, 99}},
        // The early stop cuts the right edge at 44 though the bottom row
        // reaches 49.
        {"50 x 50 upright", Floor(ST_FLOOR, 0, 50, 100), 50, 50, {0, 14, 44, 49}},
        {"50 x 50 upright mirrored", Floor(ST_FLOOR_MIRROR, 0, 50, 100), 50, 50, {0, 14, 44, 49}},
        {"1 x 1", Floor(ST_FLOOR, 30, 50, 100), 1, 1, {0, 0, 3, 0}},
        {"1 x 1 mirrored", Floor(ST_FLOOR_MIRROR, 30, 50, 100), 1, 1, {0, 0, 3, 0}},
        {"no width", Floor(ST_FLOOR, 30, 50, 100), 0, 5, {0, 5, 0, 0}},
        {"no height", Floor(ST_FLOOR, 30, 50, 100), 7, 0, {7, 0, 0, 0}},
        {"negative width", Floor(ST_FLOOR, 30, 50, 100), -3, 4, {-3, 4, 0, 0}},
        {"negative width mirrored", Floor(ST_FLOOR_MIRROR, 30, 50, 100), -3, 4, {0, 4, 3, 0}},
        {"negative height mirrored", Floor(ST_FLOOR_MIRROR, 30, 50, 100), 6, -2, {0, -2, -6, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bounds(c.p, c.w, c.h), c.want);
    }
}

TEST(FloorBounds, TheEarlyStopCompletesTheRectangleFromTheSilhouettesEdges) {
    // Without the stop the scan would find the bottom row reaching column
    // 49; the stop at (44, 14) gives 44 and fills in left = 0 and bottom.
    const SHADOWPARAM upright = Floor(ST_FLOOR, 0, 50, 100);
    RECT r = kUntouched;
    ASSERT_TRUE(ko::FloorShadowRect(&upright, 50, 50, &r, 100));
    EXPECT_EQ(r.right, 44);
    // One row high or one column wide: never stops early, so the whole
    // candidate range is scanned.
    EXPECT_EQ(Bounds(Floor(ST_FLOOR, 0, 50, 100), 5, 1), (Rect{0, 0, 4, 0}));
    EXPECT_EQ(Bounds(Floor(ST_FLOOR, 30, 50, 100), 1, 6).left, 0);
}

TEST(FloorBounds, OtherTypesScanLikeTheMirrorButAreNotMoved) {
    // Columns -3w .. w - 1, completed on the right; no move.
    const Rect mirror = Bounds(Floor(ST_FLOOR_MIRROR, 30, 50, 100), 40, 30);
    for (int32_t type : {ST_RIGHT_DOWN, ST_LEFT_DOWN, ST_RIGHT_UP, ST_LEFT_UP, ST_CENTER}) {
        SCOPED_TRACE(type);
        // Only the mirror type negates the slant, so the others lean right
        // and their first points lie at a negative column.
        const Rect r = Bounds(Floor(type, -30, 50, 100), 40, 30);
        // Right and bottom are the last column and row of the 40 x 30 silhouette, w - 1 and h - 1.
        EXPECT_EQ(r.right, 39);
        EXPECT_EQ(r.bottom, 29);
        // The mirror type turns its nX of 30 into a slant of -30, the very slant these types get
        // from nX = -30. The scans therefore cover equal widths, and what differs is the mirror's
        // move to left = 0.
        EXPECT_EQ(r.right - r.left, mirror.right - mirror.left);
        EXPECT_LT(r.left, 0);
    }
    // nY beyond the limit is not refused for them: D is not a number, every
    // point is dropped and the start rectangle comes back.
    EXPECT_EQ(Bounds(Floor(ST_RIGHT_DOWN, 5, 150, 100), 10, 8), (Rect{10, 8, 0, 0}));
}

TEST(FloorBounds, RefusedRequestsWriteNothing) {
    const SHADOWPARAM good = Floor(ST_FLOOR, 30, 50, 100);
    // Each case has one reason for refusal, the rest of the request being good. The last width is
    // 536870912: four times that is 2147483648, one more than an int32_t holds.
    const struct {
        const char* name;
        const SHADOWPARAM* p;
        bool rect;
        int32_t w, L;
    } cases[] = {
        {"null record", nullptr, true, 10, 100},
        {"null rectangle", &good, false, 10, 100},
        {"floor limit 0", &good, true, 10, 0},
        {"negative floor limit", &good, true, 10, -100},
        {"width whose four widths overflow", &good, true, INT32_MAX / 4 + 1, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The three calls share this rectangle, so a write by one of them is caught by the single
        // check after them.
        RECT r = kUntouched;
        EXPECT_EQ(ko::FloorShadowRect(c.p, c.w, 10, c.rect ? &r : nullptr, c.L), 0);
        EXPECT_EQ(ko::FloorShadowRectReference(c.p, c.w, 10, c.rect ? &r : nullptr, c.L), 0);
        EXPECT_EQ(GetFloorShadowRect(c.p, c.w, 10, c.rect ? &r : nullptr, c.L), 0);
        EXPECT_EQ(Of(r), Of(kUntouched));
    }
    for (int32_t type : {ST_FLOOR, ST_FLOOR_MIRROR}) {
        // For floor types nY must lie in 0 .. L. The list holds the nearest value outside on each
        // side and both ends of the int32_t range, where careless arithmetic on nY would overflow.
        for (int32_t nY : {-1, 101, INT32_MIN, INT32_MAX}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " nY " << nY);
            const SHADOWPARAM p = Floor(type, 30, nY, 100);
            RECT r = kUntouched;
            EXPECT_EQ(GetFloorShadowRect(&p, 10, 10, &r, 100), 0);
            EXPECT_EQ(Of(r), Of(kUntouched));
        }
    }
}

TEST(FloorBounds, FieldsOutsideTheCheckedRangesAreUsedAsFound) {
    // nScale outside 50..200 and nX outside 0..75 follow the model's rules.
    for (const SHADOWPARAM& p : {Floor(ST_FLOOR, 30, 50, 0), Floor(ST_FLOOR, 30, 50, 1000),
                                 Floor(ST_FLOOR_MIRROR, 89, 50, 100), Floor(ST_FLOOR, -45, 0, 30)}) {
        RECT r = kUntouched;
        EXPECT_EQ(GetFloorShadowRect(&p, 30, 20, &r, 100), 1);
        // Bottom is h - 1 whatever the slant and length are, so it can be checked without a worked
        // value for each record.
        EXPECT_EQ(r.bottom, 19);
    }
}

// The fast scan against the reference one, result for result.
TEST(FloorBounds, FastScanEqualsReferenceScanOverSmallCases) {
    const int32_t types[] = {0, 1, 2, 3, 4, 5, 6};
    // Slants are clamped to -90 .. 90, so -200 and 300 lie beyond the clamp, and 89 and 90 stand
    // on either side of where it begins.
    const int32_t slants[] = {-200, -90, -89, -30, 0, 1, 30, 45, 75, 89, 90, 300};
    // The scales sit in pairs around places where the derived tilt jumps or runs out: 49 and 50
    // give 32 and 89 degrees, 222 and 223 give 1 and 0.
    const int32_t scales[] = {-500, 0, 49, 50, 60, 100, 101, 150, 200, 222, 223, 1000};
    const int32_t sizes[] = {1, 2, 3, 4, 7, 12};
    int64_t count = 0;
    for (int32_t type : types)
        for (int32_t nX : slants)
            for (int32_t nScale : scales)
                for (int32_t nY : {0, 1, 50, 99, 100})
                    for (int32_t w : sizes)
                        for (int32_t h : sizes) {
                            const SHADOWPARAM p = Floor(type, nX, nY, nScale);
                            RECT fast = kUntouched, reference = kUntouched;
                            // ASSERT, so the first mismatch ends the sweep instead of printing a
                            // line for many of the 181440 combinations.
                            ASSERT_EQ(ko::FloorShadowRect(&p, w, h, &fast, 100), 1);
                            ASSERT_EQ(ko::FloorShadowRectReference(&p, w, h, &reference, 100), 1);
                            ASSERT_EQ(Of(fast), Of(reference))
                                << "type " << type << " nX " << nX << " nY " << nY << " nScale " << nScale
                                << " " << w << " x " << h;
                            ++count;
                        }
    // Guards against a sweep that passes because one of its lists has become empty.
    EXPECT_GT(count, 0);
}

TEST(FloorBounds, FastScanEqualsReferenceScanOverRandomCases) {
    // Seeded; a failing case prints its number and record.
    std::mt19937 rng(20240611);
    // The generator's numbers are fixed by the seed, but the standard leaves the distribution's
    // method open, so another standard library may draw other cases.
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    for (int i = 0; i < 6000; ++i) {
        // One case in five takes a limit of 1 to 3, where nY often falls on 0 or on the limit
        // itself.
        const int32_t L = pick(0, 4) == 0 ? pick(1, 3) : pick(1, 1000);
        const int32_t type = pick(0, 6);
        // Types 5 and 6 stay within 0 .. L, because floor types refuse other values and the
        // asserts below demand 1. The other types go past the limit on purpose, which includes
        // records whose depth is not a number.
        const int32_t nY = type >= 5 ? pick(0, L) : pick(-2 * L, 2 * L);
        const SHADOWPARAM p = Floor(type, pick(-120, 120), nY, pick(-100, 300));
        // One draw in four is a thin silhouette of 1 to 3 columns, and the same holds for the rows
        // below: a single row or column has no early stop.
        const int32_t w = pick(1, 4) == 1 ? pick(1, 3) : pick(1, 70);
        const int32_t h = pick(1, 4) == 1 ? pick(1, 3) : pick(1, 70);
        RECT fast = kUntouched, reference = kUntouched;
        ASSERT_EQ(ko::FloorShadowRect(&p, w, h, &fast, L), 1);
        ASSERT_EQ(ko::FloorShadowRectReference(&p, w, h, &reference, L), 1);
        ASSERT_EQ(Of(fast), Of(reference))
            << "case " << i << ": type " << type << " nX " << p.nX << " nY " << nY << " nScale " << p.nScale
            << " L " << L << " " << w << " x " << h;
    }
}

TEST(FloorBounds, FastScanEqualsReferenceScanAtLargerSizes) {
    for (int32_t type : {ST_FLOOR, ST_FLOOR_MIRROR, ST_CENTER})
        for (int32_t nX : {0, 20, 75})
            for (int32_t nScale : {50, 100, 200})
                for (int32_t nY : {0, 70, 100}) {
                    const SHADOWPARAM p = Floor(type, nX, nY, nScale);
                    // Left without a start value, since each is read only after its call has
                    // succeeded.
                    RECT fast, reference;
                    ASSERT_TRUE(ko::FloorShadowRect(&p, 181, 97, &fast, 100));
                    ASSERT_TRUE(ko::FloorShadowRectReference(&p, 181, 97, &reference, 100));
                    ASSERT_EQ(Of(fast), Of(reference)) << type << " " << nX << " " << nScale << " " << nY;
                }
}

TEST(FloorBounds, LargeSilhouettesAreQuick) {
    // The fast scan maps a handful of points per row.
    const SHADOWPARAM p = Floor(ST_FLOOR, 30, 60, 120);
    RECT r;
    // A full scan would map four widths for each row, 4000000 x 20000 points, so this goes to the
    // export directly and not through Bounds, which would also run the reference scan.
    ASSERT_TRUE(GetFloorShadowRect(&p, 1000000, 20000, &r, 100));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, 19999);
    // The widest silhouette that is accepted: four times 536870911 is 2147483644 and still fits.
    // One column more is refused.
    ASSERT_TRUE(GetFloorShadowRect(&p, INT32_MAX / 4, 3, &r, 100));
}

class BufferFloorRect : public KoTest {};

TEST_F(BufferFloorRect, UsesTheBuffersFullSize) {
    const SHADOWPARAM p = Floor(ST_FLOOR, 30, 50, 100);
    // The mask is blank, yet the result is the one for 100 x 100: the size of the buffer counts,
    // not its content.
    HKOBUF hb = kotest::MakeMask(100, 100, [](int32_t, int32_t) { return uint8_t(0); });
    RECT r = kUntouched;
    ASSERT_EQ(ko::GetBufferFloorRect(&p, hb, &r, 100), 1);
    EXPECT_EQ(Of(r), (Rect{0, 28, 109, 99}));

    // Makes the read of the buffer's size fail; the call must then return 0 and leave the
    // rectangle alone.
    buf32TestFailNth(BUF32_OP_GETINFO, 1);
    r = kUntouched;
    EXPECT_EQ(ko::GetBufferFloorRect(&p, hb, &r, 100), 0);
    EXPECT_EQ(Of(r), Of(kUntouched));

    // nY is one above the limit, so a good buffer does not save a refused record.
    const SHADOWPARAM far = Floor(ST_FLOOR, 30, 101, 100);
    EXPECT_EQ(ko::GetBufferFloorRect(&far, hb, &r, 100), 0);
    EXPECT_EQ(ko::GetBufferFloorRect(&p, hb, &r, 0), 0);
    EXPECT_EQ(ko::GetBufferFloorRect(nullptr, hb, &r, 100), 0);
    EXPECT_EQ(ko::GetBufferFloorRect(&p, hb, nullptr, 100), 0);
    EXPECT_EQ(ko::GetBufferFloorRect(&p, 0, &r, 100), 0);
    // One check for all five refusals above, as r has held the marker since before the first.
    EXPECT_EQ(Of(r), Of(kUntouched));
    buf32Free(hb);
}

}  // namespace
