// The content-bounds exports.
#include "ko_test.h"

namespace {

using kotest::Err;
using kotest::KoTest;
using kotest::MakeMask;
using kotest::Pixels;
using kotest::Reports;

class ContentBounds : public KoTest {};

struct Bounds {
    int32_t w, h, x, y;
    bool operator==(const Bounds&) const = default;
};

Bounds WHOffset(HKOBUF hb) {
    // Starting from -1 makes an output the call left unwritten show up as a mismatch with the
    // expected bounds, none of which is negative.
    Bounds b{-1, -1, -1, -1};
    EXPECT_TRUE(koGetRealBufWHOffset(hb, &b.w, &b.h, &b.x, &b.y));
    return b;
}

TEST_F(ContentBounds, FindsTheSmallestRectangleOfNonZeroPixels) {
    const struct {
        const char* name;
        int32_t w, h;
        uint8_t (*f)(int32_t, int32_t);
        Bounds want;
    } cases[] = {
        {"empty mask counts as all content", 9, 6, [](int32_t, int32_t) { return uint8_t(0); }, {9, 6, 0, 0}},
        {"one pixel",
         12,
         10,
         [](int32_t x, int32_t y) { return uint8_t(x == 5 && y == 7 ? 200 : 0); },
         {1, 1, 5, 7}},
        {"column 0 only",
         8,
         8,
         [](int32_t x, int32_t y) { return uint8_t(x == 0 && y > 2 ? 9 : 0); },
         {1, 5, 0, 3}},
        {"value 1 counts",
         6,
         6,
         [](int32_t x, int32_t y) { return uint8_t(x == 4 && y == 1); },
         {1, 1, 4, 1}},
        {"block",
         16,
         8,
         [](int32_t x, int32_t y) { return uint8_t(x >= 3 && x <= 12 && y >= 2 && y <= 5 ? 255 : 0); },
         {10, 4, 3, 2}},
        {"corners",
         5,
         4,
         [](int32_t x, int32_t y) { return uint8_t((x == 4 && y == 0) || (x == 1 && y == 3)); },
         {4, 4, 1, 0}},
        {"1 x 1", 1, 1, [](int32_t, int32_t) { return uint8_t(0); }, {1, 1, 0, 0}},
    };
    // Each mask goes through all three exports, which must agree on one size.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HKOBUF hb = MakeMask(c.w, c.h, c.f);
        EXPECT_EQ(WHOffset(hb), c.want);

        // This export gives the size as a rectangle at the origin, without the offset: "block"
        // lies at (3, 2) but yields 0, 0, 10, 4.
        RECT r{-1, -1, -1, -1};
        ASSERT_TRUE(koGetRealBufRect(hb, &r));
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.right, c.want.w);
        EXPECT_EQ(r.bottom, c.want.h);

        HKOBUF cut = 0;
        int32_t x = -1, y = -1;
        ASSERT_TRUE(koGetRealBuf(hb, &cut, &x, &y));
        EXPECT_EQ(x, c.want.x);
        EXPECT_EQ(y, c.want.y);
        BUFINFO info;
        ASSERT_TRUE(buf32GetInfo(cut, &info));
        EXPECT_EQ(info.nWidth, c.want.w);
        EXPECT_EQ(info.nHeight, c.want.h);
        // The cut must hold the source pixels shifted by the offset, not merely have the right
        // size. In "corners", with offset (1, 0), cut index 3 is compared with source index 4, the
        // lit pixel at x 4 of row 0.
        const auto src = Pixels(hb), got = Pixels(cut);
        for (int32_t yy = 0; yy < c.want.h; ++yy)
            for (int32_t xx = 0; xx < c.want.w; ++xx)
                ASSERT_EQ(got[size_t(yy * c.want.w + xx)],
                          src[size_t((yy + c.want.y) * c.w + xx + c.want.x)]);
        buf32Free(cut);
        buf32Free(hb);
        EXPECT_TRUE(Reports().empty());
    }
}

TEST_F(ContentBounds, OtherDepthsAreRefusedWithoutReport) {
    // 4 x 4 pixels of 3 bytes make the 48 bytes. The buffer is valid, so the depth is the only
    // ground for refusal.
    HKOBUF rgb = kotest::MakeBuffer(4, 4, std::vector<uint8_t>(48, 1), 24);
    int32_t w = 0, h = 0, x = 0, y = 0;
    HKOBUF cut = 0;
    RECT r{};
    EXPECT_FALSE(koGetRealBuf(rgb, &cut, &x, &y));
    EXPECT_FALSE(koGetRealBufWHOffset(rgb, &w, &h, &x, &y));
    EXPECT_FALSE(koGetRealBufRect(rgb, &r));
    EXPECT_TRUE(Reports().empty());
    buf32Free(rgb);
}

TEST_F(ContentBounds, NullOutputsAndBadHandlesFail) {
    HKOBUF hb = MakeMask(4, 4, [](int32_t x, int32_t) { return uint8_t(x); });
    // One variable serves as every output that is not null, so a single check of the 7 covers all
    // five refused calls. That check has to stay ahead of the bad-handle calls, which are given
    // the same variable.
    int32_t v = 7;
    HKOBUF cut = 0;
    EXPECT_FALSE(koGetRealBuf(hb, nullptr, &v, &v));
    EXPECT_FALSE(koGetRealBuf(hb, &cut, nullptr, &v));
    EXPECT_FALSE(koGetRealBufWHOffset(hb, nullptr, &v, &v, &v));
    EXPECT_FALSE(koGetRealBufWHOffset(hb, &v, &v, &v, nullptr));
    EXPECT_FALSE(koGetRealBufRect(hb, nullptr));
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(Reports().empty());
    EXPECT_FALSE(koGetRealBuf(0, &cut, &v, &v));
    EXPECT_TRUE(Reports().empty()) << "koGetRealBuf reports nothing";
    // A bad handle is reported here exactly as a failing first BUF32_OP_GETINFO is in
    // EveryServiceFailure.
    EXPECT_FALSE(koGetRealBufWHOffset(0, &v, &v, &v, &v));
    EXPECT_EQ(Reports(), (std::vector<kotest::Report>{Err(ERR_FAIL, 2001, 13)}));
    buf32Free(hb);
}

// Each service call of the scan made to fail in turn: the result, the
// reports, which outputs are set, and that nothing is left behind.
TEST_F(ContentBounds, EveryServiceFailure) {
    // The one lit pixel at (2, 3) is what the position outputs must show in the cases that set
    // them.
    HKOBUF hb = MakeMask(6, 5, [](int32_t x, int32_t y) { return uint8_t(x == 2 && y == 3 ? 1 : 0); });
    // A case names the service and which of its calls fails. positionSet is true when the failure
    // comes after the content has been found: x and y are then already written although the export
    // fails. The fourth BUF32_OP_POINTADDR call fails after three have succeeded, and still no
    // output may be set.
    const struct {
        int32_t op, nth;
        std::vector<kotest::Report> whOffsetReports;
        bool positionSet;
    } cases[] = {
        {BUF32_OP_GETINFO, 1, {Err(ERR_FAIL, 2001, 13)}, false},
        {BUF32_OP_LOCK, 1, {}, false},
        {BUF32_OP_POINTADDR, 1, {}, false},
        {BUF32_OP_POINTADDR, 4, {}, false},
        {BUF32_OP_GETBUF, 1, {Err(ERR_FAIL, 2001, 14)}, true},
        {BUF32_OP_GETINFO, 2, {Err(ERR_FAIL, 2001, 15)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " call " << c.nth);
        ResetHooks();
        // The failure is armed anew before each export, so that all three meet it at the same
        // call.
        buf32TestFailNth(c.op, c.nth);
        int32_t w = -1, h = -1, x = -1, y = -1;
        EXPECT_FALSE(koGetRealBufWHOffset(hb, &w, &h, &x, &y));
        EXPECT_EQ(Reports(), c.whOffsetReports);
        // The size stays unwritten even where the position is set, so a caller cannot take x and y
        // alone as a sign of success.
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
        EXPECT_EQ(x, c.positionSet ? 2 : -1);
        EXPECT_EQ(y, c.positionSet ? 3 : -1);
        // The mask hb is the one buffer still alive here.
        ExpectNothingHeld(1);

        // The jump also leaves out the koGetRealBufRect check below for this case.
        if (c.op == BUF32_OP_GETINFO && c.nth == 2) continue;  // koGetRealBuf reads no second description
        ResetHooks();
        buf32TestFailNth(c.op, c.nth);
        HKOBUF cut = 0;
        x = y = -1;
        EXPECT_FALSE(koGetRealBuf(hb, &cut, &x, &y));
        // A failed cut hands out no handle, so there is nothing to free on this path.
        EXPECT_EQ(cut, 0u);
        EXPECT_TRUE(Reports().empty());
        EXPECT_EQ(x, c.positionSet ? 2 : -1);
        ExpectNothingHeld(1);

        ResetHooks();
        buf32TestFailNth(c.op, c.nth);
        RECT r{-1, -1, -1, -1};
        EXPECT_FALSE(koGetRealBufRect(hb, &r));
        EXPECT_EQ(r.left, -1);
        EXPECT_EQ(r.right, -1);
        // koGetRealBufRect reports the same errors as koGetRealBufWHOffset, whereas koGetRealBuf
        // stays silent.
        EXPECT_EQ(Reports(), c.whOffsetReports);
        ExpectNothingHeld(1);
    }
    buf32Free(hb);
}

}  // namespace
