// The floor geometry exports: the placement of a floor shadow for a mask.
#include "ko_test.h"

namespace {

using kotest::Err;
using kotest::KoTest;
using kotest::MakeMask;
using kotest::Reports;

// Checks where the two geometry exports place a floor shadow: around the mask's content, not
// around its full size. The fixture's mask holds a 100 x 100 block off centre, so a mix-up of
// content and mask would shift every expected number. Pos carries both result forms: left, top,
// width and height for a SHADOWPOS, but the four edges for a RECT. Refused and failed calls must
// leave their marker values in place, and the failure test arms a hook that makes the nth call of
// a buffer operation fail.
struct Pos {
    int32_t left, top, width, height;
    bool operator==(const Pos&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pos& p) {
    return os << "(" << p.left << ", " << p.top << ", " << p.width << ", " << p.height << ")";
}
Pos Of(const SHADOWPOS& p) {
    return {p.nLeft, p.nTop, p.nWidth, p.nHeight};
}
// Puts right and bottom into the fields named width and height, so expected values for a RECT must
// be written as edges.
Pos Of(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// Start values that no expected placement contains; a refused call that wrote anything would
// change them.
constexpr SHADOWPOS kUntouchedPos{-77, -77, -77, -77};
constexpr RECT kUntouchedRect{-77, -77, -77, -77};

SHADOWPARAM Floor(int32_t type, int32_t nX, int32_t nY, int32_t nScale, int32_t nSoftness) {
    return SHADOWPARAM{24, type, nX, nY, nScale, nSoftness};
}

class FloorGeometry : public KoTest {
  protected:
    void SetUp() override {
        KoTest::SetUp();
        // 200 x 150 with a 100 x 100 block of content at (30, 20).
        mask_ = MakeMask(200, 150, [](int32_t x, int32_t y) {
            return uint8_t(x >= 30 && x < 130 && y >= 20 && y < 120 ? 255 : 0);
        });
    }
    void TearDown() override {
        buf32Free(mask_);
        KoTest::TearDown();
    }
    HKOBUF mask_ = 0;
};

TEST_F(FloorGeometry, WorkedExample) {
    const SHADOWPARAM right = Floor(ST_FLOOR, 30, 50, 100, 10);
    SHADOWPOS pos = kUntouchedPos;
    ASSERT_EQ(koGetFloorShadowResult(&right, mask_, &pos, 100), 1);
    // The floor rectangle for 100 x 100 is (0, 28, 109, 99), 110 x 72. Softness 10 on each side
    // makes it 130 x 92, and the corner is (30 + 0 - 10, 20 + 28 - 10) = (20, 38).
    EXPECT_EQ(Of(pos), (Pos{20, 38, 130, 92}));
    RECT rc = kUntouchedRect;
    ASSERT_EQ(koGetFloorShadowResultRect(&right, mask_, &rc, 100), 1);
    // Here right and bottom lie just past the shadow: 20 + 130 = 150 and 38 + 92 = 130.
    // GetFloorShadowRect, in contrast, returns the last column and row.
    EXPECT_EQ(Of(rc), (Pos{20, 38, 150, 130}));

    const SHADOWPARAM left = Floor(ST_FLOOR_MIRROR, 30, 50, 100, 10);
    ASSERT_EQ(koGetFloorShadowResult(&left, mask_, &pos, 100), 1);
    // The mirror type lines up with the content's right edge: 30 + 100 - 110 - 10 = 10. Size and
    // top are those of the type leaning right.
    EXPECT_EQ(Of(pos), (Pos{10, 38, 130, 92}));
    ASSERT_EQ(koGetFloorShadowResultRect(&left, mask_, &rc, 100), 1);
    EXPECT_EQ(Of(rc), (Pos{10, 38, 140, 130}));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(FloorGeometry, AnEmptyMaskCountsAsAllContent) {
    HKOBUF empty = MakeMask(100, 100, [](int32_t, int32_t) { return uint8_t(0); });
    const SHADOWPARAM p = Floor(ST_FLOOR, 30, 50, 100, 0);
    SHADOWPOS pos;
    ASSERT_EQ(koGetFloorShadowResult(&p, empty, &pos, 100), 1);
    // The whole 100 x 100 mask stands in for the content. Without softness the result is the bare
    // floor rectangle, whose height is 99 - 28 + 1 = 72.
    EXPECT_EQ(Of(pos), (Pos{0, 28, 110, 72}));
    buf32Free(empty);
}

TEST_F(FloorGeometry, RefusedRecordsWriteNothing) {
    const SHADOWPARAM good = Floor(ST_FLOOR, 30, 50, 100, 10);
    // The case with limit 0 has nY = 0, which lies within 0 .. 0, so the limit alone is at fault.
    // The two softness cases overflow int32_t: twice INT32_MAX on top of 110 columns, and 30 minus
    // INT32_MIN, which is 2147483678.
    const struct {
        const char* name;
        SHADOWPARAM p;
        int32_t L;
    } cases[] = {
        {"drop shadow type", Floor(ST_RIGHT_DOWN, 30, 50, 100, 10), 100},
        {"centred type", Floor(ST_CENTER, 30, 50, 100, 10), 100},
        {"type 7", Floor(7, 30, 50, 100, 10), 100},
        {"floor limit 0", Floor(ST_FLOOR, 30, 0, 100, 10), 0},
        {"negative floor limit", Floor(ST_FLOOR_MIRROR, 30, -5, 100, 10), -1},
        {"nY below 0", Floor(ST_FLOOR, 30, -1, 100, 10), 100},
        {"nY above the limit", Floor(ST_FLOOR_MIRROR, 30, 101, 100, 10), 100},
        {"softness too large for the size", Floor(ST_FLOOR, 30, 50, 100, INT32_MAX), 100},
        {"softness too small for the position", Floor(ST_FLOOR, 30, 50, 100, INT32_MIN), 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh markers for each case, so a stray write is traced to the case that made it.
        SHADOWPOS pos = kUntouchedPos;
        RECT rc = kUntouchedRect;
        EXPECT_EQ(koGetFloorShadowResult(&c.p, mask_, &pos, c.L), 0);
        EXPECT_EQ(koGetFloorShadowResultRect(&c.p, mask_, &rc, c.L), 0);
        EXPECT_EQ(Of(pos), Of(kUntouchedPos));
        EXPECT_EQ(Of(rc), Of(kUntouchedRect));
    }
    SHADOWPOS pos = kUntouchedPos;
    RECT rc = kUntouchedRect;
    EXPECT_EQ(koGetFloorShadowResult(nullptr, mask_, &pos, 100), 0);
    EXPECT_EQ(koGetFloorShadowResult(&good, mask_, nullptr, 100), 0);
    EXPECT_EQ(koGetFloorShadowResultRect(nullptr, mask_, &rc, 100), 0);
    EXPECT_EQ(koGetFloorShadowResultRect(&good, mask_, nullptr, 100), 0);
    EXPECT_EQ(Of(pos), Of(kUntouchedPos));
    EXPECT_EQ(Of(rc), Of(kUntouchedRect));
    // Covers all the calls above, as nothing clears the list in between: refusals are silent.
    EXPECT_TRUE(Reports().empty());
}

TEST_F(FloorGeometry, FieldsOutsideTheCheckedRangesAreUsedAsFound) {
    // nScale 300 and nX 80 fail the creation checks but not these exports;
    // the placement follows the rectangle of the content's size.
    const SHADOWPARAM p = Floor(ST_FLOOR_MIRROR, 80, 40, 300, 3);
    RECT shadow;
    ASSERT_EQ(GetFloorShadowRect(&p, 100, 100, &shadow, 100), 1);
    SHADOWPOS pos;
    ASSERT_EQ(koGetFloorShadowResult(&p, mask_, &pos, 100), 1);
    // The + 1 is needed because the rectangle's right and bottom are inclusive.
    const int32_t dw = shadow.right - shadow.left + 1, dh = shadow.bottom - shadow.top + 1;
    // Written out from the parts: the content ends at 30 + 100 and 20 + 100, the shadow is set
    // back from there by its own size and the softness 3, and the softness counts on both sides,
    // hence + 6.
    EXPECT_EQ(Of(pos), (Pos{30 + 100 - dw - 3, 20 + 100 - dh - 3, dw + 6, dh + 6}));
}

TEST_F(FloorGeometry, FailedQueriesReturnZeroAndHoldNothing) {
    const SHADOWPARAM p = Floor(ST_FLOOR, 30, 50, 100, 10);
    // Each buffer operation the exports use, failing at its nth call, until
    // the call succeeds.
    const struct {
        int32_t op;
        std::vector<kotest::Report> firstReports;  // what the nth = 1 failure reports
    } ops[] = {
        {BUF32_OP_GETINFO, {}},
        {BUF32_OP_LOCK, {}},
        {BUF32_OP_POINTADDR, {}},
        {BUF32_OP_GETBUF, {Err(ERR_FAIL, 2001, 14)}},
    };
    for (const auto& o : ops) {
        bool succeeded = false;
        // n rises until the export succeeds, normally because it makes fewer than n calls of the
        // operation. The cap of 400 ends the loop if it never does, and the check after the loop
        // then fails.
        for (int32_t n = 1; n <= 400 && !succeeded; ++n) {
            SCOPED_TRACE(testing::Message() << "operation " << o.op << " failing at call " << n);
            // Clears what the previous round left armed, so that n counts from the start of this
            // call.
            ResetHooks();
            buf32TestFailNth(o.op, n);
            SHADOWPOS pos = kUntouchedPos;
            const int32_t r = koGetFloorShadowResult(&p, mask_, &pos, 100);
            if (r) {
                succeeded = true;
                EXPECT_EQ(Of(pos), (Pos{20, 38, 130, 92}));
            } else {
                EXPECT_EQ(Of(pos), Of(kUntouchedPos));
                // Later GETBUF failures may come from other places, so only the first is matched.
                // Reports of failed GETINFO calls are looked at after the loop.
                if (n == 1 && o.op == BUF32_OP_GETBUF) {
                    EXPECT_EQ(Reports(), o.firstReports);
                }
            }
            // Runs after failures and successes alike, since an early return is where a lock or a
            // temporary buffer could be left behind.
            ExpectNothingHeld(1);
        }
        EXPECT_TRUE(succeeded) << "operation " << o.op;
    }
    // The content query's own report: the mask's description fails there.
    ResetHooks();
    // The first read fails silently, as the last block of this test shows; the second belongs to
    // the content query and reports site 13.
    buf32TestFailNth(BUF32_OP_GETINFO, 2);
    SHADOWPOS pos = kUntouchedPos;
    EXPECT_EQ(koGetFloorShadowResult(&p, mask_, &pos, 100), 0);
    EXPECT_EQ(Reports(), (std::vector<kotest::Report>{Err(ERR_FAIL, 2001, 13)}));
    ResetHooks();
    buf32TestFailNth(BUF32_OP_GETINFO, 1);
    RECT rc = kUntouchedRect;
    EXPECT_EQ(koGetFloorShadowResultRect(&p, mask_, &rc, 100), 0);
    EXPECT_EQ(Of(rc), Of(kUntouchedRect));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(FloorGeometry, MasksThatAreNotEightBitsAreRefused) {
    // 10 x 10 pixels of three bytes make the 300 bytes; the buffer is a good one except for its
    // depth.
    HKOBUF rgb = kotest::MakeBuffer(10, 10, std::vector<uint8_t>(300, 9), 24);
    const SHADOWPARAM p = Floor(ST_FLOOR, 30, 50, 100, 10);
    SHADOWPOS pos = kUntouchedPos;
    EXPECT_EQ(koGetFloorShadowResult(&p, rgb, &pos, 100), 0);
    EXPECT_EQ(koGetFloorShadowResult(&p, 0, &pos, 100), 0);
    EXPECT_EQ(Of(pos), Of(kUntouchedPos));
    buf32Free(rgb);
}

}  // namespace
