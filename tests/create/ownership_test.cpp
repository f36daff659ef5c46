// Ownership is proven, not assumed: every service and platform call that an
// entry makes is made to fail in turn, and every progress step is made to
// cancel; after each, the entry has either delivered (and freed the host's
// old buffer) or failed leaving the host's handle, buffer and placement as
// they were, and nothing else is left allocated or locked.
#include <functional>
#include <string>

#include "ko_test.h"
#include "koshadow_looks.h"
#include "koshadow_style.h"

namespace {

using kotest::KoTest;
using kotest::MakeMask;
using kotest::Param;
namespace plat = ko::plat;

// One entry of the library wrapped behind a common signature, so that both tests can run every
// entry through the same loop. Calls builds the list, RunOnce makes one run with a failure or
// cancel armed and checks who owns what afterwards, and the tests choose what to arm. A test first
// makes a clean run to count the calls or progress steps, then repeats the entry once for each of
// them. This works because an entry repeats the same sequence of calls for the same input.
struct Call {
    std::string name;
    // Returns nonzero on delivery. The handle in result goes in as the host's old buffer and comes
    // back as the new one, so a wrapper must pass it through untouched when its own preparation
    // fails.
    std::function<int32_t(HKOBUF src, HKOBUF* result, SHADOWPOS* pos, const PROGRESSINFO* progress)> run;
};

// Entries that take an engine flag are listed twice, with 0 and with 1, and the suffix in the name
// tells the two apart in a failure trace.
std::vector<Call> Calls() {
    std::vector<Call> calls;
    for (int32_t engine : {0, 1}) {
        const std::string e = engine ? " soft" : " pyramid";
        auto shadow = [engine](SHADOWPARAM p) {
            // The parameter record is captured by value, because the returned function outlives
            // the call to shadow that was given it.
            return [p, engine](HKOBUF src, HKOBUF* r, SHADOWPOS* pos, const PROGRESSINFO* pr) {
                return koCreateShadow(src, &p, r, pos, 1, engine, pr);
            };
        };
        auto floor = [engine](SHADOWPARAM p, int32_t limit) {
            return [p, engine, limit](HKOBUF src, HKOBUF* r, SHADOWPOS* pos, const PROGRESSINFO* pr) {
                return koCreateFloorShadow(src, &p, r, pos, 0, engine, limit, pr);
            };
        };
        calls.push_back({"copy" + e, shadow(Param(ST_RIGHT_DOWN, 3, 4, 100, 4))});
        calls.push_back({"resample" + e, shadow(Param(ST_LEFT_UP, 3, 4, 150, 3))});
        calls.push_back({"centre" + e, shadow(Param(ST_CENTER, 0, 0, 75, 5))});
        calls.push_back({"floor" + e, shadow(Param(ST_FLOOR, 30, 50, 100, 3))});
        calls.push_back({"floor mirror" + e, shadow(Param(ST_FLOOR_MIRROR, 20, 20, 160, 4))});
        calls.push_back({"floor entry" + e, floor(Param(ST_FLOOR, 10, 120, 90, 4), 150)});
        calls.push_back({"floor entry mirror" + e, floor(Param(ST_FLOOR_MIRROR, 45, 3, 190, 3), 40)});
        // The taking entry frees what it takes, on every path: a copy of
        // the source, freed here only when it was not taken.
        auto taking = [engine](SHADOWPARAM p, int32_t down, int32_t limit) {
            return [p, engine, down, limit](HKOBUF src, HKOBUF* r, SHADOWPOS* pos, const PROGRESSINFO* pr) {
                HKOBUF copy = 0;
                // A failed copy counts as a failure of the whole call, so an armed BUF32_OP_DUP
                // that lands here must still leave the host's handle and placement alone.
                if (!buf32DupBuf(src, &copy)) return 0;
                // The two softness values differ only with engine 1: for the first case below they
                // are 4 and 6 there, but 4 and 4 with engine 0.
                const SOFTNESSXY s{sizeof(SOFTNESSXY), p.nSoftness, engine ? down : p.nSoftness, 0};
                const int32_t ok = koCreateShadowTaking(&copy, &p, &s, r, pos, 1, engine, limit, pr);
                if (copy) buf32Free(copy);
                return ok;
            };
        };
        calls.push_back({"taking" + e, taking(Param(ST_RIGHT_DOWN, 3, 4, 100, 4), 6, 100)});
        calls.push_back({"taking resample" + e, taking(Param(ST_LEFT_UP, 3, 4, 150, 3), 2, 100)});
        calls.push_back({"taking floor" + e, taking(Param(ST_FLOOR, 10, 120, 90, 4), 5, 150)});
    }
    auto style = [](STYLESHADOW s) {
        return [s](HKOBUF src, HKOBUF* r, SHADOWPOS* pos, const PROGRESSINFO* pr) {
            return koStyleShadow(src, &s, r, pos, pr);
        };
    };
    auto styleOf = [](int32_t flags, int32_t blur, int32_t spread) {
        STYLESHADOW s{
            static_cast<int32_t>(sizeof(STYLESHADOW)), flags, 2, 3, 120, 4, blur, spread, 80, 0x102030, 0};
        return s;
    };
    calls.push_back({"style outer", style(styleOf(KSF_DITHER, 6, 0))});
    calls.push_back({"style spread", style(styleOf(KSF_ANGLE | KSF_RELATIVE, 300, 200))});
    calls.push_back({"style choke", style(styleOf(0, 3, -2))});
    calls.push_back({"style inner", style(styleOf(KSF_INNER, 5, 1))});
    calls.push_back({"style stack", [styleOf](HKOBUF src, HKOBUF* r, SHADOWPOS* pos, const PROGRESSINFO* pr) {
                         // Both layers live on this frame, which is enough because the list is
                         // needed only until koStyleStack returns.
                         const STYLESHADOW list[2] = {styleOf(KSF_INNER, 4, -1), styleOf(0, 7, 2)};
                         return koStyleStack(src, 0, list, 2, KSF_DITHER, r, pos, pr);
                     }});
    calls.push_back({"style contact", [](HKOBUF src, HKOBUF* r, SHADOWPOS* pos, const PROGRESSINFO* pr) {
                         const SHADOWPARAM floor = Param(ST_FLOOR_MIRROR, 30, 10, 120, 0);
                         const CONTACTSTYLE c{
                             static_cast<int32_t>(sizeof(CONTACTSTYLE)), 1, 9, 100, 30, 50, 0};
                         return koStyleContactShadow(src, &floor, &c, 100, r, pos, pr);
                     }});
    for (int32_t angle : {135, 250}) {
        calls.push_back({"long shadow " + std::to_string(angle),
                         [angle](HKOBUF src, HKOBUF* r, SHADOWPOS* pos, const PROGRESSINFO* pr) {
                             const LONGSHADOW s{
                                 static_cast<int32_t>(sizeof(LONGSHADOW)), angle, 9, 80, 20, 0};
                             return koLongShadow(src, &s, r, pos, pr);
                         }});
        calls.push_back({"long shadow blurred " + std::to_string(angle),
                         [angle](HKOBUF src, HKOBUF* r, SHADOWPOS* pos, const PROGRESSINFO* pr) {
                             // The blurred record holds a complete LONGSHADOW, so two size fields
                             // have to be set, the outer one and the inner one.
                             const LONGSHADOWBLUR s{
                                 static_cast<int32_t>(sizeof(LONGSHADOWBLUR)),
                                 {static_cast<int32_t>(sizeof(LONGSHADOW)), angle, 9, 80, 20, 0},
                                 3};
                             return koLongShadowBlurred(src, &s, r, pos, pr);
                         }});
    }
    calls.push_back({"light shadow", [](HKOBUF src, HKOBUF* r, SHADOWPOS* pos, const PROGRESSINFO* pr) {
                         LIGHTSHADOW s{};
                         s.cbSize = sizeof s;
                         s.nTilt = 40;
                         s.nFarOpacity = 30;
                         s.nFlags = KSF_DITHER;
                         // The count must match the entries filled in below; the rest of the
                         // record stays zero from the braces.
                         s.nCount = 2;
                         s.aLights[0] = LIGHT{30, 40, 6, 80};
                         s.aLights[1] = LIGHT{200, 60, 0, 50};
                         return koLightShadow(src, &s, r, pos, pr);
                     }});
    // The kept shadow reads a photograph beside the mask: made in the call
    // from the mask (a grey ramp under it), and freed again.
    calls.push_back({"kept shadow", [](HKOBUF src, HKOBUF* r, SHADOWPOS* pos, const PROGRESSINFO* pr) {
                         int32_t w = 0, h = 0;
                         HKOBUF photo = 0;
                         uint8_t* out = nullptr;
                         // The && stops at the first failure, so photo stays 0 when the size
                         // cannot be read, and the free at the end is skipped.
                         int32_t ok =
                             buf32GetWHU(src, &w, &h, nullptr) && buf32Alloc(&photo, 24, w, h, 0, nullptr);
                         if (ok && buf32Lock(photo, BUF32_LOCK_WRITE, &out)) {
                             // The bytes run from 160 to 249 and then start again, which keeps the
                             // photograph bright throughout.
                             for (int32_t i = 0; i < w * h * 3; ++i) out[i] = uint8_t(160 + i % 90);
                             buf32Unlock(photo);
                         } else {
                             ok = 0;
                         }
                         const KEPTSHADOW k{static_cast<int32_t>(sizeof(KEPTSHADOW)), 0xFFFFFF, 10, 6, 0};
                         // The entry is skipped when the photograph could not be made, so r and
                         // pos keep the host's values as RunOnce expects.
                         ok = ok && koKeptShadow(photo, src, &k, r, pos, pr);
                         if (photo) buf32Free(photo);
                         return ok;
                     }});
    // The reflection takes a 32-bit object: the mask as its alpha, made in
    // the call (so a failure there fails the call too) and freed again.
    calls.push_back({"reflection", [](HKOBUF src, HKOBUF* r, SHADOWPOS* pos, const PROGRESSINFO* pr) {
                         int32_t w = 0, h = 0;
                         HKOBUF object = 0;
                         uint8_t *in = nullptr, *out = nullptr;
                         int32_t ok =
                             buf32GetWHU(src, &w, &h, nullptr) && buf32Alloc(&object, 32, w, h, 0, nullptr);
                         if (ok && buf32Lock(src, BUF32_LOCK_READ, &in)) {
                             // The locks are nested so that src is unlocked even when locking
                             // object fails; a lock left behind here would be blamed on the entry.
                             if (buf32Lock(object, BUF32_LOCK_WRITE, &out)) {
                                 for (int32_t i = 0; i < w * h; ++i) {
                                     // The first channel wraps at 256: the 23 x 19 mask has 437
                                     // pixels, so pixel 256 gets 0 again and the last one, 436,
                                     // gets 180.
                                     out[4 * i] = uint8_t(i);
                                     out[4 * i + 1] = 50;
                                     out[4 * i + 2] = 200;
                                     out[4 * i + 3] = in[i];
                                 }
                                 buf32Unlock(object);
                             } else {
                                 ok = 0;
                             }
                             buf32Unlock(src);
                         } else {
                             ok = 0;
                         }
                         const REFLECTION s{static_cast<int32_t>(sizeof(REFLECTION)), 70, 12, 4, 0};
                         // The entry runs only on a complete object, and the object is freed below
                         // whether it succeeded or not.
                         ok = ok && koReflection(object, &s, r, pos, pr);
                         if (object) buf32Free(object);
                         return ok;
                     }});
    return calls;
}

class Ownership : public KoTest {
  protected:
    void SetUp() override {
        KoTest::SetUp();
        // The shape covers columns from 4 and rows from 3, with the lower right corner cut off
        // where x + y reaches 33. It has no symmetry and touches the right and bottom edges, for
        // example at (22, 10) and (14, 18).
        src_ = MakeMask(23, 19,
                        [](int32_t x, int32_t y) { return uint8_t(x > 3 && y > 2 && x + y < 33 ? 255 : 0); });
    }
    void TearDown() override {
        // The source goes first, in the reverse order of SetUp, so that the base class ends with
        // nothing of this fixture still allocated.
        buf32Free(src_);
        KoTest::TearDown();
    }

    // Runs the call once with the given failure armed; returns whether it
    // succeeded, after checking the ownership rules either way.
    bool RunOnce(const Call& call, const std::function<void()>& arm, const PROGRESSINFO* progress) {
        HKOBUF old = 0;
        // The host's old buffer is made before arm runs, so this allocation cannot use up the
        // failure meant for the entry.
        EXPECT_TRUE(buf32Alloc(&old, 8, 2, 2, 0, nullptr));
        HKOBUF result = old;
        // Four different values, so that a partly written or swapped placement is noticed.
        SHADOWPOS pos{111, 222, 333, 444};
        arm();
        const int32_t ok = call.run(src_, &result, &pos, progress);
        // Both sets of hooks are reset before the checks. A failure that the entry never reached
        // would otherwise strike the buf32GetInfo calls below and look like a broken ownership
        // rule.
        buf32TestReset();
        plat::test::Reset();
        BUFINFO info;
        if (ok) {
            EXPECT_NE(result, old);
            EXPECT_FALSE(buf32GetInfo(old, &info)) << "the host's old buffer is freed on delivery";
            EXPECT_TRUE(buf32GetInfo(result, &info));
            // The placement must describe the delivered buffer, so its width is compared with the
            // buffer's own.
            EXPECT_EQ(pos.nWidth, info.nWidth);
            buf32Free(result);
        } else {
            EXPECT_EQ(result, old) << "the host's handle is untouched on failure";
            EXPECT_TRUE(buf32GetInfo(old, &info)) << "the host's old buffer survives a failure";
            EXPECT_EQ(pos.nLeft, 111);
            EXPECT_EQ(pos.nTop, 222);
            EXPECT_EQ(pos.nWidth, 333);
            EXPECT_EQ(pos.nHeight, 444);
            buf32Free(old);
        }
        // The one buffer still allowed is src_: old and result have both been freed by now, on
        // either branch.
        ExpectNothingHeld(1);
        // Success is reported, not judged, since an entry may deliver despite an armed failure;
        // the callers decide what to make of it.
        return ok != 0;
    }

    HKOBUF src_ = 0;
};

TEST_F(Ownership, EveryServiceAndPlatformCallFailingInTurn) {
    const int32_t ops[] = {BUF32_OP_ALLOC,  BUF32_OP_DUP,       BUF32_OP_MERGE,
                           BUF32_OP_GETBUF, BUF32_OP_GETINFO,   BUF32_OP_LOCK,
                           BUF32_OP_LINE,   BUF32_OP_POINTADDR, BUF32_OP_RESAMPLE};
    for (const Call& call : Calls()) {
        SCOPED_TRACE(call.name);
        // A clean run tells how many calls of each kind there are to fail.
        buf32TestReset();
        plat::test::Reset();
        // An unarmed run first, so that an entry which fails by itself is not mistaken for one
        // that handles failures well.
        ASSERT_TRUE(RunOnce(
            call, [] {}, nullptr));
        int32_t counts[BUF32_OP_COUNT];
        buf32TestReset();
        plat::test::Reset();
        {
            // The counting run bypasses RunOnce, which resets the hooks before it returns and
            // whose own allocation of the old buffer would be counted too.
            HKOBUF r = 0;
            SHADOWPOS pos;
            ASSERT_TRUE(call.run(src_, &r, &pos, nullptr));
            // The counts are read before r is freed, so they cover the entry and its wrapper but
            // not the clean-up.
            for (int32_t op = 0; op < BUF32_OP_COUNT; ++op) counts[op] = buf32TestCallCount(op);
            buf32Free(r);
        }
        const int32_t allocs = plat::test::AllocCalls(), locks = plat::test::LockCalls();
        int failures = 0;
        for (int32_t op : ops) {
            // The count starts at 1, matching the hook's nth call: with 3 locks in the clean run,
            // three runs follow, failing the first, the second and the third.
            for (int32_t n = 1; n <= counts[op]; ++n) {
                SCOPED_TRACE(testing::Message() << "buffer op " << op << " call " << n);
                // A run that still delivers adds 0 here, and its ownership rules have been checked
                // all the same.
                failures += !RunOnce(
                    call, [op, n] { buf32TestFailNth(op, n); }, nullptr);
            }
        }
        for (int32_t n = 1; n <= allocs; ++n) {
            SCOPED_TRACE(testing::Message() << "heap alloc " << n);
            failures += !RunOnce(
                call, [n] { plat::test::FailNthAlloc(n); }, nullptr);
        }
        for (int32_t n = 1; n <= locks; ++n) {
            SCOPED_TRACE(testing::Message() << "heap lock " << n);
            failures += !RunOnce(
                call, [n] { plat::test::FailNthLock(n); }, nullptr);
        }
        // If nothing failed, the hooks had no effect and the loops above proved nothing.
        EXPECT_GT(failures, 0);
    }
}

TEST_F(Ownership, CancelAtEveryProgressStep) {
    for (const Call& call : Calls()) {
        SCOPED_TRACE(call.name);
        // Count the callback's calls in a clean run, then cancel at each.
        kotest::ProgressLog counting;
        PROGRESSINFO info = counting.Info(0, 1000);
        // The same range of 0 to 1000 is used here and in the cancelling runs, so that step k
        // means the same callback call in both.
        ASSERT_TRUE(RunOnce(
            call, [] {}, &info));
        const int32_t steps = static_cast<int32_t>(counting.calls.size());
        int cancelled = 0;
        for (int32_t k = 1; k <= steps; ++k) {
            kotest::ProgressLog log;
            // Call k is the one that cancels, counted from 1 over all callback calls, the begin
            // and end ones included.
            log.cancelAt = k;
            PROGRESSINFO cancelling = log.Info(0, 1000);
            // Not every cancel has to fail the call: the floor renderer, for one, ignores the
            // callback's answer, so such a run delivers and is checked as a delivery.
            cancelled += !RunOnce(
                call, [] {}, &cancelling);
        }
        EXPECT_GT(cancelled, 0) << "the blur engines must be cancellable";
        // Esc by key state stops the engine at its first step.
        PROGRESSINFO esc{1, nullptr, 0, 0, 100};
        EXPECT_FALSE(RunOnce(
            call, [] { plat::test::SetEscKeyState(true); }, &esc));
    }
}

}  // namespace
