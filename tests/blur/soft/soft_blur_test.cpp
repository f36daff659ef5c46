// The soft blur engine: its progress scale, cancels from every pass by every
// route, every failure on the way, two threads at once, and the fast passes
// against the reference ones for every softness.
#include <algorithm>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "blur/soft_blur.h"
#include "ko_platform.h"
#include "ko_test.h"
#include "simd_cap.h"
#include "thread_count.h"
#include "soft_support.h"

namespace {

using kotest::Err;
using kotest::Report;
using kotest::Reports;
namespace ptest = ko::plat::test;
namespace plat = ko::plat;

// Runs SoftBlur over px into a fresh buffer; returns the result's pixels.
std::vector<uint8_t> Blur(int32_t w, int32_t h, const std::vector<uint8_t>& px, int32_t softness,
                          int32_t* ok = nullptr, const PROGRESSINFO* progress = nullptr, uint8_t fill = 0) {
    HKOBUF src = kotest::MakeBuffer(w, h, px);
    HKOBUF dst = kotest::MakeBuffer(w, h, std::vector<uint8_t>(px.size(), fill));
    const int32_t result = ko::SoftBlur(src, dst, softness, progress);
    if (ok) *ok = result;
    std::vector<uint8_t> out = kotest::Pixels(dst);
    buf32Free(src);
    buf32Free(dst);
    return out;
}

class SoftBlur : public kotest::KoTest {};

TEST_F(SoftBlur, SmallSoftnessIsOneBoxPass) {
    std::vector<uint8_t> px(25, 0);
    px[12] = 255;
    std::vector<uint8_t> want(25, 0);
    for (int32_t y = 1; y <= 3; ++y)
        for (int32_t x = 1; x <= 3; ++x) want[static_cast<size_t>(y * 5 + x)] = 29;
    int32_t ok = 0;
    EXPECT_EQ(Blur(5, 5, px, 1, &ok), want);
    EXPECT_EQ(ok, 1);
    // Softness 0 is a box of radius 0: a copy.
    const std::vector<uint8_t> noise = softtest::RandomPixels(7, 6, 5);
    EXPECT_EQ(Blur(7, 6, noise, 0, &ok), noise);
    // No intermediate buffer and no Gaussian pass (it writes through rows).
    buf32TestReset();
    Blur(7, 6, noise, 2, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(buf32TestCallCount(BUF32_OP_ALLOC), 2);  // the test's own two buffers
    EXPECT_EQ(buf32TestCallCount(BUF32_OP_LINE), 0);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(SoftBlur, FlatMaskStaysFlat) {
    for (const int32_t s : {3, 40, 150})
        EXPECT_EQ(Blur(20, 12, std::vector<uint8_t>(240, 255), s), std::vector<uint8_t>(240, 255));
}

// Twenty rows make a scale of 100 units, so each percent is a position: the
// first box pass at 0..19 (0 is not sent: the last percent starts at 0), the
// Gaussian pass at 20, 23, ..., 77, the second box pass at 80..99, and never
// the full scale.
TEST_F(SoftBlur, ProgressCountsFiveUnitsARow) {
    for (const int32_t threads : kotest::kThreadCounts) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        kotest::ThreadCount count(threads);
        kotest::ProgressLog log;
        PROGRESSINFO info = log.Info();
        int32_t ok = 0;
        Blur(3, 20, softtest::RandomPixels(3, 20, 9), 5, &ok, &info);
        EXPECT_EQ(ok, 1);
        std::vector<int32_t> want;
        for (int32_t p = 1; p < 20; ++p) want.push_back(p);
        for (int32_t y = 0; y < 20; ++y) want.push_back(20 + 3 * y);
        for (int32_t p = 80; p < 100; ++p) want.push_back(p);
        EXPECT_EQ(log.Values(), want);
        for (const auto& c : log.calls) EXPECT_EQ(c.reserved, 0);

        // Below softness 3: one unit a row.
        log.calls.clear();
        Blur(2, 100, std::vector<uint8_t>(200, 3), 2, &ok, &info);
        want.clear();
        for (int32_t p = 1; p < 100; ++p) want.push_back(p);
        EXPECT_EQ(log.Values(), want);

        // The host's range: 20 to 60 over 5 x 20 units.
        log.calls.clear();
        info = log.Info(20, 60);
        Blur(3, 20, std::vector<uint8_t>(60, 3), 9, &ok, &info);
        EXPECT_EQ(log.Values().front(), 20);
        EXPECT_EQ(log.Values().back(), 59);
    }
}

// A cancel stops the engine in whichever pass it comes, by the callback's 0,
// by Esc down (key state or async state) or by an Esc message, with the
// reports of every level innermost first.
TEST_F(SoftBlur, CancelFromEveryPassByEveryRoute) {
    enum Route { kCallback, kKeyState, kAsyncState, kKeyDown, kChar };
    struct Trigger {
        Route route;
        int32_t atPercent;
        int32_t calls = 0;
        std::vector<int32_t> values;
        static int32_t KOSHADOW_CALLBACK Callback(int32_t, int32_t value, int32_t, intptr_t lParam) {
            auto* t = reinterpret_cast<Trigger*>(lParam);
            t->values.push_back(value);
            if (value != t->atPercent) return 1;
            switch (t->route) {
                case kCallback:
                    return 0;
                case kKeyState:
                    ptest::SetEscKeyState(true);
                    break;
                case kAsyncState:
                    ptest::SetEscAsyncState(true);
                    break;
                case kKeyDown:
                    ptest::QueueKeyMessage(plat::kWmKeyDown, 'A');  // typing is swallowed on the way
                    ptest::QueueKeyMessage(plat::kWmKeyDown, 27);
                    break;
                case kChar:
                    ptest::QueueKeyMessage(plat::kWmChar, 27);
                    break;
            }
            return 1;
        }
    };
    const int32_t routeSite[] = {3, 1, 1, 2, 2};
    // Percent 10 is row 10 of the first box pass, 50 row 10 of the Gaussian
    // pass, 90 row 10 of the second box pass; an Esc is seen at the next row.
    const std::pair<int32_t, int32_t> passes[] = {{10, 4}, {50, 5}, {90, 4}};
    const std::vector<uint8_t> px = softtest::RandomPixels(4, 20, 11);
    for (const int32_t threads : kotest::kThreadCounts) {
        kotest::ThreadCount count(threads);
        for (const Route route : {kCallback, kKeyState, kAsyncState, kKeyDown, kChar}) {
            for (const auto& [percent, passSite] : passes) {
                SCOPED_TRACE(testing::Message()
                             << "route " << route << " percent " << percent << ", " << threads << " threads");
                ResetHooks();
                Trigger t{route, percent, 0, {}};
                PROGRESSINFO info{1, &Trigger::Callback, reinterpret_cast<intptr_t>(&t), 0, 100};
                int32_t ok = -1;
                Blur(4, 20, px, 6, &ok, &info);
                EXPECT_EQ(ok, 0);
                EXPECT_EQ(Reports(), (std::vector<Report>{Err(ERR_CANCELLED, 999, routeSite[route]),
                                                          Err(ERR_CANCELLED, 999, passSite),
                                                          Err(ERR_CANCELLED, 999, 6)}));
                EXPECT_EQ(t.values.back(), percent);
                EXPECT_EQ(ptest::QueuedKeyMessages(), 0);
                if (percent == 10) {
                    // The Gaussian pass never ran, and the host never got past a fifth.
                    EXPECT_EQ(buf32TestCallCount(BUF32_OP_LINE), 0);
                    EXPECT_LE(*std::max_element(t.values.begin(), t.values.end()), 20);
                }
                ExpectNothingHeld();
            }
        }
    }
}

// Every failure of Part of the engine's own steps, with its exact reports.
TEST_F(SoftBlur, EachFailingStepAndItsReports) {
    kotest::ThreadCount one(1);  // the calls of one thread, counted one by one
    const std::vector<uint8_t> px = softtest::RandomPixels(6, 5, 13);
    const Report box = Err(ERR_FAIL, 999, 4), gauss = Err(ERR_FAIL, 999, 5), blur = Err(ERR_FAIL, 999, 6);
    struct Case {
        const char* what;
        std::function<void()> arm;
        std::vector<Report> reports;
    };
    const Case cases[] = {
        {"source info", [] { buf32TestFailNth(BUF32_OP_GETINFO, 1); }, {blur}},
        {"destination info", [] { buf32TestFailNth(BUF32_OP_GETINFO, 2); }, {blur}},
        {"work array", [] { ptest::FailNthAlloc(1); }, {blur}},
        {"source lock", [] { buf32TestFailNth(BUF32_OP_LOCK, 1); }, {blur}},
        {"destination lock", [] { buf32TestFailNth(BUF32_OP_LOCK, 2); }, {blur}},
        {"intermediate buffer", [] { buf32TestFailNth(BUF32_OP_ALLOC, 1); }, {blur}},
        {"intermediate lock", [] { buf32TestFailNth(BUF32_OP_LOCK, 3); }, {blur}},
        {"first box rows", [] { buf32TestFailNth(BUF32_OP_POINTADDR, 1); }, {box, blur}},
        {"Gaussian output row", [] { ptest::FailNthAlloc(2); }, {gauss, blur}},
        {"Gaussian ring", [] { ptest::FailNthAlloc(3); }, {gauss, blur}},
        {"product tables", [] { ptest::FailNthAlloc(4); }, {gauss, blur}},
        {"product tables lock", [] { ptest::FailNthLock(1); }, {gauss, blur}},
        {"tap table", [] { ptest::FailNthAlloc(5); }, {gauss, blur}},
        {"tap table lock", [] { ptest::FailNthLock(2); }, {gauss, blur}},
        {"Gaussian row write", [] { buf32TestFailNth(BUF32_OP_LINE, 1); }, {gauss, blur}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HKOBUF src = kotest::MakeBuffer(6, 5, px);
        HKOBUF dst = kotest::MakeBuffer(6, 5, {});
        ResetHooks();
        c.arm();
        EXPECT_EQ(ko::SoftBlur(src, dst, 20, nullptr), 0);
        EXPECT_EQ(Reports(), c.reports);
        buf32Free(src);
        buf32Free(dst);
        ExpectNothingHeld();
    }
}

// Every call that can fail, failing one at a time (N = 1, 2, ... for each
// kind) in both forms and with and without the Gaussian pass: failure with
// site 6 last and nothing held, until the call goes through and gives the
// bytes of an undisturbed run.
TEST_F(SoftBlur, FailureSweepLeavesNothingHeld) {
    const int32_t w = 6, h = 5;
    const std::vector<uint8_t> px = softtest::RandomPixels(w, h, 17);
    struct Seam {
        const char* name;
        std::function<void(int32_t)> arm;
    };
    const Seam seams[] = {
        {"heap alloc", [](int32_t n) { ptest::FailNthAlloc(n); }},
        {"heap lock", [](int32_t n) { ptest::FailNthLock(n); }},
        {"buffer alloc", [](int32_t n) { buf32TestFailNth(BUF32_OP_ALLOC, n); }},
        {"buffer info", [](int32_t n) { buf32TestFailNth(BUF32_OP_GETINFO, n); }},
        {"buffer lock", [](int32_t n) { buf32TestFailNth(BUF32_OP_LOCK, n); }},
        {"row line", [](int32_t n) { buf32TestFailNth(BUF32_OP_LINE, n); }},
        {"row address", [](int32_t n) { buf32TestFailNth(BUF32_OP_POINTADDR, n); }},
    };
    for (const int32_t threads : {1, 4}) {
        kotest::ThreadCount count(threads);
        for (const bool reference : {false, true}) {
            ko::SetSoftBlurReferenceForm(reference);
            for (const int32_t softness : {2, 20}) {
                const std::vector<uint8_t> good = Blur(w, h, px, softness);
                for (const Seam& seam : seams) {
                    for (int32_t n = 1;; ++n) {
                        SCOPED_TRACE(testing::Message() << seam.name << " " << n << " softness " << softness
                                                        << (reference ? " reference" : " fast") << ", "
                                                        << threads << " threads");
                        ASSERT_LT(n, 2000);
                        HKOBUF src = kotest::MakeBuffer(w, h, px);
                        HKOBUF dst = kotest::MakeBuffer(w, h, {});
                        ResetHooks();
                        seam.arm(n);
                        const int32_t ok = ko::SoftBlur(src, dst, softness, nullptr);
                        buf32TestReset();
                        ptest::Reset();
                        const std::vector<uint8_t> out = kotest::Pixels(dst);
                        const std::vector<Report> reports = Reports();
                        buf32Free(src);
                        buf32Free(dst);
                        ExpectNothingHeld();
                        if (ok) {
                            EXPECT_EQ(out, good);
                            EXPECT_TRUE(reports.empty());
                            break;
                        }
                        ASSERT_FALSE(reports.empty());
                        EXPECT_EQ(reports.back(), Err(ERR_FAIL, 999, 6));
                        EXPECT_LE(reports.size(), 2u);
                    }
                }
            }
        }
    }
    ko::SetSoftBlurReferenceForm(false);
}

TEST_F(SoftBlur, RefusesWhatItCannotSoften) {
    HKOBUF a = kotest::MakeBuffer(4, 3, std::vector<uint8_t>(12, 1));
    HKOBUF b = kotest::MakeBuffer(4, 3, std::vector<uint8_t>(12, 5));
    HKOBUF tall = kotest::MakeBuffer(4, 4, std::vector<uint8_t>(16, 5));
    HKOBUF rgb = kotest::MakeBuffer(4, 3, std::vector<uint8_t>(36, 5), 24);
    struct Case {
        HKOBUF src, dst;
        int32_t softness;
    };
    const Case cases[] = {{a, b, -1},  {a, b, 151}, {a, tall, 5}, {tall, b, 5},
                          {a, rgb, 5}, {rgb, b, 5}, {0, b, 5},    {a, 0, 5}};
    for (const Case& c : cases) {
        c32ClearDLLErrInfo();
        EXPECT_EQ(ko::SoftBlur(c.src, c.dst, c.softness, nullptr), 0);
        EXPECT_EQ(Reports(), (std::vector<Report>{Err(ERR_FAIL, 999, 6)}));
    }
    EXPECT_EQ(kotest::Pixels(b), std::vector<uint8_t>(12, 5));
    for (HKOBUF h : {a, b, tall, rgb}) buf32Free(h);
}

TEST(SoftWorkArray, SizeIsCheckedForOverflow) {
    size_t bytes = 0;
    EXPECT_TRUE(ko::SoftWorkArrayBytes(3, 5, &bytes));
    EXPECT_EQ(bytes, 60u);
    EXPECT_FALSE(ko::SoftWorkArrayBytes(-1, 5, &bytes));
    EXPECT_FALSE(ko::SoftWorkArrayBytes(3, 5, nullptr));
    // 46341^2 * 4 bytes is past 2^33: more than a 32-bit process can address.
    const bool fits = ko::SoftWorkArrayBytes(46341, 46341, &bytes);
    if (sizeof(size_t) == 4) {
        EXPECT_FALSE(fits);
        EXPECT_FALSE(ko::SoftWorkArrayBytes(16384, 32768, &bytes));  // exactly 2^31
    } else {
        EXPECT_TRUE(fits);
        EXPECT_EQ(bytes, size_t{46341} * 46341 * 4);
    }
}

// Two threads blur at the same time, each with its own tables and progress
// counters; both get the bytes and the progress of a run alone.
TEST_F(SoftBlur, TwoThreadsAtOnce) {
    struct Job {
        int32_t w, h, softness;
        bool reference;
        std::vector<uint8_t> px, want;
        std::vector<int32_t> wantProgress;
    };
    Job jobs[2] = {{64, 40, 40, false, softtest::RandomPixels(64, 40, 21), {}, {}},
                   {50, 60, 120, true, softtest::RandomPixels(50, 60, 22), {}, {}}};
    for (Job& j : jobs) {
        kotest::ProgressLog log;
        PROGRESSINFO info = log.Info();
        j.want = Blur(j.w, j.h, j.px, j.softness, nullptr, &info);
        j.wantProgress = log.Values();
    }
    auto run = [](const Job& j, int32_t* failures) {
        ko::SetSoftBlurReferenceForm(j.reference);
        for (int32_t round = 0; round < 6; ++round) {
            kotest::ProgressLog log;
            PROGRESSINFO info = log.Info();
            int32_t ok = 0;
            const std::vector<uint8_t> out = Blur(j.w, j.h, j.px, j.softness, &ok, &info);
            *failures += !ok || out != j.want || log.Values() != j.wantProgress || c32GetDLLErrCount() != 0;
        }
    };
    int32_t failures[2] = {0, 0};
    std::thread t0(run, std::cref(jobs[0]), &failures[0]);
    std::thread t1(run, std::cref(jobs[1]), &failures[1]);
    t0.join();
    t1.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
}

// The fast passes at every vector level against the reference ones for every
// softness, over seeded masks from 1 x 1 up.
TEST_F(SoftBlur, FastGivesTheReferenceBytesForEverySoftness) {
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {3, 2}, {17, 9}, {9, 33}, {40, 24}, {70, 45}};
    for (int32_t s = 0; s <= 150; ++s) {
        for (const auto& [w, h] : sizes) {
            const uint32_t seed = static_cast<uint32_t>(1000 + s * 10 + w);
            const std::vector<uint8_t> px = softtest::RandomPixels(w, h, seed);
            ko::SetSoftBlurReferenceForm(true);
            const std::vector<uint8_t> reference = Blur(w, h, px, s);
            ko::SetSoftBlurReferenceForm(false);
            for (const ko::SimdLevel level : kotest::kSimdLevels) {
                kotest::SimdCap cap(level);
                ASSERT_EQ(Blur(w, h, px, s), reference) << "softness " << s << " " << w << "x" << h
                                                        << " seed " << seed << " " << kotest::SimdName(level);
            }
            for (const int32_t threads : kotest::kThreadCounts) {
                kotest::ThreadCount count(threads);
                ASSERT_EQ(Blur(w, h, px, s), reference) << "softness " << s << " " << w << "x" << h
                                                        << " seed " << seed << " " << threads << " threads";
            }
        }
    }
    EXPECT_TRUE(Reports().empty());
}

// At every thread count the passes run together over bands of rows, through
// rings of rows that wrap many times in a tall mask: stripes of noise, of 0
// and of 255 rows, so that rows kept by number in a ring meet flat and
// mixed neighbours, for softnesses whose taps reach from a few rows to
// more than a hundred.
TEST_F(SoftBlur, BandsGiveTheReferenceBytesInTallMasks) {
    const int32_t w = 37, h = 1300;
    std::vector<uint8_t> px = softtest::RandomPixels(w, h, 31);
    for (int32_t y = 0; y < h; ++y) {
        const int32_t stripe = (y / 45) % 3;
        if (stripe == 0) continue;
        std::fill(px.begin() + y * w, px.begin() + (y + 1) * w, stripe == 1 ? uint8_t{0} : uint8_t{255});
    }
    for (const int32_t s : {3, 8, 50, 150}) {
        ko::SetSoftBlurReferenceForm(true);
        const std::vector<uint8_t> reference = Blur(w, h, px, s);
        ko::SetSoftBlurReferenceForm(false);
        for (const int32_t threads : kotest::kThreadCounts) {
            kotest::ThreadCount count(threads);
            EXPECT_EQ(Blur(w, h, px, s), reference) << "softness " << s << ", " << threads << " threads";
        }
    }
    EXPECT_TRUE(Reports().empty());
}

// On one thread each band goes on from the rows the band before it left in
// the rings, and on a few a thread's next band may or may not follow its
// last: noise with flat stripes, a width that is no multiple of any vector
// width, and heights whose last band is short, for windows of 16-bit
// column sums (radius 2 and 4) and of prefix rows (radius 8).
TEST_F(SoftBlur, BandsThatFollowOnGiveTheReferenceBytes) {
    const int32_t w = 203;
    for (const auto& [h, s] : {std::pair{1000, 3}, {1000, 8}, {997, 30}, {1500, 60}}) {
        std::vector<uint8_t> px = softtest::RandomPixels(w, h, static_cast<uint32_t>(40 + s));
        for (int32_t y = 0; y < h; ++y) {
            if ((y / 70) % 4 != 1) continue;
            std::fill(px.begin() + y * w, px.begin() + y * w + w / 2, uint8_t{255});
        }
        ko::SetSoftBlurReferenceForm(true);
        const std::vector<uint8_t> reference = Blur(w, h, px, s);
        ko::SetSoftBlurReferenceForm(false);
        for (const int32_t threads : {1, 2, 3}) {
            kotest::ThreadCount count(threads);
            EXPECT_EQ(Blur(w, h, px, s), reference) << "softness " << s << ", " << threads << " threads";
        }
    }
    EXPECT_TRUE(Reports().empty());
}

// Wide masks of patches, 0, 255 and noise of a few to a few hundred
// columns, with text-like strokes between them: the vector bodies decide
// whole blocks of columns flat or not, so the patches' ends fall on every
// side of those blocks, at every vector level and thread count, for
// windows and taps of a few pixels and of many.
TEST_F(SoftBlur, PatchyWideMasksGiveTheReferenceBytes) {
    const int32_t w = 613, h = 190;
    std::mt19937 rng(5);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 0);
    for (int32_t patch = 0; patch < 60; ++patch) {
        const int32_t x0 = static_cast<int32_t>(rng() % w), y0 = static_cast<int32_t>(rng() % h);
        const int32_t pw = 1 + static_cast<int32_t>(rng() % 200), ph = 1 + static_cast<int32_t>(rng() % 90);
        const uint32_t kind = rng() % 3;
        for (int32_t y = y0; y < std::min(h, y0 + ph); ++y)
            for (int32_t x = x0; x < std::min(w, x0 + pw); ++x)
                px[static_cast<size_t>(y) * w + x] = kind == 0   ? 0
                                                     : kind == 1 ? 255
                                                                 : static_cast<uint8_t>(rng());
    }
    for (int32_t y = 20; y < 40; ++y)  // strokes: short runs of levels amid 0
        for (int32_t x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = x % 24 < 3 ? 200 - 60 * (x % 24) : 0;
    for (const int32_t s : {3, 8, 20, 50, 150}) {
        ko::SetSoftBlurReferenceForm(true);
        const std::vector<uint8_t> reference = Blur(w, h, px, s);
        ko::SetSoftBlurReferenceForm(false);
        for (const ko::SimdLevel level : kotest::kSimdLevels) {
            kotest::SimdCap cap(level);
            for (const int32_t threads : {1, 3, 16}) {
                kotest::ThreadCount count(threads);
                EXPECT_EQ(Blur(w, h, px, s), reference)
                    << "softness " << s << ", " << kotest::SimdName(level) << ", " << threads << " threads";
            }
        }
    }
    EXPECT_TRUE(Reports().empty());
}

// Row kinds decide whole output rows, so one byte out of place anywhere in
// a row, on either side of the 8- and 64-byte steps, must make it mixed.
TEST(SoftRowKinds, OneOddByteAnywhere) {
    for (const size_t w : {1u, 7u, 8u, 63u, 64u, 65u, 130u}) {
        for (const uint8_t flat : {uint8_t{0}, uint8_t{255}}) {
            const ko::RowKinds::Kind want = flat ? ko::RowKinds::kFull : ko::RowKinds::kZero;
            std::vector<uint8_t> row(w, flat);
            ko::RowKinds kinds;
            EXPECT_EQ(kinds.Of(0, row.data(), w), want) << w;
            for (size_t i = 0; i < w; ++i) {
                for (const uint8_t odd : {uint8_t{1}, uint8_t{128}, uint8_t{254}, uint8_t(255 - flat)}) {
                    row[i] = odd;
                    ko::RowKinds fresh;
                    const ko::RowKinds::Kind got = fresh.Of(static_cast<int32_t>(i), row.data(), w);
                    // A one-byte row of the other flat value is flat too.
                    const bool other = w == 1 && odd == 255 - flat;
                    EXPECT_EQ(got, other ? (flat ? ko::RowKinds::kZero : ko::RowKinds::kFull)
                                         : ko::RowKinds::kMixed)
                        << w << " " << i << " " << int{odd};
                }
                row[i] = flat;
            }
            // Kept by row number: a row asked for again is not scanned again.
            row.assign(w, 77);
            EXPECT_EQ(kinds.Of(0, row.data(), w), want);
            EXPECT_EQ(kinds.Of(256, row.data(), w), ko::RowKinds::kMixed);
        }
    }
}

}  // namespace
