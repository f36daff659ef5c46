// The block reduction stream, the weight table and the work block.
#include <cmath>
#include <random>

#include "blur/pyramid_reduce.h"
#include "ko_test.h"
#include "simd_cap.h"
#include "services/error_service.h"

namespace {

using kotest::Err;
using kotest::KoTest;
using kotest::MakeBuffer;
using kotest::Reports;

// Checks a reduction that shrinks an image by averaging blocks and hands the result out five
// reduced rows at a time, and checks the Gaussian weights stored beside those rows. A softness
// becomes a scale, the scale fixes block, reach and table size, and building a state lays out one
// work block holding rows, sums, weights and row pointers. NextReducedRow then moves the window
// down one reduced row per call until it returns 0. The streaming tests build the state first,
// keep the source locked while rows are read, and free the state afterwards. Expected values are
// worked out here from pixels or from the formula, not taken from the code under test.
class PyramidReduce : public KoTest {};

// Uses EXPECT because ASSERT returns from the function without a value and so does not fit one
// that returns a BUFINFO. If the query fails, the test is marked as failed and the caller gets
// whatever the call left in the zeroed structure.
BUFINFO InfoOf(HKOBUF h) {
    BUFINFO info{};
    EXPECT_TRUE(buf32GetInfo(h, &info));
    return info;
}

TEST_F(PyramidReduce, ScaleOfSoftness) {
    const struct {
        // The rows agree with two thirds of the softness, rounded down and held to 1..100: 8 gives
        // 16 / 3 = 5, and 149 gives 99. Softness 1 would give 0 and is lifted to 1. INT32_MAX is
        // listed because doubling it in 32 bits would overflow.
        int32_t softness, f;
    } cases[] = {{-5, 1},  {0, 1},    {1, 1},     {2, 1},     {3, 2},      {8, 5},
                 {50, 33}, {149, 99}, {150, 100}, {151, 100}, {1000, 100}, {INT32_MAX, 100}};
    for (const auto& c : cases) EXPECT_EQ(ko::PyramidScale(c.softness), c.f) << c.softness;
}

TEST_F(PyramidReduce, SizesAndWeightTableOfTellingScales) {
    const struct {
        // For scale f: block side a, reach s, entries n along one side of the weight table, and
        // the bytes of its triangle. For f = 5 that is blocks of 4, reach 6 and 11 entries a side,
        // so 11 * 12 / 2 = 66 bytes. Scales 4 and 5 share all four sizes, yet their weights
        // differ.
        int32_t f, a, s, n, tableBytes;
    } cases[] = {{1, 1, 2, 3, 6},    {2, 2, 3, 6, 21},     {4, 4, 6, 11, 66},         {5, 4, 6, 11, 66},
                 {7, 6, 9, 16, 136}, {10, 8, 12, 21, 231}, {100, 80, 120, 201, 20301}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        BUFINFO info{};
        info.nBytesPerPixel = 1;
        info.nWidth = 5 * c.a + 1;  // W' = 6: R = 6
        ko::PyramidState st{};
        ASSERT_EQ(ko::BuildPyramidState(&st, c.f, &info), 1);
        EXPECT_EQ(st.block, c.a);
        EXPECT_EQ(st.reach, c.s);
        EXPECT_EQ(ko::PyramidTableSize(c.a), c.n);
        EXPECT_EQ(c.n * (c.n + 1) / 2, c.tableBytes);
        EXPECT_EQ(st.reducedWidth, 6);
        // Two units for each of the six reduced pixels.
        EXPECT_EQ(st.accUnits, 12u);
        EXPECT_EQ(st.nextRow, 0);
        EXPECT_EQ(st.ring, 0);
        // The five window rows lie back to back. The step is exactly 6 only because the reduced
        // width is even; an odd row length is padded by one byte.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(st.rows[k], st.rows[0] + 6 * k);
        // Each entry is 128 e^(-2 (i^2 + j^2) / f^2) truncated, and the rows
        // follow each other in one triangle.
        for (int32_t i = 0; i < c.n; ++i) {
            // Row i holds i + 1 entries, so it starts after 1 + 2 + ... + i = i (i + 1) / 2 bytes;
            // row 3 starts at byte 6. Only j <= i is stored, since swapping the two distances
            // leaves the weight unchanged.
            EXPECT_EQ(st.weightRows[i], st.weightRows[0] + i * (i + 1) / 2);
            for (int32_t j = 0; j <= i; ++j)
                ASSERT_EQ(st.weightRows[i][j],
                          int(128.0 * std::exp(-2.0 * double(i * i + j * j) / double(c.f * c.f))));
        }
        EXPECT_EQ(st.weightRows[0][0], 128);
        ko::FreePyramidState(&st);
        // Freeing clears the pointer, which lets the same state be built again, as is done further
        // down with scales 1 and 7.
        EXPECT_EQ(st.work, nullptr);
    }

    // The telling rows.
    BUFINFO info{};
    info.nBytesPerPixel = 1;
    info.nWidth = 3;
    ko::PyramidState st{};
    ASSERT_EQ(ko::BuildPyramidState(&st, 1, &info), 1);
    // Literal values guard against the formula being wrong in both places. For f = 1, one step
    // away gives 128 e^-2 = 17.3, kept as 17; the diagonal gives 128 e^-4 = 2.3, kept as 2; two
    // steps away falls below 1 and becomes 0.
    const std::vector<std::vector<int>> f1 = {{128}, {17, 2}, {0, 0, 0}};
    for (size_t i = 0; i < f1.size(); ++i)
        for (size_t j = 0; j < f1[i].size(); ++j) EXPECT_EQ(st.weightRows[i][j], f1[i][j]) << i << "," << j;
    ko::FreePyramidState(&st);
    ASSERT_EQ(ko::BuildPyramidState(&st, 7, &info), 1);
    // The first four of the 16 rows at scale 7. The entry at (1, 0) is 128 e^(-2/49) = 122.9, kept
    // as 122, which shows that weights are cut off and not rounded.
    const std::vector<std::vector<int>> f7 = {{128}, {122, 117}, {108, 104, 92}, {88, 85, 75, 61}};
    for (size_t i = 0; i < f7.size(); ++i)
        for (size_t j = 0; j < f7[i].size(); ++j) EXPECT_EQ(st.weightRows[i][j], f7[i][j]) << i << "," << j;
    ko::FreePyramidState(&st);
}

TEST_F(PyramidReduce, KeptWeightTablesEqualTheFormulaAtEveryScale) {
    // Each triangle is made once per thread and kept: built afresh, built
    // again from what was kept, and again after other scales took the slots,
    // every entry stays 128 e^(-2 (i^2 + j^2) / f^2) truncated.
    BUFINFO info{};
    info.nBytesPerPixel = 1;
    info.nWidth = 3;
    for (int round = 0; round < 3; ++round)
        for (int32_t f = 1; f <= 100; ++f) {
            // The last round runs from 100 down to 1, so the kept tables are asked for in another
            // order than the one they were made in.
            const int32_t scale = round == 2 ? 101 - f : f;
            SCOPED_TRACE(::testing::Message() << "round " << round << " f " << scale);
            ko::PyramidState st{};
            ASSERT_EQ(ko::BuildPyramidState(&st, scale, &info), 1);
            const int32_t n = ko::PyramidTableSize(ko::PyramidBlock(scale));
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j <= i; ++j)
                    ASSERT_EQ(st.weightRows[i][j],
                              int(128.0 * std::exp(-2.0 * double(i * i + j * j) / double(scale * scale))));
            if (round == 1) {
                // Straight away again: the kept triangle.
                ko::FreePyramidState(&st);
                // Nothing else is built between the free and this call, so this is the shortest
                // path back to a kept table. Freeing a state must therefore not damage the table
                // kept for its scale.
                ASSERT_EQ(ko::BuildPyramidState(&st, scale, &info), 1);
                for (int32_t i = 0; i < n; ++i)
                    for (int32_t j = 0; j <= i; ++j)
                        ASSERT_EQ(st.weightRows[i][j], int(128.0 * std::exp(-2.0 * double(i * i + j * j) /
                                                                            double(scale * scale))));
            }
            ko::FreePyramidState(&st);
        }
}

TEST_F(PyramidReduce, WorkBlockHoldsEveryPieceWithoutOverlap) {
    // One scale (the triangle), and a scale down of its own (the grid).
    for (int64_t width :
         {int64_t{1}, int64_t{2}, int64_t{5}, int64_t{81}, int64_t{100000}, int64_t{INT32_MAX}})
        for (int32_t f : {1, 2, 7, 33, 100})
            for (int32_t fy : {f, 101 - f})
                for (int64_t bpp : {1, 3, 4}) {
                    // The pairs cover both table shapes: 101 - f never equals f, because 101 is
                    // odd, so the second choice of fy is a grid in each case. The sizes below are
                    // computed in 64 bits, since the widest rows times four bytes a pixel pass the
                    // 32-bit range.
                    SCOPED_TRACE(::testing::Message() << width << " x " << bpp << " f " << f << " fy " << fy);
                    ko::PyramidLayout lay{};
                    if (!ko::PyramidWorkLayoutXY(bpp, width, f, fy, &lay)) {
                        // Only a 32-bit address space may refuse: it cannot hold the widest layouts.
                        ASSERT_LT(sizeof(size_t), 8u);
                        ASSERT_EQ(width, int64_t{INT32_MAX});
                        continue;
                    }
                    const int64_t a = ko::PyramidBlock(f);
                    const int64_t n = ko::PyramidTableSize(int32_t(a));
                    const int64_t ny = ko::PyramidTableSize(ko::PyramidBlock(fy));
                    // Equal scales need only the triangle, while different ones need every pair of
                    // distances. Scale 7 both ways takes 16 * 17 / 2 = 136 bytes; 1 across and 100
                    // down takes 3 * 201 = 603.
                    const int64_t table = f == fy ? n * (n + 1) / 2 : n * ny;
                    const uint64_t r = uint64_t(bpp * ((width + a - 1) / a));
                    // Row lengths are rounded up to an even number of bytes: 81 pixels of one byte
                    // at scale 1 give 81, stored as 82.
                    EXPECT_EQ(lay.rowBytes, r + (r & 1));
                    // From here on each piece must start no earlier than the end of the one
                    // before: five rows, the sums at four bytes per row byte, the weights, then
                    // the row pointers. Lower bounds are used because alignment may leave gaps;
                    // sums and pointers need their own alignment.
                    EXPECT_GE(lay.accOffset, 5 * lay.rowBytes);
                    EXPECT_EQ(lay.accOffset % alignof(uint32_t), 0u);
                    EXPECT_GE(lay.tableOffset, lay.accOffset + 4 * lay.rowBytes);
                    EXPECT_GE(lay.ptrOffset, lay.tableOffset + uint64_t(table));
                    EXPECT_EQ(lay.ptrOffset % alignof(uint8_t*), 0u);
                    // There is one pointer per table row, and rows stand for distances down, so
                    // the count comes from fy and not from f.
                    EXPECT_GE(lay.columnOffset, lay.ptrOffset + uint64_t(ny) * sizeof(uint8_t*));
                    // Only one-byte pixels get this piece: two lines, each as wide as the source
                    // rounded up to whole blocks. Width 5 with blocks of 2 gives 2 * 3 * 2 = 12
                    // bytes. The block must also have at least 8 bytes left after it.
                    const uint64_t columns = bpp == 1 ? uint64_t(2 * ((width + a - 1) / a) * a) : 0;
                    EXPECT_GE(lay.total, lay.columnOffset + columns + 8);
                    if (f == fy) {
                        ko::PyramidLayout one{};
                        // The call with a single scale must agree with the two-scale call given
                        // the same scale twice.
                        ASSERT_TRUE(ko::PyramidWorkLayout(bpp, width, f, &one));
                        EXPECT_EQ(one.total, lay.total);
                    }
                }
    ko::PyramidLayout lay{};
    EXPECT_FALSE(ko::PyramidWorkLayout(0, 10, 1, &lay));
    EXPECT_FALSE(ko::PyramidWorkLayout(1, 0, 1, &lay));
    EXPECT_FALSE(ko::PyramidWorkLayout(1, 10, 0, &lay));
    EXPECT_FALSE(ko::PyramidWorkLayout(1, 10, 101, &lay));
    // The product of these two overflows 64 bits, so the layout must refuse instead of wrapping
    // round to a small size.
    EXPECT_FALSE(ko::PyramidWorkLayout(INT64_MAX / 2, INT64_MAX / 2, 1, &lay));
    EXPECT_FALSE(ko::PyramidWorkLayoutXY(1, 10, 0, 0, &lay));
    EXPECT_FALSE(ko::PyramidWorkLayoutXY(1, 10, 5, -1, &lay));
    EXPECT_FALSE(ko::PyramidWorkLayoutXY(1, 10, 5, 101, &lay));
    // Zero is accepted as the scale down, though it is refused as the scale across and negative
    // values are refused for both.
    EXPECT_TRUE(ko::PyramidWorkLayoutXY(1, 10, 5, 0, &lay));
}

TEST_F(PyramidReduce, WorkMemoryFailuresAreReportedAtSite7) {
    BUFINFO info{};
    info.nBytesPerPixel = 1;
    info.nWidth = 10;
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        c32ClearDLLErrInfo();
        // The first pass fails the allocation, the second the lock that follows it. In the second
        // case memory has already been obtained, so the build must give it back before returning,
        // which ExpectNothingHeld checks.
        if (which == 0)
            ko::plat::test::FailNthAlloc(1);
        else
            ko::plat::test::FailNthLock(1);
        ko::PyramidState st{};
        EXPECT_EQ(ko::BuildPyramidState(&st, 5, &info), 0);
        EXPECT_EQ(st.work, nullptr);
        ko::FreePyramidState(&st);  // does nothing
        // Exactly one report is expected, so neither the failed build nor the free after it may
        // add another.
        EXPECT_EQ(Reports(), std::vector<kotest::Report>{Err(ERR_FAIL, 999, 7)});
        ExpectNothingHeld();
    }
    // Unusable descriptions fail the same way.
    c32ClearDLLErrInfo();
    ko::PyramidState st{};
    // A zeroed description has no width and no bytes per pixel. This and the two null arguments
    // must each return 0 and leave one report, hence three in all.
    BUFINFO bad{};
    EXPECT_EQ(ko::BuildPyramidState(&st, 5, &bad), 0);
    EXPECT_EQ(ko::BuildPyramidState(&st, 5, nullptr), 0);
    EXPECT_EQ(ko::BuildPyramidState(nullptr, 5, &info), 0);
    EXPECT_EQ(Reports().size(), 3u);
    ko::FreePyramidState(&st);
    ko::FreePyramidState(nullptr);
}

// Streams the whole source and checks every window against block means
// computed here from the pixels; blocks are A(f) wide and A(fy) high (fy 0:
// f both ways).
void CheckStream(int32_t w, int32_t h, int32_t f, const std::vector<uint8_t>& px, int32_t fy = 0) {
    if (fy == 0) fy = f;
    SCOPED_TRACE(::testing::Message() << w << " x " << h << " f " << f << " fy " << fy);
    HKOBUF src = MakeBuffer(w, h, px);
    BUFINFO info = InfoOf(src);
    const int32_t a = ko::PyramidBlock(f), ay = ko::PyramidBlock(fy);
    // Both counts round up, so a partial block at the right or bottom edge still yields a reduced
    // pixel or row.
    const int32_t wr = (w + a - 1) / a, hr = (h + ay - 1) / ay;
    // The bounds stop at the image edge and the divisor is the number of pixels really summed. A
    // cut block is thus the mean of what it covers, not darkened by absent pixels. The division
    // rounds down.
    auto mean = [&](int32_t r, int32_t c) {
        uint32_t sum = 0, count = 0;
        for (int32_t y = r * ay; y < std::min((r + 1) * ay, h); ++y)
            for (int32_t x = c * a; x < std::min((c + 1) * a, w); ++x, ++count)
                sum += px[size_t(y) * size_t(w) + size_t(x)];
        return uint8_t(sum / count);
    };
    uint8_t* bits = nullptr;
    ASSERT_TRUE(buf32Lock(src, BUF32_LOCK_READ, &bits));
    ko::PyramidState st{};
    ASSERT_EQ(ko::BuildPyramidStateXY(&st, f, fy, &info), 1);
    std::vector<uint8_t> line(static_cast<size_t>(w));
    uint8_t* window[5];
    // Starting at -1, which is neither answer, shows that each call writes the flag itself.
    int32_t k = 0, failed = -1;
    for (; ko::NextReducedRow(src, window, &st, line.data(), &info, &failed); ++k) {
        EXPECT_EQ(failed, 0);
        for (int32_t e = 0; e < 5; ++e) {
            // Slot 2 is the current reduced row, with two rows above and two below. In window k =
            // 0 the slots stand for rows -2 to 2, so the first two are null; slots past the last
            // row are null as well.
            const int32_t r = k - 2 + e;
            if (r < 0 || r >= hr) {
                EXPECT_EQ(window[e], nullptr) << k << " " << e;
                continue;
            }
            ASSERT_NE(window[e], nullptr) << k << " " << e;
            for (int32_t c = 0; c < wr; ++c)
                ASSERT_EQ(window[e][c], mean(r, c)) << "row " << r << " col " << c;
        }
    }
    EXPECT_EQ(failed, 0);
    // There is one window per reduced row. Ending with the flag at 0 separates a finished stream
    // from a failed read, since both return 0.
    EXPECT_EQ(k, hr);
    ko::FreePyramidState(&st);
    buf32Unlock(src);
    buf32Free(src);
}

TEST_F(PyramidReduce, StreamYieldsBlockMeansThroughTheWindow) {
    // At every vector level (blocks of four columns have a vector sum).
    for (const ko::SimdLevel level : kotest::kSimdLevels) {
        SCOPED_TRACE(kotest::SimdName(level));
        kotest::SimdCap cap(level);
        // A block of 255, 255, 255 and 0 reduces to 191.
        CheckStream(2, 2, 2, {255, 255, 255, 0});
        // W = 5, A = 2: the last reduced pixel is the mean of one column.
        CheckStream(5, 3, 2, {10, 20, 30, 40, 200, 1, 2, 3, 4, 100, 7, 7, 7, 7, 7});
        // The fixed seed is set again for each level, so all levels reduce the same pixels and a
        // failure can be repeated.
        std::mt19937 rng(7);
        const struct {
            int32_t w, h, f;
        } cases[] = {{1, 1, 1},   {7, 5, 1},   {1, 9, 2},   {9, 1, 4},      {6, 6, 2},
                     {13, 11, 5}, {30, 27, 7}, {3, 100, 5}, {170, 90, 100}, {81, 81, 100}};
        for (const auto& c : cases) {
            std::vector<uint8_t> px(size_t(c.w) * size_t(c.h));
            for (auto& p : px) p = uint8_t(rng());
            CheckStream(c.w, c.h, c.f, px);
        }
        // Full blocks of 255 over 80 columns: the largest row sum.
        CheckStream(160, 81, 100, std::vector<uint8_t>(160 * 81, 255));
        // Blocks of their own height: one column or one row a block, the
        // largest blocks either way, and sizes that cut both short.
        const struct {
            int32_t w, h, fx, fy;
        } xy[] = {{9, 7, 1, 2},   {9, 7, 2, 1},      {33, 20, 1, 16},  {40, 9, 16, 1},
                  {17, 13, 5, 7}, {170, 90, 100, 3}, {7, 200, 3, 100}, {1, 1, 100, 1}};
        for (const auto& c : xy) {
            std::vector<uint8_t> px(size_t(c.w) * size_t(c.h));
            for (auto& p : px) p = uint8_t(rng());
            CheckStream(c.w, c.h, c.fx, px, c.fy);
        }
        // The extreme shapes with full brightness: blocks 80 wide and 1 high, then 1 wide and 80
        // high. In the second, 170 rows make two full bands and one of 10.
        CheckStream(160, 170, 100, std::vector<uint8_t>(160 * 170, 255), 1);
        CheckStream(3, 170, 1, std::vector<uint8_t>(3 * 170, 255), 100);
    }
}

TEST_F(PyramidReduce, TwoScalesTakeAGridOfWeights) {
    // One scale across and one down: blocks and reaches of their own, and a
    // grid of N(fx) entries a row, N(fy) rows, each entry
    // 128 e^(-2 (dx^2 / fx^2 + dy^2 / fy^2)) truncated; made afresh, and
    // again from the grids the thread keeps, after others took their slots.
    const struct {
        // The last two pairs repeat earlier ones, so they ask again for a grid after others have
        // been built. Mirrored pairs such as 7, 33 and 33, 7 would expose a table kept without
        // regard to which scale runs across.
        int32_t fx, fy;
    } cases[] = {{1, 2}, {2, 1}, {7, 33}, {33, 7}, {1, 100}, {100, 1}, {99, 100}, {7, 33}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fx << " x " << c.fy);
        const int32_t ax = ko::PyramidBlock(c.fx), ay = ko::PyramidBlock(c.fy);
        const int32_t nx = ko::PyramidTableSize(ax), ny = ko::PyramidTableSize(ay);
        BUFINFO info{};
        info.nBytesPerPixel = 1;
        info.nWidth = 5 * ax + 1;
        ko::PyramidState st{};
        ASSERT_EQ(ko::BuildPyramidStateXY(&st, c.fx, c.fy, &info), 1);
        EXPECT_EQ(st.block, ax);
        EXPECT_EQ(st.reach, ko::PyramidReach(ax));
        EXPECT_EQ(st.blockY, ay);
        EXPECT_EQ(st.reachY, ko::PyramidReach(ay));
        EXPECT_EQ(st.gridWidth, nx);
        EXPECT_EQ(st.reducedWidth, 6);
        const double fx2 = double(c.fx) * c.fx, fy2 = double(c.fy) * c.fy;
        for (int32_t i = 0; i < ny; ++i) {
            EXPECT_EQ(st.weightRows[i], st.weightRows[0] + i * nx);
            for (int32_t j = 0; j < nx; ++j) {
                // The exponent is put over one common denominator. With fx = 1 and fy = 2, one
                // step across gives 128 e^-2, kept as 17, but one step down gives 128 e^-0.5 =
                // 77.6, kept as 77, so exchanged axes would show.
                const int want =
                    int(128.0 * std::exp(-2.0 * (double(j * j) * fy2 + double(i * i) * fx2) / (fx2 * fy2)));
                ASSERT_EQ(ko::PyramidWeight(st, j, i), want) << j << "," << i;
                // Distances may be negative: the lookup must fold them onto the stored quarter.
                ASSERT_EQ(ko::PyramidWeight(st, -j, -i), want) << j << "," << i;
            }
        }
        ko::FreePyramidState(&st);
    }
    // One scale written as two gives the triangle's weights, entry for entry.
    BUFINFO info{};
    info.nBytesPerPixel = 1;
    info.nWidth = 3;
    for (int32_t f = 1; f <= 100; ++f) {
        ko::PyramidState st{};
        ASSERT_EQ(ko::BuildPyramidStateXY(&st, f, f, &info), 1);
        // A grid width of 0 marks the triangular table, so a reader must not use it as a row
        // stride in this case.
        EXPECT_EQ(st.gridWidth, 0);
        const int32_t n = ko::PyramidTableSize(ko::PyramidBlock(f));
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j <= i; ++j) {
                // The triangle stores only j <= i, so the grid formula is tried with its distances
                // in both orders against the same stored entry.
                ASSERT_EQ(ko::PyramidGridWeight(f, f, i, j), st.weightRows[i][j])
                    << f << ": " << i << "," << j;
                ASSERT_EQ(ko::PyramidGridWeight(f, f, j, i), st.weightRows[i][j])
                    << f << ": " << i << "," << j;
            }
        ko::FreePyramidState(&st);
    }
}

TEST_F(PyramidReduce, ShortSourcesGiveTheWindowSequences) {
    for (int32_t h : {1, 3, 4, 5}) {
        SCOPED_TRACE(h);
        // H <= A (A = 4): one band, window null, null, row 0, null, null.
        // H = 5 > A: H' = 2.
        HKOBUF src = MakeBuffer(3, h, std::vector<uint8_t>(size_t(3 * h), 9));
        // The line reads counted below start from here, after the buffer has been filled.
        buf32TestReset();
        BUFINFO info = InfoOf(src);
        uint8_t* bits;
        ASSERT_TRUE(buf32Lock(src, BUF32_LOCK_READ, &bits));
        ko::PyramidState st{};
        ASSERT_EQ(ko::BuildPyramidState(&st, 5, &info), 1);
        std::vector<uint8_t> line(3);
        uint8_t* win[5];
        ASSERT_EQ(ko::NextReducedRow(src, win, &st, line.data(), &info), 1);
        EXPECT_EQ(win[0], nullptr);
        EXPECT_EQ(win[1], nullptr);
        ASSERT_NE(win[2], nullptr);
        EXPECT_EQ(win[2][0], 9);
        EXPECT_EQ(win[4], nullptr);
        if (h <= 4) {
            EXPECT_EQ(win[3], nullptr);
            EXPECT_EQ(buf32TestCallCount(BUF32_OP_LINE), h);
        } else {
            uint8_t* row1 = win[3];
            ASSERT_NE(row1, nullptr);
            // Five source rows make two bands, the second of one row. The first window already
            // needs both, so the source is used up after one call and nextRow turns to -1.
            EXPECT_EQ(st.nextRow, -1);
            ASSERT_EQ(ko::NextReducedRow(src, win, &st, line.data(), &info), 1);
            EXPECT_EQ(win[0], nullptr);
            EXPECT_NE(win[1], nullptr);
            // The reduced row moves up by one slot as the same pointer; its pixels stay where they
            // were written.
            EXPECT_EQ(win[2], row1);
            EXPECT_EQ(win[3], nullptr);
            EXPECT_EQ(win[4], nullptr);
        }
        int32_t failed = -1;
        // Asking again after the last window returns 0 without a failure, and the count below
        // shows that it reads no further line.
        EXPECT_EQ(ko::NextReducedRow(src, win, &st, line.data(), &info, &failed), 0);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(buf32TestCallCount(BUF32_OP_LINE), h);  // every row read once
        ko::FreePyramidState(&st);
        buf32Unlock(src);
        buf32Free(src);
    }
}

TEST_F(PyramidReduce, FailedReadIsToldApartFromTheEnd) {
    HKOBUF src = MakeBuffer(4, 12, std::vector<uint8_t>(48, 3));
    BUFINFO info = InfoOf(src);
    // With blocks of 2 the twelve rows make six reduced rows, and each read is made to fail in
    // turn. Even the last one costs windows: row 12 belongs to reduced row 5, which first appears
    // in the window of row 3, so fewer than six calls succeed.
    for (int32_t n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        uint8_t* bits;
        ASSERT_TRUE(buf32Lock(src, BUF32_LOCK_READ, &bits));
        ko::PyramidState st{};
        ASSERT_EQ(ko::BuildPyramidState(&st, 2, &info), 1);
        buf32TestFailNth(BUF32_OP_LINE, n);
        std::vector<uint8_t> line(4);
        uint8_t* win[5];
        int32_t failed = 0, calls = 0;
        while (ko::NextReducedRow(src, win, &st, line.data(), &info, &failed)) ++calls;
        EXPECT_EQ(failed, 1);
        EXPECT_LT(calls, 6);
        ko::FreePyramidState(&st);
        buf32Unlock(src);
        // Disarms the failure before the next pass sets its own.
        buf32TestFailNth(BUF32_OP_LINE, 0);
    }
    // The stream leaves no error report of its own; the flag is how its caller learns that a read
    // failed.
    EXPECT_TRUE(Reports().empty());
    int32_t failed = 0;
    uint8_t* win[5];
    // A missing state counts as a failure, not as the end of the stream, so the flag must be 1
    // here.
    EXPECT_EQ(ko::NextReducedRow(src, win, nullptr, nullptr, &info, &failed), 0);
    EXPECT_EQ(failed, 1);
    buf32Free(src);
}

TEST_F(PyramidReduce, WideRowsHaveNoSixteenBitBound) {
    // 100,000 block columns: R = 100,000, past what 16 bits can count.
    const int32_t w = 100000;
    std::vector<uint8_t> px(size_t(w) * 2);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
    HKOBUF src = MakeBuffer(w, 2, px);
    BUFINFO info = InfoOf(src);
    uint8_t* bits;
    ASSERT_TRUE(buf32Lock(src, BUF32_LOCK_READ, &bits));
    ko::PyramidState st{};
    ASSERT_EQ(ko::BuildPyramidState(&st, 1, &info), 1);
    EXPECT_EQ(st.accUnits, size_t(2 * w));
    std::vector<uint8_t> line(static_cast<size_t>(w));
    uint8_t* win[5];
    ASSERT_EQ(ko::NextReducedRow(src, win, &st, line.data(), &info), 1);
    // At scale 1 a block is one pixel and its own mean, so the reduced rows must equal the source
    // rows byte for byte. Slot 2 holds the first row and slot 3 the second.
    EXPECT_TRUE(std::equal(win[2], win[2] + w, px.begin()));
    EXPECT_TRUE(std::equal(win[3], win[3] + w, px.begin() + w));
    ko::FreePyramidState(&st);
    buf32Unlock(src);
    buf32Free(src);
}

}  // namespace
