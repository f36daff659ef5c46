// The C++ layer: it makes exactly the C calls, turns their failures into
// exceptions with the reports, and every path frees what it took (the
// fixture checks the counters of the services' test variants).
#include "koshadow.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "ko_test.h"

namespace {

using kotest::KoTest;

// Checks the C++ wrapper from both sides: counters of live buffers and held locks show that its
// objects free what they own, and pixels or placements made through it are compared with those of
// the matching C call. Most tests start from the small mask built here, whose size and object are
// known, so sizes and bounds can be written as plain numbers. Failures are provoked by bad
// arguments, by a progress callable that cancels or throws, and by the buffer service's failure
// hook.
class KoShadowHpp : public KoTest {
  protected:
    // A 6 x 5 mask with a 2 x 2 object at (2, 1).
    static koshadow::buffer Mask() {
        // One byte a pixel in rows of 6, so pixel (x, y) sits at y * 6 + x: the object fills the
        // indexes 8, 9, 14 and 15, and the other 26 bytes stay 0.
        std::vector<uint8_t> px(30, 0);
        px[1 * 6 + 2] = px[1 * 6 + 3] = px[2 * 6 + 2] = px[2 * 6 + 3] = 255;
        return koshadow::buffer::from_pixels(8, 6, 5, px);
    }
};

TEST_F(KoShadowHpp, BufferOwnsOneHandleAndFreesItOnEveryHandOver) {
    // Counts are compared with this starting value, so the test does not depend on how many
    // buffers are live when it begins.
    const int32_t before = buf32TestLiveBuffers();
    {
        koshadow::buffer a = Mask();
        EXPECT_EQ(buf32TestLiveBuffers(), before + 1);
        // The move hands the handle over without a copy: a is left empty, and its destructor has
        // nothing to free, which keeps the handle from being freed twice.
        koshadow::buffer b = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_TRUE(b);
        b = Mask();  // the first one is freed as the second is taken
        EXPECT_EQ(buf32TestLiveBuffers(), before + 1);
        koshadow::buffer c = b.dup();
        EXPECT_EQ(buf32TestLiveBuffers(), before + 2);
        // release() gives the handle up without freeing it, so the count stays at two. From here
        // until reset(raw) takes it back, no object would free it.
        const HKOBUF raw = c.release();
        EXPECT_EQ(buf32TestLiveBuffers(), before + 2);
        c.reset(raw);
        c.reset();
        EXPECT_EQ(buf32TestLiveBuffers(), before + 1);
    }
    // Only b still owned a handle at the closing brace; a was emptied by the move and c by
    // reset().
    EXPECT_EQ(buf32TestLiveBuffers(), before);
}

TEST_F(KoShadowHpp, LockGivesTheRowsAndUnlocksWhenItGoes) {
    koshadow::buffer m = Mask();
    {
        // The lock is held for as long as l lives, so the inner braces decide when it is given
        // back, and the count after them must be 0.
        koshadow::pixel_lock l = m.lock();
        EXPECT_EQ(buf32TestHeldLocks(), 1);
        // 6 x 5 pixels of one byte make 30, so the view covers the pixel rows with no padding
        // between them.
        EXPECT_EQ(l.pixels().size(), 30u);
        EXPECT_EQ(l.row(1)[2], 255);
        EXPECT_EQ(l.row(1).size(), 6u);
    }
    EXPECT_EQ(buf32TestHeldLocks(), 0);
    // A 2 x 2 mask needs 4 bytes and gets 3. The wrapper answers this with a standard exception,
    // not with koshadow::error.
    EXPECT_THROW(koshadow::buffer::from_pixels(8, 2, 2, std::vector<uint8_t>(3)), std::invalid_argument);
}

// Each wrapper call is paired with the C call it stands for, on the same mask and records. The C
// results are freed by hand, while the shadow objects free their own masks.
TEST_F(KoShadowHpp, CallsGiveWhatTheCInterfaceGives) {
    koshadow::buffer m = Mask();
    const SHADOWPARAM p = kotest::Param(ST_RIGHT_DOWN, 3, 2, 100, 2);
    const koshadow::shadow s = koshadow::create_shadow(m, p, true, 1);
    HKOBUF h = 0;
    SHADOWPOS pos;
    ASSERT_TRUE(koCreateShadow(m.get(), &p, &h, &pos, 1, 1, nullptr));
    EXPECT_EQ(kotest::Pixels(s.mask.get()), kotest::Pixels(h));
    EXPECT_EQ(s.pos.nLeft, pos.nLeft);
    EXPECT_EQ(s.pos.nTop, pos.nTop);
    EXPECT_EQ(s.pos.nWidth, pos.nWidth);
    buf32Free(h);

    LONGSHADOW look = {sizeof(LONGSHADOW), 135, 5, 60, 0, 0};
    const koshadow::shadow lng = koshadow::long_shadow(m, look);
    ASSERT_TRUE(koLongShadow(m.get(), &look, &h, &pos, nullptr));
    EXPECT_EQ(kotest::Pixels(lng.mask.get()), kotest::Pixels(h));
    EXPECT_EQ(lng.pos.nLeft, pos.nLeft);
    buf32Free(h);
    // The prediction gets only the record and the size 6 x 5, never the mask, and must still agree
    // with the placement that was made.
    const SHADOWPOS lngPredicted = koshadow::predict_long_shadow(look, 6, 5);
    EXPECT_EQ(lngPredicted.nLeft, lng.pos.nLeft);
    EXPECT_EQ(lngPredicted.nHeight, lng.pos.nHeight);
    LONGSHADOWBLUR soft = {sizeof(LONGSHADOWBLUR), look, 2};
    const koshadow::shadow lngSoft = koshadow::long_shadow(m, soft);
    ASSERT_TRUE(koLongShadowBlurred(m.get(), &soft, &h, &pos, nullptr));
    EXPECT_EQ(kotest::Pixels(lngSoft.mask.get()), kotest::Pixels(h));
    buf32Free(h);
    EXPECT_EQ(koshadow::predict_long_shadow(soft, 6, 5).nWidth, lngSoft.pos.nWidth);
    // One step past the largest blur is enough for a refusal. The prediction returns its placement
    // by value, so the failure has to arrive as an exception.
    soft.nBlur = KL_MAX_BLUR + 1;
    EXPECT_THROW((void)koshadow::predict_long_shadow(soft, 6, 5), koshadow::error);
    look.nLength = -1;
    EXPECT_THROW((void)koshadow::predict_long_shadow(look, 6, 5), koshadow::error);

    // 3 across and 1 down replace the record's single softness of 2: at scale 100 the shadow is 6
    // + 2 * 3 = 12 wide and 5 + 2 * 1 = 7 high.
    const SOFTNESSXY xy{sizeof(SOFTNESSXY), 3, 1, 0};
    // Called with the wrapper's default arguments. The C call below spells out what they must
    // amount to: levels kept, soft engine, KO_FLOOR_LIMIT.
    const koshadow::shadow twoWays = koshadow::create_shadow_xy(m, p, xy);
    ASSERT_TRUE(koCreateShadowXY(m.get(), &p, &xy, &h, &pos, 0, 1, KO_FLOOR_LIMIT, nullptr));
    EXPECT_EQ(kotest::Pixels(twoWays.mask.get()), kotest::Pixels(h));
    buf32Free(h);
    EXPECT_EQ(koshadow::predict_shadow_xy(p, xy, 6, 5).nHeight, twoWays.pos.nHeight);
    // The wrapper takes the floor limit first, then harden and engine; the C entry takes harden
    // and engine before the limit. Keep this in mind when changing either call.
    const koshadow::shadow pyramid = koshadow::create_shadow_xy(m, p, xy, KO_FLOOR_LIMIT, false, 0);
    ASSERT_TRUE(koCreateShadowXY(m.get(), &p, &xy, &h, &pos, 0, 0, KO_FLOOR_LIMIT, nullptr));
    EXPECT_EQ(kotest::Pixels(pyramid.mask.get()), kotest::Pixels(h));
    buf32Free(h);

    // Offset 3, 2 with softness 2 at scale 100 gives left 3 - 2 = 1, top 2 - 2 = 0, and a size of
    // 10 x 9.
    const SHADOWPOS predicted = koshadow::predict_shadow(p, 6, 5);
    EXPECT_EQ(predicted.nLeft, s.pos.nLeft);
    EXPECT_EQ(predicted.nHeight, s.pos.nHeight);
    EXPECT_EQ(koshadow::library_version(), KOSHADOW_VERSION);

    const koshadow::content c = koshadow::content_bounds(m);
    EXPECT_EQ(c.left, 2);
    EXPECT_EQ(c.top, 1);
    EXPECT_EQ(c.width, 2);
    EXPECT_EQ(c.height, 2);

    STYLESHADOW styles[2] = {};
    styles[0].cbSize = styles[1].cbSize = sizeof(STYLESHADOW);
    styles[0].nBlur = 4;
    styles[0].nOpacity = 100;
    styles[1].nX = 3;
    styles[1].nOpacity = 50;
    // An empty buffer is accepted as the second argument, and the stack comes back with 32 bits a
    // pixel although the mask has 8.
    const koshadow::shadow stack = koshadow::style_stack(m, koshadow::buffer(), styles);
    EXPECT_EQ(stack.mask.info().nBitCount, 32);
}

TEST_F(KoShadowHpp, FailureThrowsWithItsReport) {
    koshadow::buffer m = Mask();
    SHADOWPARAM bad = kotest::Param(ST_RIGHT_DOWN, 3, 2, 10, 2);  // scale below 50
    try {
        (void)koshadow::create_shadow(m, bad);
        // FAIL() returns from the test, so a call that wrongly succeeds does not go on to the next
        // part.
        FAIL() << "no exception";
    } catch (const koshadow::error& e) {
        EXPECT_EQ(e.code(), ERR_PARAM);
        EXPECT_EQ(e.site(), 1);
        ASSERT_EQ(e.reports().size(), 1u);
        EXPECT_STREQ(e.function(), "koCreateShadow");
    }
    // A failure the library makes without a report.
    try {
        (void)koshadow::create_shadow(koshadow::buffer(), kotest::Param(ST_RIGHT_DOWN, 3, 2, 100, 2));
        // The empty buffer passes handle 0, which the C entry refuses without a report. The
        // wrapper must throw all the same, with no reports and code 0.
        FAIL() << "no exception";
    } catch (const koshadow::error& e) {
        EXPECT_TRUE(e.reports().empty());
        EXPECT_EQ(e.code(), 0);
    }
}

TEST_F(KoShadowHpp, CallableCancelsAndItsExceptionComesBackAfterTheCall) {
    koshadow::buffer m = Mask();
    const SHADOWPARAM p = kotest::Param(ST_RIGHT_DOWN, 3, 2, 100, 4);
    int calls = 0;
    // Returning false cancels. Codes other than PROGRESS_STEP are answered with true, so the work
    // gets as far as its first step before it is stopped.
    koshadow::progress cancel{[&](int32_t code, int32_t) {
        ++calls;
        return code != PROGRESS_STEP;
    }};
    try {
        (void)koshadow::create_shadow(m, p, false, 1, &cancel);
        FAIL() << "no exception";
    } catch (const koshadow::error& e) {
        EXPECT_TRUE(e.cancelled());
    }
    // Without this, a call that failed as cancelled before asking the callable would pass
    // unnoticed.
    EXPECT_GT(calls, 0);

    // Floor types: the projection's answers are ignored, so a throw there
    // may let the call succeed; either way the exception comes back and the
    // result is freed.
    for (const SHADOWPARAM& q : {p, kotest::Param(ST_FLOOR, 20, 10, 100, 3)}) {
        koshadow::progress boom{[](int32_t, int32_t) -> bool { throw std::runtime_error("host"); }};
        EXPECT_THROW((void)koshadow::create_shadow(m, q, false, 1, &boom), std::runtime_error);
        // The 1 allows for m, which is still alive here; a result left behind by the call that
        // threw would raise the count.
        ExpectNothingHeld(1);
    }
}

TEST_F(KoShadowHpp, EveryInjectedFailureFreesWhatWasTaken) {
    // Each operation of the buffer service fails once at each of its calls
    // in turn; the call either succeeds or throws, and holds nothing after.
    const SHADOWPARAM p = kotest::Param(ST_FLOOR, 20, 10, 100, 3);
    for (int32_t op : {BUF32_OP_ALLOC, BUF32_OP_LOCK, BUF32_OP_GETINFO, BUF32_OP_DUP}) {
        // When n is larger than the number of calls the operation gets, nothing fails and the
        // round runs through to success; both outcomes end in the same check.
        for (int32_t n = 1; n <= 12; ++n) {
            ResetHooks();
            // Armed before the mask is made, so the calls made while building and copying it are
            // counted too, not just those of the shadow.
            buf32TestFailNth(op, n);
            // The objects live inside the try block, so they are destroyed on success and on a
            // throw alike before the check below counts what is held.
            try {
                koshadow::buffer m = Mask();
                koshadow::buffer copy = m.dup();
                const koshadow::shadow s = koshadow::create_shadow(copy, p);
                (void)koshadow::floor_shadow_result(p, copy, 100);
            } catch (const koshadow::error&) {
            }
            ResetHooks();
            ExpectNothingHeld();
        }
    }
}

}  // namespace
