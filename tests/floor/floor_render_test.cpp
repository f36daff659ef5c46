// The floor projection renderer: its pixels against the reference per-pixel
// drawing, its progress calls and its failure paths.
#include <cstdlib>
#include <random>
#include <string>

#include "floor/floor_bounds.h"
#include "floor/floor_render.h"
#include "ko_test.h"
#include "thread_count.h"
#include "simd_cap.h"

namespace {

using kotest::KoTest;
using kotest::MakeBuffer;
using kotest::MakeMask;
using kotest::Pixels;
using kotest::ProgressLog;

// Builds a parameter record for the floor projection: the given type, offsets and scale, with the
// literal 24 in the first field and 0 in the last.
SHADOWPARAM Floor(int32_t type, int32_t nX, int32_t nY, int32_t nScale) {
    return SHADOWPARAM{24, type, nX, nY, nScale, 0};
}

// With such pixels a 2 x 2 mean is 0, 63, 127, 191 or 255, and this is 170, so a leftover is told
// from a drawn byte. With masks of random bytes 170 can be drawn too; there the value just gives
// both destinations the same start.
constexpr uint8_t kUnwritten = 0xAA;  // no drawing makes this value from 0 and 255 pixels

// Makes an 8-bit plane of one value. The caller owns the handle and gives it back with buf32Free.
// The sides are widened to size_t before they are multiplied, so the product is not formed in 32
// bits.
HKOBUF Filled(int32_t w, int32_t h, uint8_t v) {
    return MakeBuffer(w, h, std::vector<uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h), v));
}

// A destination as large as the bounds search says.
HKOBUF DestFor(const SHADOWPARAM& p, HKOBUF silhouette, int32_t L, uint8_t fill = 0) {
    // The rectangle's right and bottom count as part of it, hence the + 1: differences of 109 and
    // 71 make a destination of 110 x 72. The absolute value keeps both sides at 1 or more
    // whichever way the edges lie.
    RECT r;
    EXPECT_TRUE(ko::GetBufferFloorRect(&p, silhouette, &r, L));
    return Filled(std::abs(r.right - r.left) + 1, std::abs(r.bottom - r.top) + 1, fill);
}

// Adds nothing to KoTest; it gives these tests a suite name of their own.
class FloorRender : public KoTest {};

// Draws with the fast and the reference renderer into two equal destinations
// and expects the same bytes and results.
void ExpectSameDrawing(const SHADOWPARAM& p, HKOBUF sil, int32_t dw, int32_t dh, int32_t sampling, int32_t L,
                       const std::string& what) {
    // Both destinations start from the same marker, so a pixel that one renderer writes and the
    // other passes over shows up as a difference, unless the written value happens to be 170.
    HKOBUF reference = Filled(dw, dh, kUnwritten);
    // The reference is drawn once, before the loop, and serves as the yardstick for the six fast
    // runs. Its result is kept as well: a request that one renderer refuses must be refused by the
    // other.
    const int32_t rp = ko::ProjectFloorShadowReference(&p, sil, &reference, sampling, L, nullptr);
    const std::vector<uint8_t> b = Pixels(reference);
    // The fast drawing with the processor's wider arithmetic, where it has
    // it, and with the portable code alone, on one thread and on several.
    const std::pair<bool, int32_t> runs[] = {{false, 1}, {true, 1},  {false, 2},
                                             {false, 3}, {false, 7}, {false, 16}};
    for (const auto& [portable, threads] : runs) {
        // A fresh destination for each run. Drawing over the last run's bytes would let a skipped
        // pixel pass with the right value from before.
        HKOBUF fast = Filled(dw, dh, kUnwritten);
        int32_t rf;
        {
            // Both settings are held by named objects in this inner block, so they are in force
            // during the call and end with the block, before the comparison. Without a name they
            // would be destroyed at the end of their own statement.
            kotest::SimdCap cap(portable ? ko::SimdLevel::kPortable : ko::SimdLevel::kAvx2);
            kotest::ThreadCount count(threads);
            rf = ko::ProjectFloorShadow(&p, sil, &fast, sampling, L, nullptr);
        }
        // This asks for agreement, not for success, so callers may pass records that are refused.
        // It does not stop the run: the pixels are compared even when the results differ.
        EXPECT_EQ(rf, rp) << what;
        const std::vector<uint8_t> a = Pixels(fast);
        // This has to stop the function, since the loop below indexes b by the length of a.
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            // The index is turned back into a position by the destination's width: with dw = 110,
            // i = 7820 is column 10 of row 71. This relies on Pixels giving the rows one after
            // another without padding.
            if (a[i] != b[i]) {
                ADD_FAILURE() << what << (portable ? " (portable)" : "") << " " << threads
                              << " threads: pixel " << i % static_cast<size_t>(dw) << ", "
                              << i / static_cast<size_t>(dw) << " fast " << int(a[i]) << " reference "
                              << int(b[i]);
                // One differing pixel per run is enough; without the break a shifted drawing would
                // report thousands.
                break;
            }
        }
        buf32Free(fast);
    }
    buf32Free(reference);
}

TEST_F(FloorRender, SolidSilhouetteGivesFullShadowInsideItsImage) {
    HKOBUF sil = Filled(100, 100, 255);
    for (int32_t type : {ST_FLOOR, ST_FLOOR_MIRROR}) {
        const SHADOWPARAM p = Floor(type, 30, 50, 100);
        HKOBUF dest = DestFor(p, sil, 100, kUnwritten);
        ASSERT_EQ(ko::ProjectFloorShadow(&p, sil, &dest, 0, 100, nullptr), 1);
        const std::vector<uint8_t> px = Pixels(dest);
        // The numbers below are for this size: a bottom row of 110 columns holds the 100 of the
        // silhouette and 10 more, taken up by the slant.
        ASSERT_EQ(px.size(), 110u * 72u);
        int full = 0;
        for (uint8_t v : px) {
            EXPECT_TRUE(v == 0 || v == 255) << int(v);
            full += v == 255;
        }
        // More than 2640 of the 7920 pixels must be lit, so a drawing of zeros with a few lit
        // corners does not pass.
        EXPECT_GT(full, 110 * 72 / 3);
        // The bottom row lies on the silhouette's bottom row.
        const size_t bottom = 71u * 110u;
        // The two types slant to opposite sides, so the silhouette's bottom row covers columns 0
        // to 99 for one and 10 to 109 for the mirrored one. The checks take the two ends of that
        // span.
        if (type == ST_FLOOR) {
            EXPECT_EQ(px[bottom], 255);
            EXPECT_EQ(px[bottom + 99], 255);
        } else {
            EXPECT_EQ(px[bottom + 10], 255);
            EXPECT_EQ(px[bottom + 109], 255);
        }

        // The 2 x 2 mean: blocks reaching past the right column or bottom
        // row count those pixels as 0.
        HKOBUF mean = DestFor(p, sil, 100, kUnwritten);
        ASSERT_EQ(ko::ProjectFloorShadow(&p, sil, &mean, 1, 100, nullptr), 1);
        const std::vector<uint8_t> pm = Pixels(mean);
        // The sum of four pixels is divided by 4 and cut off: one lit pixel gives 255 / 4 = 63,
        // two 510 / 4 = 127, three 765 / 4 = 191.
        for (uint8_t v : pm) EXPECT_TRUE(v == 0 || v == 63 || v == 127 || v == 191 || v == 255) << int(v);
        // The row below the silhouette counts as 0, so the sum is 255 + 255 + 0 + 0. The left end
        // of the span is taken because the block's right-hand neighbour must still lie inside.
        EXPECT_EQ(pm[bottom + (type == ST_FLOOR ? 0 : 10)], 127);  // bottom row: two pixels of four
        buf32Free(dest);
        buf32Free(mean);
    }
    buf32Free(sil);
}

// With a single column, the right half of a 2 x 2 block lies outside wherever it is placed, so at
// most two of its four pixels are lit and the mean stays at or below 127.
TEST_F(FloorRender, OnePixelWideSilhouette) {
    HKOBUF sil = Filled(1, 40, 255);
    const SHADOWPARAM p = Floor(ST_FLOOR, 30, 50, 100);
    for (int32_t sampling : {0, 1}) {
        HKOBUF dest = DestFor(p, sil, 100, kUnwritten);
        ASSERT_EQ(ko::ProjectFloorShadow(&p, sil, &dest, sampling, 100, nullptr), 1);
        int lit = 0;
        for (uint8_t v : Pixels(dest)) {
            EXPECT_LE(v, sampling == 1 ? 127 : 255);
            EXPECT_NE(v, kUnwritten);
            lit += v != 0;
        }
        // The bounds above would also hold for an empty drawing; this asks that something of the
        // column is drawn.
        EXPECT_GT(lit, 0);
        buf32Free(dest);
    }
    buf32Free(sil);
}

TEST_F(FloorRender, FastDrawingEqualsReferenceDrawing) {
    std::mt19937 rng(1234);
    // Draws 32-bit values and leaves the narrowing to the caller, since uniform_int_distribution
    // is not defined for uint8_t. The fixed seed gives the same sequence on each run with the same
    // library.
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    const int32_t sizes[][2] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 7}, {16, 9}, {33, 40}, {64, 17}};
    int32_t n = 0;
    for (const auto& sz : sizes) {
        const int32_t w = sz[0], h = sz[1];
        // About a quarter of the pixels are 0 and the rest spread over 1 to 255, so sampling a
        // neighbour by mistake nearly always changes the byte.
        HKOBUF sil =
            MakeMask(w, h, [&](int32_t, int32_t) { return uint8_t(pick(0, 3) == 0 ? 0 : pick(1, 255)); });
        // The loops make 2 * 4 * 5 * 4 * 2 = 320 records per silhouette, 2560 over the eight
        // sizes, each compared at both samplings. With L = 100 the values 99 and 100 of nY lie
        // just below and on the limit.
        for (int32_t type : {ST_FLOOR, ST_FLOOR_MIRROR})
            for (int32_t nX : {0, 10, 45, 75})
                for (int32_t nScale : {50, 80, 100, 150, 200})
                    for (int32_t nY : {0, 30, 99, 100})
                        for (int32_t L : {100, 250}) {
                            const SHADOWPARAM p = Floor(type, nX, nY, nScale);
                            RECT r;
                            ASSERT_TRUE(ko::GetBufferFloorRect(&p, sil, &r, L));
                            // Sized as the callers size it, also when nothing was found.
                            const int32_t dw = std::abs(r.right - r.left) + 1,
                                          dh = std::abs(r.bottom - r.top) + 1;
                            // Names the case in a failure message, in the order width, height,
                            // type, nX, nScale, nY, L. The sampling is not part of it.
                            const std::string what =
                                testing::PrintToString(std::vector<int32_t>{w, h, type, nX, nScale, nY, L});
                            for (int32_t sampling : {0, 1})
                                ExpectSameDrawing(p, sil, dw, dh, sampling, L, what);
                            ++n;
                        }
        buf32Free(sil);
    }
    // Guards against the loops being emptied by an edit, which would let the test pass without
    // comparing anything.
    EXPECT_GT(n, 0);
}

TEST_F(FloorRender, FastDrawingEqualsReferenceDrawingForAnyDestinationSize) {
    // Destinations larger and smaller than the bounds search's, and records
    // with fields outside the checked ranges.
    std::mt19937 rng(99);
    // The width, height and L are drawn first, because the ranges of the later picks depend on
    // them.
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    for (int i = 0; i < 300; ++i) {
        const int32_t w = pick(1, 30), h = pick(1, 30), L = pick(1, 300);
        HKOBUF sil = MakeMask(w, h, [&](int32_t, int32_t) { return uint8_t(pick(0, 255)); });
        // nY is kept within 0 to L, while nX and nScale go below zero. The order in which the
        // arguments are evaluated is left to the compiler, so the same seed can give other cases
        // elsewhere; both renderers still get the same record.
        const SHADOWPARAM p = Floor(pick(5, 6), pick(-100, 100), pick(0, L), pick(-50, 300));
        ExpectSameDrawing(p, sil, pick(1, 5 * w), pick(1, 2 * h), pick(0, 2), L, "case " + std::to_string(i));
        buf32Free(sil);
    }
}

TEST_F(FloorRender, FastDrawingEqualsReferenceDrawingOverRowsOfManyBlocks) {
    // Rows several hundred columns wide, drawn a block of columns at a time.
    HKOBUF sil = MakeMask(300, 50, [](int32_t x, int32_t y) {
        // An ellipse of 255 on a texture. At y = 25 it reaches 73 columns either side of 150, as
        // 73 * 73 / 9 = 592 is below 600 and 74 * 74 / 9 = 608 is not; at x = 150 it covers rows 1
        // to 49.
        return uint8_t((x - 150) * (x - 150) / 9 + (y - 25) * (y - 25) < 600 ? 255 : (x * 31 + y * 7) % 256);
    });
    for (int32_t type : {ST_FLOOR, ST_FLOOR_MIRROR})
        for (int32_t nX : {0, 40})
            for (int32_t nY : {20, 100}) {
                const SHADOWPARAM p = Floor(type, nX, nY, 180);
                RECT r;
                ASSERT_TRUE(ko::GetBufferFloorRect(&p, sil, &r, 100));
                // Keeps the case honest: if the bounds came out narrower, the rows would no longer
                // be as wide as this test needs. It also proves right above left, so the width
                // below needs no absolute value.
                ASSERT_GT(r.right - r.left, 256);
                for (int32_t sampling : {0, 1})
                    ExpectSameDrawing(p, sil, r.right - r.left + 1, r.bottom - r.top + 1, sampling, 100,
                                      testing::PrintToString(std::vector<int32_t>{type, nX, nY, sampling}));
            }
    buf32Free(sil);
}

TEST_F(FloorRender, FastDrawingEqualsReferenceDrawingOverFlatRuns) {
    // Wide runs of one byte are filled without sampling each pixel: a disc
    // of 255 on 0, bands of other bytes, and one odd byte per row somewhere
    // inside the flat areas, which must still show where it is sampled;
    // rows of texture between them, where nothing is flat.
    const int32_t w = 600, h = 48;
    auto shape = [](int32_t x, int32_t y) -> uint8_t {
        // Tested first, so these rows stay textured up to column 519; from column 520 on they fall
        // through to the flat areas.
        if (y % 4 == 1 && x < 520) return uint8_t((x * 31 + y * 7) % 256);  // textured rows
        // The column moves with the row: in row 24 it is (888 + 11) % 600 = 299, in the middle of
        // the disc, where 124 interrupts the run of 255. The values 100 to 147 fit a byte and
        // differ from what surrounds them.
        if (x == (y * 37 + 11) % w) return uint8_t(100 + y);                // the odd byte
        if (y % 16 == 5 && x > 100 && x < 500) return 7;                    // a band
        if (x >= 520 && x < 560) return 128;
        // The disc is wide and flat: in row 24 it reaches 223 columns either side of 300, cut off
        // at column 520 by the strip of 128, and it covers rows 2 to 46. The rest of the row is 0.
        const int32_t cx = x - 300, cy = y - 24;
        return cx * cx / 100 + cy * cy < 500 ? 255 : 0;
    };
    HKOBUF sil = MakeMask(w, h, shape);
    HKOBUF solid = Filled(w, h, 255);
    for (HKOBUF s : {sil, solid})
        for (int32_t type : {ST_FLOOR, ST_FLOOR_MIRROR})
            for (int32_t nX : {0, 20, 70})
                for (int32_t nScale : {50, 100, 200})
                    for (int32_t nY : {0, 60, 100}) {
                        const SHADOWPARAM p = Floor(type, nX, nY, nScale);
                        RECT r;
                        ASSERT_TRUE(ko::GetBufferFloorRect(&p, s, &r, 100));
                        const int32_t dw = std::abs(r.right - r.left) + 1,
                                      dh = std::abs(r.bottom - r.top) + 1;
                        // The label's first number is 1 for the shaped silhouette and 0 for the
                        // solid one.
                        for (int32_t sampling : {0, 1})
                            ExpectSameDrawing(p, s, dw, dh, sampling, 100,
                                              testing::PrintToString(std::vector<int32_t>{
                                                  s == sil, type, nX, nScale, nY, sampling}));
                    }
    // Without work memory the 2 x 2 means are taken in place, flat runs
    // still filled.
    for (int32_t type : {ST_FLOOR, ST_FLOOR_MIRROR}) {
        const SHADOWPARAM p = Floor(type, 20, 60, 100);
        HKOBUF reference = DestFor(p, sil, 100), bare = DestFor(p, sil, 100);
        // Drawn before the failure is armed, so that the refused allocation is met by the fast
        // renderer and by nothing else.
        ASSERT_EQ(ko::ProjectFloorShadowReference(&p, sil, &reference, 1, 100, nullptr), 1);
        ko::plat::test::Reset();
        ko::plat::test::FailNthAlloc(1);
        ASSERT_EQ(ko::ProjectFloorShadow(&p, sil, &bare, 1, 100, nullptr), 1);
        // Exactly one request: the renderer did meet the refusal, and went on without asking
        // again.
        EXPECT_EQ(ko::plat::test::AllocCalls(), 1);
        ko::plat::test::Reset();
        EXPECT_EQ(Pixels(bare), Pixels(reference)) << type;
        buf32Free(reference);
        buf32Free(bare);
    }
    buf32Free(sil);
    buf32Free(solid);
}

TEST_F(FloorRender, WithoutWorkMemoryTheSameBytesAreDrawn) {
    // The fast drawing's table of u and row of 2 x 2 means come from the
    // global heap; when that refuses, the values are computed in place.
    std::mt19937 rng(5);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    for (int i = 0; i < 60; ++i) {
        const int32_t w = pick(1, 40), h = pick(1, 40);
        HKOBUF sil = MakeMask(w, h, [&](int32_t, int32_t) { return uint8_t(pick(0, 255)); });
        // These ranges stay within what the renderer accepts, nY reaching at most the limit of
        // 100, so success can be asserted and not just equality.
        const SHADOWPARAM p = Floor(pick(5, 6), pick(0, 75), pick(0, 100), pick(50, 200));
        const int32_t sampling = pick(0, 1), dw = pick(1, 4 * w), dh = pick(1, h);
        HKOBUF fast = Filled(dw, dh, 0), bare = Filled(dw, dh, 0);
        // The yardstick here is the fast renderer itself with its memory granted; the second
        // drawing differs from it in the refused allocation alone.
        ASSERT_EQ(ko::ProjectFloorShadow(&p, sil, &fast, sampling, 100, nullptr), 1);
        ko::plat::test::Reset();
        ko::plat::test::FailNthAlloc(1);
        ASSERT_EQ(ko::ProjectFloorShadow(&p, sil, &bare, sampling, 100, nullptr), 1);
        EXPECT_EQ(ko::plat::test::AllocCalls(), 1);
        ko::plat::test::Reset();
        EXPECT_EQ(Pixels(fast), Pixels(bare)) << "case " << i;
        buf32Free(fast);
        buf32Free(bare);
        buf32Free(sil);
    }
}

TEST_F(FloorRender, ProgressStepsOnTheSilhouettesHeight) {
    // h = 200 and a destination of 50 rows: a step after every second row,
    // 1 .. 25, then the end at 100.
    HKOBUF sil = Filled(20, 200, 255);
    HKOBUF dest = Filled(30, 50, 0);
    // A row's percent is start + (end - start) * rows finished / silhouette height, cut off, and a
    // step is reported when it rises. With 50 rows against a height of 200, row 2 gives 1 and row
    // 50 gives 25.
    const SHADOWPARAM p = Floor(ST_FLOOR, 20, 40, 120);
    ProgressLog log;
    const PROGRESSINFO info = log.Info(0, 100);
    ASSERT_EQ(ko::ProjectFloorShadow(&p, sil, &dest, 0, 100, &info), 1);
    std::vector<ProgressLog::Call> want{{PROGRESS_BEGIN, 0, 0}};
    for (int32_t v = 1; v <= 25; ++v) want.push_back({PROGRESS_STEP, v, 0});
    // The end reports the end of the range, although the last step stood at 25.
    want.push_back({PROGRESS_END, 100, 0});
    EXPECT_EQ(log.calls, want);

    // Another range; the callback's answer is ignored.
    ProgressLog other;
    other.answer = 0;
    const PROGRESSINFO info2 = other.Info(40, 60);
    ASSERT_EQ(ko::ProjectFloorShadowReference(&p, sil, &dest, 1, 100, &info2), 1);
    std::vector<ProgressLog::Call> want2{{PROGRESS_BEGIN, 40, 0}};
    // 20 * rows / 200 rises by one every tenth row, so 50 rows give five steps, 41 to 45.
    for (int32_t v = 41; v <= 45; ++v) want2.push_back({PROGRESS_STEP, v, 0});
    want2.push_back({PROGRESS_END, 60, 0});
    EXPECT_EQ(other.calls, want2);

    // A falling range never steps: no percent is above the start.
    ProgressLog falling;
    const PROGRESSINFO info3 = falling.Info(100, 0);
    ASSERT_EQ(ko::ProjectFloorShadow(&p, sil, &dest, 0, 100, &info3), 1);
    EXPECT_EQ(falling.calls,
              (std::vector<ProgressLog::Call>{{PROGRESS_BEGIN, 100, 0}, {PROGRESS_END, 0, 0}}));

    // No callback: drawn all the same.
    const PROGRESSINFO silent{1, nullptr, 0, 0, 100};
    EXPECT_EQ(ko::ProjectFloorShadow(&p, sil, &dest, 0, 100, &silent), 1);
    EXPECT_EQ(ko::ProjectFloorShadow(&p, sil, &dest, 0, 100, nullptr), 1);
    buf32Free(sil);
    buf32Free(dest);
}

// The step after a row counts the rows finished so far, that row included:
// on short silhouettes each row is a percent step of its own, so a count off
// by one moves every step or adds one.
TEST_F(FloorRender, ProgressCountsTheRowsFinished) {
    struct Case {
        int32_t h, dh, start, end;
        std::vector<int32_t> steps;
    };
    // Traced for {3, 2, 10, 40}: row 1 gives 10 + 30 * 1 / 3 = 20 and row 2 gives 10 + 30 * 2 / 3
    // = 30. For {200, 1, 0, 100} the one row gives 100 / 200 = 0, no rise and so no step.
    const Case cases[] = {
        {4, 4, 0, 100, {25, 50, 75, 100}},
        {3, 2, 10, 40, {20, 30}},
        {5, 3, 0, 10, {2, 4, 6}},
        {200, 1, 0, 100, {}},  // half a percent is none
        {200, 2, 0, 100, {1}},
        {1, 1, 7, 8, {8}},
    };
    const SHADOWPARAM p = Floor(ST_FLOOR, 20, 40, 120);
    for (const Case& c : cases) {
        HKOBUF sil = Filled(20, c.h, 255);
        HKOBUF dest = Filled(30, c.dh, 0);
        for (const bool reference : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "h " << c.h << " dh " << c.dh << (reference ? " reference" : " fast"));
            ProgressLog log;
            const PROGRESSINFO info = log.Info(c.start, c.end);
            const auto render = reference ? &ko::ProjectFloorShadowReference : &ko::ProjectFloorShadow;
            ASSERT_EQ(render(&p, sil, &dest, 0, 100, &info), 1);
            std::vector<ProgressLog::Call> want{{PROGRESS_BEGIN, c.start, 0}};
            for (const int32_t v : c.steps) want.push_back({PROGRESS_STEP, v, 0});
            // The end is a call of its own even when the last step has reached the same value, as
            // in the first case, where a step at 100 is followed by the end at 100.
            want.push_back({PROGRESS_END, c.end, 0});
            EXPECT_EQ(log.calls, want);
        }
        buf32Free(sil);
        buf32Free(dest);
    }
}

TEST_F(FloorRender, OtherTypesDrawNothingAndCallNothing) {
    HKOBUF sil = Filled(10, 10, 255);
    HKOBUF dest = Filled(12, 8, kUnwritten);
    // The record is otherwise one that draws, so the type alone decides. A result of 0 must come
    // before the first progress call, and a negative type must be turned away like one past the
    // last.
    for (int32_t type : {ST_RIGHT_DOWN, ST_LEFT_DOWN, ST_RIGHT_UP, ST_LEFT_UP, ST_CENTER, 7, -1}) {
        const SHADOWPARAM p = Floor(type, 30, 50, 100);
        ProgressLog log;
        const PROGRESSINFO info = log.Info();
        EXPECT_EQ(ko::ProjectFloorShadow(&p, sil, &dest, 0, 100, &info), 0);
        EXPECT_EQ(ko::ProjectFloorShadowReference(&p, sil, &dest, 1, 100, &info), 0);
        EXPECT_TRUE(log.calls.empty());
    }
    for (uint8_t v : Pixels(dest)) ASSERT_EQ(v, kUnwritten);
    buf32Free(sil);
    buf32Free(dest);
}

TEST_F(FloorRender, RefusedRequestsTouchNothing) {
    HKOBUF sil = Filled(10, 10, 255);
    HKOBUF dest = Filled(12, 8, kUnwritten);
    HKOBUF rgb = MakeBuffer(12, 8, std::vector<uint8_t>(12 * 8 * 3, kUnwritten), 24);
    const SHADOWPARAM p = Floor(ST_FLOOR, 30, 50, 100);
    // One past the limit of 100 that the calls below pass; nY = 100 itself is drawn in other
    // tests.
    const SHADOWPARAM far = Floor(ST_FLOOR, 30, 101, 100);
    ProgressLog log;
    const PROGRESSINFO info = log.Info();
    EXPECT_EQ(ko::ProjectFloorShadow(nullptr, sil, &dest, 0, 100, &info), 0);
    EXPECT_EQ(ko::ProjectFloorShadow(&p, sil, nullptr, 0, 100, &info), 0);
    EXPECT_EQ(ko::ProjectFloorShadow(&far, sil, &dest, 0, 100, &info), 0);
    EXPECT_EQ(ko::ProjectFloorShadow(&p, sil, &dest, 0, 0, &info), 0);
    EXPECT_EQ(ko::ProjectFloorShadow(&p, sil, &rgb, 0, 100, &info), 0);
    EXPECT_EQ(ko::ProjectFloorShadow(&p, rgb, &dest, 0, 100, &info), 0);
    EXPECT_EQ(ko::ProjectFloorShadow(&p, 0, &dest, 0, 100, &info), 0);
    // A valid pointer to an empty handle, apart from the null pointer tried above.
    const HKOBUF none = 0;
    EXPECT_EQ(ko::ProjectFloorShadow(&p, sil, &none, 0, 100, &info), 0);
    EXPECT_TRUE(log.calls.empty());
    for (uint8_t v : Pixels(dest)) ASSERT_EQ(v, kUnwritten);
    buf32Free(sil);
    buf32Free(dest);
    buf32Free(rgb);
}

TEST_F(FloorRender, FailedQueriesAndLocksHoldNothingAndCallNothing) {
    HKOBUF sil = Filled(10, 10, 255);
    HKOBUF dest = Filled(12, 8, kUnwritten);
    const SHADOWPARAM p = Floor(ST_FLOOR, 30, 50, 100);
    for (auto render : {&ko::ProjectFloorShadow, &ko::ProjectFloorShadowReference}) {
        for (int32_t op : {BUF32_OP_GETINFO, BUF32_OP_LOCK}) {
            // A drawing works on two buffers, so the failure is put on the first and then on the
            // second query or lock. In the second case the first has already succeeded, and what
            // it took must be given back.
            for (int32_t n = 1; n <= 2; ++n) {
                SCOPED_TRACE(testing::Message() << "operation " << op << " failing at call " << n);
                ResetHooks();
                buf32TestFailNth(op, n);
                ProgressLog log;
                const PROGRESSINFO info = log.Info();
                EXPECT_EQ(render(&p, sil, &dest, 0, 100, &info), 0);
                EXPECT_TRUE(log.calls.empty());
                // The 2 is the silhouette and the destination, which are still alive here.
                ExpectNothingHeld(2);
            }
        }
    }
    for (uint8_t v : Pixels(dest)) ASSERT_EQ(v, kUnwritten);
    buf32Free(sil);
    buf32Free(dest);
}

TEST_F(FloorRender, AMissingPixelAddressStopsTheDrawingButStillEnds) {
    HKOBUF sil = Filled(40, 40, 255);
    const SHADOWPARAM p = Floor(ST_FLOOR, 30, 50, 100);
    HKOBUF dest = DestFor(p, sil, 100, kUnwritten);
    BUFINFO di;
    ASSERT_TRUE(buf32GetInfo(dest, &di));
    const int32_t dw = di.nWidth, dh = di.nHeight;
    // The fast renderer asks for one address per row: failing at the nth
    // leaves rows 0 .. n - 2 drawn and the rest as they were, with the same
    // reports on one thread and on four.
    std::vector<std::vector<ProgressLog::Call>> oneThread(static_cast<size_t>(dh) + 2);
    // One thread comes first because its calls are stored and the four-thread runs are compared
    // with them. n goes one past the number of rows: that failure is not reached, so the last
    // round draws everything and returns 1. The store has dh + 2 entries to be indexed by n.
    for (const int32_t threads : {1, 4})
        for (int32_t n = 1; n <= dh + 1; ++n) {
            SCOPED_TRACE(testing::Message() << "row address " << n << ", " << threads << " threads");
            kotest::ThreadCount count(threads);
            ResetHooks();
            HKOBUF d = Filled(dw, dh, kUnwritten);
            // Armed after the destination is made, so that filling it cannot use up the count.
            buf32TestFailNth(BUF32_OP_POINTADDR, n);
            ProgressLog log;
            const PROGRESSINFO info = log.Info();
            const int32_t r = ko::ProjectFloorShadow(&p, sil, &d, 0, 100, &info);
            EXPECT_EQ(r, n <= dh ? 0 : 1);
            ASSERT_FALSE(log.calls.empty());
            EXPECT_EQ(log.calls.front().code, PROGRESS_BEGIN);
            // The end of the range is reported even when the drawing stopped early, so a host that
            // opened a progress display can close it.
            EXPECT_EQ(log.calls.back(), (ProgressLog::Call{PROGRESS_END, 100, 0}));
            if (threads == 1) oneThread[static_cast<size_t>(n)] = log.calls;
            EXPECT_EQ(log.calls, oneThread[static_cast<size_t>(n)]);
            const std::vector<uint8_t> px = Pixels(d);
            for (int32_t y = 0; y < dh; ++y) {
                // For n = 1 no row is drawn, for n = 3 rows 0 and 1, for n = dh + 1 the whole
                // plane. A solid silhouette gives 0 or 255 here, so the marker cannot be mistaken
                // for a drawn pixel.
                const bool drawn = y < n - 1;
                for (int32_t x = 0; x < dw; ++x)
                    ASSERT_EQ(px[static_cast<size_t>(y * dw + x)] != kUnwritten, drawn) << x << ", " << y;
            }
            buf32Free(d);
            // Checked after d is freed, which leaves the two outer buffers.
            ExpectNothingHeld(2);
        }
    // The reference renderer asks for every pixel's address.
    for (int32_t n : {1, 2, dw, dw + 1, dw * dh}) {
        ResetHooks();
        HKOBUF d = Filled(dw, dh, kUnwritten);
        buf32TestFailNth(BUF32_OP_POINTADDR, n);
        ProgressLog log;
        const PROGRESSINFO info = log.Info();
        EXPECT_EQ(ko::ProjectFloorShadowReference(&p, sil, &d, 1, 100, &info), 0);
        EXPECT_EQ(log.calls.back(), (ProgressLog::Call{PROGRESS_END, 100, 0}));
        const std::vector<uint8_t> px = Pixels(d);
        for (int32_t i = 0; i < dw * dh; ++i)
            ASSERT_EQ(px[static_cast<size_t>(i)] != kUnwritten, i < n - 1) << i;
        buf32Free(d);
        ExpectNothingHeld(2);
    }
    buf32Free(dest);
    buf32Free(sil);
}

TEST_F(FloorRender, EveryDestinationPixelIsWritten) {
    // One pixel in five is 0 along each row and the rest are 255, so neither sampling can produce
    // the marker, and finding it means that a pixel was left out.
    HKOBUF sil =
        MakeMask(37, 23, [](int32_t x, int32_t y) { return uint8_t((x * 7 + y * 3) % 5 == 0 ? 0 : 255); });
    for (int32_t type : {ST_FLOOR, ST_FLOOR_MIRROR})
        for (int32_t sampling : {0, 1}) {
            const SHADOWPARAM p = Floor(type, 60, 20, 180);
            HKOBUF dest = DestFor(p, sil, 100, kUnwritten);
            ASSERT_EQ(ko::ProjectFloorShadow(&p, sil, &dest, sampling, 100, nullptr), 1);
            for (uint8_t v : Pixels(dest)) ASSERT_NE(v, kUnwritten);
            buf32Free(dest);
        }
    buf32Free(sil);
}

}  // namespace
