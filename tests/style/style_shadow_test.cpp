// koStyleShadow: placement and size of outer shadows (offset, angle and
// distance, spread, blur reach, relative lengths), inner shadows cut to the
// mask, opacity and dither, the record checks, and the same bytes from
// every form of the passes.
#include <algorithm>
#include <numeric>
#include <vector>

#include "style/box_pass.h"
#include "style/dither.h"
#include "style/round_blur.h"
#include "style_support.h"
#include "simd_cap.h"
#include "thread_count.h"

namespace {

using kostyle::Image;
using kostyle::Style;
using kotest::Err;

class StyleShadowTest : public kotest::KoTest {
  protected:
    // A ragged 21 x 17 silhouette with grey edges.
    void SetUp() override {
        KoTest::SetUp();
        src_ = kotest::MakeMask(21, 17, [](int32_t x, int32_t y) {
            return uint8_t((x * 7 + y * 3) % 11 < 8 && x > 2 && y > 1 && x < 19 ? 255 : (x + y) % 5 * 30);
        });
    }
    void TearDown() override {
        buf32Free(src_);
        KoTest::TearDown();
    }
    Image Run(const STYLESHADOW& s, SHADOWPOS* pos, HKOBUF src = 0) {
        HKOBUF out = 0;
        EXPECT_TRUE(koStyleShadow(src ? src : src_, &s, &out, pos, nullptr));
        Image im = kostyle::FromBuffer(out);
        buf32Free(out);
        return im;
    }
    HKOBUF src_ = 0;
};

TEST_F(StyleShadowTest, OuterShadowGrowsByItsSpreadAndBlurReachAndMovesByItsOffset) {
    struct Case {
        STYLESHADOW s;
        int32_t grow;  // on every side
        int32_t dx, dy;
    };
    const int32_t reach = ko::BoxReach(ko::BoxPassForRadius(12));
    const Case cases[] = {
        {Style(0, 0, 5, -3), 0, 5, -3},        {Style(0, 4, 0, 0), 4, 0, 0},
        {Style(0, -3, 2, 2), 0, 2, 2},         {Style(12, 0, -7, 1), reach, -7, 1},
        {Style(12, 2, 0, 9), reach + 2, 0, 9},
    };
    for (const Case& c : cases) {
        SHADOWPOS pos{};
        const Image im = Run(c.s, &pos);
        EXPECT_EQ(pos.nLeft, c.dx - c.grow);
        EXPECT_EQ(pos.nTop, c.dy - c.grow);
        EXPECT_EQ(pos.nWidth, 21 + 2 * c.grow);
        EXPECT_EQ(pos.nHeight, 17 + 2 * c.grow);
        EXPECT_EQ(im.w, pos.nWidth);
    }
    // No blur and no spread: the mask itself, levels and all.
    SHADOWPOS pos{};
    EXPECT_EQ(Run(Style(0), &pos).px, kotest::Pixels(src_));
}

TEST_F(StyleShadowTest, TwoRadiiBlurEachAxisApartAndEqualOnesAreOne) {
    auto xy = [](int32_t x, int32_t y, int32_t flags = 0) {
        STYLESHADOW s = Style(x, 0, 3, 2, flags | KSF_BLUR_Y);
        s.nReserved = y;
        return s;
    };
    // Equal radii: the bytes and place of one radius, outer and inner.
    for (int32_t flags : {0, KSF_INNER, KSF_DITHER})
        for (int32_t r : {0, 5, 24}) {
            SHADOWPOS a{}, b{};
            STYLESHADOW one = Style(r, 0, 3, 2, flags);
            EXPECT_EQ(Run(one, &a).px, Run(xy(r, r, flags), &b).px) << r << " " << flags;
            EXPECT_EQ(a.nLeft, b.nLeft);
            EXPECT_EQ(a.nTop, b.nTop);
            EXPECT_EQ(a.nWidth, b.nWidth);
        }
    // A blur across only: the rows the mask has no pixels in stay empty and
    // the canvas does not grow in height; down only, the same for columns.
    SHADOWPOS pos{};
    const Image across = Run(xy(16, 0), &pos);
    EXPECT_EQ(pos.nHeight, 17);
    EXPECT_GT(pos.nWidth, 21);
    const Image down = Run(xy(0, 16), &pos);
    EXPECT_EQ(pos.nWidth, 21);
    EXPECT_GT(pos.nHeight, 17);
    // Blurring a transposed mask down by a and across by b is the
    // transpose of blurring it across by a and down by b, to a level (the
    // passes round their sums in the order of their own axis).
    HKOBUF t = kotest::MakeMask(
        17, 21, [&](int32_t x, int32_t y) { return kotest::Pixels(src_)[size_t(x) * 21 + size_t(y)]; });
    SHADOWPOS p1{}, p2{};
    STYLESHADOW ab = xy(20, 6), ba = xy(6, 20);
    ab.nX = ab.nY = ba.nX = ba.nY = 0;
    const Image m1 = Run(ab, &p1), m2 = Run(ba, &p2, t);
    ASSERT_EQ(m1.w, m2.h);
    ASSERT_EQ(m1.h, m2.w);
    int32_t off = 0;
    for (int32_t y = 0; y < m1.h; ++y)
        for (int32_t x = 0; x < m1.w; ++x) off += std::abs(m1.at(x, y) - m2.at(y, x)) > 1;
    EXPECT_EQ(off, 0);
    buf32Free(t);
}

TEST_F(StyleShadowTest, AngleAndDistanceFallAwayFromTheLight) {
    struct Case {
        int32_t angle, distance, dx, dy;
    };
    const Case cases[] = {{0, 10, -10, 0}, {90, 10, 0, 10},  {180, 10, 10, 0}, {270, 10, 0, -10},
                          {120, 10, 5, 9}, {-240, 10, 5, 9}, {45, 10, -7, 7},  {135, 1000, 707, 707},
                          {720, 3, -3, 0}, {30, 0, 0, 0}};
    for (const Case& c : cases) {
        STYLESHADOW s = Style(0, 0, 99, 99, KSF_ANGLE);
        s.nAngle = c.angle;
        s.nDistance = c.distance;
        SHADOWPOS pos{};
        Run(s, &pos);
        EXPECT_EQ(pos.nLeft, c.dx) << "angle " << c.angle;
        EXPECT_EQ(pos.nTop, c.dy) << "angle " << c.angle;
    }
}

TEST_F(StyleShadowTest, RelativeLengthsCountHundredthsOfAPercentOfTheContentDiagonal) {
    // Content of 300 x 400 (diagonal 500) inside a larger mask.
    HKOBUF big = kotest::MakeMask(330, 420, [](int32_t x, int32_t y) {
        return uint8_t(x >= 10 && x < 310 && y >= 5 && y < 405 ? 255 : 0);
    });
    SHADOWPOS rel{}, abs{};
    const Image a = Run(Style(200, 100, 300, -100, KSF_RELATIVE), &rel, big);
    const Image b = Run(Style(10, 5, 15, -5), &abs, big);
    EXPECT_EQ(rel.nLeft, abs.nLeft);
    EXPECT_EQ(rel.nTop, abs.nTop);
    EXPECT_EQ(a.px, b.px);
    buf32Free(big);
}

TEST_F(StyleShadowTest, InnerShadowLiesInsideTheMaskFromTheEdgesTheOffsetUncovers) {
    // A 12 x 10 square in a 20 x 16 mask; the hole moves right by 4 (and
    // the shadow spreads in by 2 in the second case), so the shadow is the
    // band along the left edge (and a rim of 2 at the top and bottom; the
    // moved hole still covers the right edge).
    HKOBUF sq = kotest::MakeMask(
        20, 16, [](int32_t x, int32_t y) { return uint8_t(x >= 4 && x < 16 && y >= 3 && y < 13 ? 255 : 0); });
    for (int32_t spread : {0, 2}) {
        SHADOWPOS pos{};
        const Image im = Run(Style(0, spread, 4, 0, KSF_INNER), &pos, sq);
        EXPECT_EQ(pos.nLeft, 0);
        EXPECT_EQ(pos.nTop, 0);
        ASSERT_EQ(im.w, 20);
        ASSERT_EQ(im.h, 16);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 20; ++x) {
                const bool inside = x >= 4 && x < 16 && y >= 3 && y < 13;
                const bool band = x < 8 + spread || y < 3 + spread || y >= 13 - spread;
                EXPECT_EQ(im.at(x, y), inside && band ? 255 : 0)
                    << "spread " << spread << " at " << x << ", " << y;
            }
    }
    // Blurred, it still never leaves the mask, and it is darkest at the edge.
    SHADOWPOS pos{};
    const Image im = Run(Style(6, 0, 3, 2, KSF_INNER), &pos, sq);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 20; ++x)
            if (!(x >= 4 && x < 16 && y >= 3 && y < 13)) {
                EXPECT_EQ(im.at(x, y), 0);
            }
    EXPECT_GT(im.at(4, 8), im.at(8, 8));
    buf32Free(sq);
}

TEST_F(StyleShadowTest, OpacityScalesTheLevels) {
    SHADOWPOS pos{};
    STYLESHADOW half = Style(0);
    half.nOpacity = 50;
    const Image full = Run(Style(0), &pos), faded = Run(half, &pos);
    for (size_t i = 0; i < full.px.size(); ++i) EXPECT_EQ(faded.px[i], (full.px[i] * 128 + 128) / 256) << i;
}

TEST_F(StyleShadowTest, DitherSpreadsAHalfLevelOverThePatternAndKeepsWholeLevels) {
    std::vector<uint16_t> half(8, uint16_t(100 * 256 + 128)), whole(8, uint16_t(100 * 256));
    int32_t sum = 0;
    for (int32_t y = 0; y < 8; ++y) {
        uint8_t plain[8], dithered[8], kept[8];
        ko::PackLevels(half.data(), plain, 8, ko::RoundingBiases(y, false));
        ko::PackLevels(half.data(), dithered, 8, ko::RoundingBiases(y, true));
        ko::PackLevels(whole.data(), kept, 8, ko::RoundingBiases(y, true));
        for (int32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(plain[x], 101);
            EXPECT_TRUE(dithered[x] == 100 || dithered[x] == 101);
            EXPECT_EQ(kept[x], 100);
            sum += dithered[x];
        }
    }
    EXPECT_EQ(sum, 64 * 100 + 32);
}

// Over the 8 x 8 pattern, the dither of every fraction of a level (in
// 1/256) averages the level plus that fraction, to half of the pattern's
// 1/64 step, at the bottom, the middle and the top of the range.
TEST_F(StyleShadowTest, DitherAveragesEveryFractionOfALevel) {
    for (int32_t level : {0, 100, 254})
        for (int32_t fraction = 0; fraction < 256; ++fraction) {
            const std::vector<uint16_t> v(8, uint16_t(level * 256 + fraction));
            int32_t sum = 0;
            for (int32_t y = 0; y < 8; ++y) {
                uint8_t out[8];
                ko::PackLevels(v.data(), out, 8, ko::RoundingBiases(y, true));
                for (uint8_t o : out) sum += o;
            }
            EXPECT_NEAR(sum / 64.0, level + fraction / 256.0, 0.5 / 64)
                << "level " << level << " and " << fraction << "/256";
        }
}

// An inner shadow with a choke depends on the silhouette alone: the same
// mask with empty pixels around it gives the same shadow, inside a frame
// of zeros, whether the silhouette touches the mask's edges or not.
TEST_F(StyleShadowTest, InnerShadowWithAChokeIgnoresEmptyPixelsAroundTheMask) {
    constexpr int32_t kPad = 40;
    struct Row {
        const char* name;
        STYLESHADOW s;
    };
    const Row rows[] = {
        {"choke and offset", Style(0, -2, 5, 1, KSF_INNER)},
        {"choke and blur", Style(6, -4, 0, 0, KSF_INNER)},
        {"choke, blur and offset", Style(5, -6, 3, -2, KSF_INNER)},
        {"spread, blur and offset", Style(4, 3, -2, 3, KSF_INNER)},
    };
    // The ragged silhouette touches the mask's left and right edges; a
    // disc in a frame of its own does not.
    HKOBUF disc = kostyle::MakeDisc(9, 2);
    for (HKOBUF mask : {src_, disc}) {
        int32_t w = 0, h = 0;
        buf32GetWHU(mask, &w, &h, nullptr);
        const std::vector<uint8_t> px = kotest::Pixels(mask);
        HKOBUF padded = kotest::MakeMask(w + 2 * kPad, h + 2 * kPad, [&](int32_t x, int32_t y) {
            x -= kPad;
            y -= kPad;
            return x >= 0 && y >= 0 && x < w && y < h ? px[size_t(y) * size_t(w) + size_t(x)] : uint8_t(0);
        });
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << (mask == disc ? "disc" : "ragged"));
            SHADOWPOS pos{}, padPos{};
            const Image plain = Run(row.s, &pos, mask), wide = Run(row.s, &padPos, padded);
            ASSERT_EQ(plain.w, w);
            ASSERT_EQ(wide.w, w + 2 * kPad);
            uint32_t any = 0;
            for (int32_t y = 0; y < wide.h; ++y)
                for (int32_t x = 0; x < wide.w; ++x) {
                    const int32_t px0 = x - kPad, py0 = y - kPad;
                    const bool in = px0 >= 0 && py0 >= 0 && px0 < w && py0 < h;
                    ASSERT_EQ(wide.at(x, y), in ? plain.at(px0, py0) : 0) << "at " << px0 << ", " << py0;
                    any += wide.at(x, y);
                }
            EXPECT_GT(any, 0u);
        }
        buf32Free(padded);
    }
    buf32Free(disc);
}

TEST_F(StyleShadowTest, RecordsOutOfBoundsFailWithAParameterReport) {
    auto with = [](auto change) {
        STYLESHADOW s = Style(4);
        change(s);
        return s;
    };
    const STYLESHADOW bad[] = {
        with([](STYLESHADOW& s) { s.cbSize = 40; }),
        with([](STYLESHADOW& s) { s.nReserved = 1; }),
        with([](STYLESHADOW& s) { s.nFlags = 0x20; }),
        with([](STYLESHADOW& s) {
            s.nFlags = KSF_BLUR_Y;
            s.nReserved = -1;
        }),
        with([](STYLESHADOW& s) {
            s.nFlags = KSF_BLUR_Y;
            s.nReserved = KS_MAX_BLUR + 1;
        }),
        with([](STYLESHADOW& s) { s.nOpacity = 101; }),
        with([](STYLESHADOW& s) { s.nOpacity = -1; }),
        with([](STYLESHADOW& s) { s.nBlur = -1; }),
        with([](STYLESHADOW& s) { s.nBlur = KS_MAX_BLUR + 1; }),
        with([](STYLESHADOW& s) { s.nSpread = -KS_MAX_SPREAD - 1; }),
        with([](STYLESHADOW& s) { s.nColor = 0x1000000; }),
        with([](STYLESHADOW& s) { s.nX = KS_MAX_OFFSET + 1; }),
        with([](STYLESHADOW& s) {
            s.nFlags = KSF_ANGLE;
            s.nDistance = -1;
        }),
        with([](STYLESHADOW& s) {
            s.nFlags = KSF_RELATIVE;
            s.nBlur = 10000000;  // 1000 diagonals
        }),
    };
    for (const STYLESHADOW& s : bad) {
        c32ClearDLLErrInfo();
        HKOBUF out = 0;
        SHADOWPOS pos{7, 7, 7, 7};
        EXPECT_FALSE(koStyleShadow(src_, &s, &out, &pos, nullptr));
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(pos.nLeft, 7);
        EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{Err(ERR_PARAM, 2001, 30)});
    }
    // A 24-bit source is not a mask.
    HKOBUF colour = 0;
    ASSERT_TRUE(buf32Alloc(&colour, 24, 4, 4, 0, nullptr));
    c32ClearDLLErrInfo();
    const STYLESHADOW s = Style(2);
    HKOBUF out = 0;
    SHADOWPOS pos{};
    EXPECT_FALSE(koStyleShadow(colour, &s, &out, &pos, nullptr));
    EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{Err(ERR_PARAM, 2001, 30)});
    buf32Free(colour);
    // Null pointers fail before any report.
    c32ClearDLLErrInfo();
    EXPECT_FALSE(koStyleShadow(0, &s, &out, &pos, nullptr));
    EXPECT_FALSE(koStyleShadow(src_, nullptr, &out, &pos, nullptr));
    EXPECT_FALSE(koStyleShadow(src_, &s, nullptr, &pos, nullptr));
    EXPECT_FALSE(koStyleShadow(src_, &s, &out, nullptr, nullptr));
    EXPECT_TRUE(kotest::Reports().empty());
}

TEST_F(StyleShadowTest, ACancelIsReportedThenTheEntryFails) {
    kotest::ProgressLog log;
    log.cancelAt = 2;
    const PROGRESSINFO info = log.Info();
    const STYLESHADOW s = Style(9);
    HKOBUF out = 0;
    SHADOWPOS pos{};
    EXPECT_FALSE(koStyleShadow(src_, &s, &out, &pos, &info));
    EXPECT_EQ(kotest::Reports(),
              (std::vector<kotest::Report>{Err(ERR_CANCELLED, 999, 3), Err(ERR_FAIL, 2001, 31)}));
    // A full run reports percents that only grow, up to the end.
    kotest::ProgressLog full;
    const PROGRESSINFO all = full.Info(10, 60);
    ASSERT_TRUE(koStyleShadow(src_, &s, &out, &pos, &all));
    buf32Free(out);
    const std::vector<int32_t> v = full.Values();
    ASSERT_FALSE(v.empty());
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    EXPECT_EQ(v.back(), 60);
}

// The blur of a ragged plane by every form of the passes.
TEST_F(StyleShadowTest, EveryFormOfThePassesGivesTheSameLevels) {
    for (int32_t radius : {1, 5, 40, 333}) {
        const ko::BoxPass pass = ko::BoxPassForRadius(radius);
        const int32_t w = 150 + radius % 7, h = 97;
        std::vector<uint8_t> mask(size_t(w) * size_t(h));
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t((i * 2654435761u) >> 24 & 0xF0);
        auto blur = [&](ko::SimdLevel level, bool graded) {
            const kotest::SimdCap cap(level);
            ko::Plane plane;
            EXPECT_TRUE(ko::PadMaskIntoPlane(mask.data(), w, h, 3, &plane));
            ko::StyleProgress progress;
            if (graded) {
                std::vector<ko::BoxPass> passes(size_t(plane.height), pass);
                EXPECT_TRUE(ko::GradedBlurPlane(&plane, passes.data(), &progress));
            } else {
                EXPECT_TRUE(ko::RoundBlurPlane(&plane, pass, &progress));
            }
            return std::vector<uint16_t>(plane.data.get(),
                                         plane.data.get() + size_t(plane.width) * plane.height);
        };
        const std::vector<uint16_t> reference = blur(ko::SimdLevel::kPortable, false);
        for (ko::SimdLevel level : kotest::kSimdLevels)
            for (bool graded : {false, true})
                EXPECT_EQ(reference, blur(level, graded))
                    << kotest::SimdName(level) << (graded ? " graded" : "") << ", radius " << radius;
    }
}

// The outer shadow made a band of rows at a time gives the bytes of the
// whole plane blurred, scaled and packed: radii alike and apart (either
// axis reaching further), several strips of columns with a short last one,
// planes taller than a band with a short last band, one column of strips,
// opacities and the dither, at every vector level and thread count.
TEST_F(StyleShadowTest, TheShadowMadeByRowsGivesTheBytesOfTheWholePlane) {
    struct Case {
        int32_t w, h, across, down;
        uint32_t gain;
        bool dither;
    };
    const Case cases[] = {{301, 713, 12, 12, 65536, false}, {517, 400, 5, 40, 40000, true},
                          {130, 1210, 60, 7, 65536, true},  {9, 2000, 3, 3, 30000, false},
                          {2100, 9, 24, 2, 65536, false},   {1, 1, 1, 1, 65536, true},
                          {40, 4500, 6, 9, 50000, true}};
    for (const Case& c : cases) {
        const ko::BoxPass across = ko::BoxPassForRadius(c.across), down = ko::BoxPassForRadius(c.down);
        const int32_t mx = ko::BoxReach(across), my = ko::BoxReach(down);
        const int32_t pw = c.w + 2 * mx, ph = c.h + 2 * my;
        ASSERT_TRUE(ko::RoundBlurRowsFits(pw, ph, across, down)) << c.w << " x " << c.h;
        std::vector<uint8_t> mask(size_t(c.w) * size_t(c.h));
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t((i * 2654435761u) >> 24 & 0xF8);
        std::vector<uint8_t> want(size_t(pw) * size_t(ph));
        {
            const kotest::SimdCap cap(ko::SimdLevel::kPortable);
            const kotest::ThreadCount count(1);
            ko::Plane plane;
            ASSERT_TRUE(ko::PadMaskIntoPlane(mask.data(), c.w, c.h, mx, my, &plane));
            ko::StyleProgress progress;
            ASSERT_TRUE(ko::RoundBlurPlane(&plane, across, down, &progress));
            for (int32_t y = 0; y < ph; ++y) {
                ko::ScaleLevels(plane.Row(y), pw, c.gain);
                ko::PackLevels(plane.Row(y), want.data() + size_t(y) * size_t(pw), pw,
                               ko::RoundingBiases(y, c.dither));
            }
        }
        for (ko::SimdLevel level : kotest::kSimdLevels)
            for (int32_t threads : {1, 2, 3, 8}) {
                const kotest::SimdCap cap(level);
                const kotest::ThreadCount count(threads);
                std::vector<uint8_t> got(want.size(), 0xAB);
                ko::StyleProgress progress{nullptr, 0, ko::kRoundBlurUnits};
                ASSERT_TRUE(ko::RoundBlurRows(mask.data(), c.w, c.h, mx, my, across, down, c.gain, c.dither,
                                              got.data(), &progress));
                EXPECT_EQ(progress.pos, ko::kRoundBlurUnits);
                EXPECT_TRUE(got == want) << kotest::SimdName(level) << ", " << threads << " threads, " << c.w
                                         << " x " << c.h << " radii " << c.across << ", " << c.down;
            }
    }
}

// The passes one level at a time, as their weights say: output n of a line
// of levels (zeros outside) is the full taps' sum and the end taps, each
// times its single-precision weight, added and rounded.
uint16_t ReferenceLevel(const std::vector<uint16_t>& line, int32_t n, const ko::BoxPass& p) {
    auto at = [&](int32_t i) { return i >= 0 && i < int32_t(line.size()) ? int32_t(line[size_t(i)]) : 0; };
    int32_t sum = 0;
    for (int32_t i = n - p.r; i <= n + p.r; ++i) sum += at(i);
    const float v = float(sum) * p.full + float(at(n - p.r - 1) + at(n + p.r + 1)) * p.end;
    return uint16_t(int32_t(v + 0.5f));
}

// The blur of a w x h plane by that rule: down each column with the pass of
// each output row, then along each row with that row's pass.
std::vector<uint16_t> ReferenceBlur(std::vector<uint16_t> v, int32_t w, int32_t h,
                                    const std::vector<ko::BoxPass>& passes) {
    for (int32_t x = 0; x < w; ++x) {
        std::vector<uint16_t> col(static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y) col[size_t(y)] = v[size_t(y) * size_t(w) + size_t(x)];
        for (int32_t i = 0; i < ko::kBoxPasses; ++i) {
            std::vector<uint16_t> next(col.size());
            for (int32_t y = 0; y < h; ++y) next[size_t(y)] = ReferenceLevel(col, y, passes[size_t(y)]);
            col.swap(next);
        }
        for (int32_t y = 0; y < h; ++y) v[size_t(y) * size_t(w) + size_t(x)] = col[size_t(y)];
    }
    for (int32_t y = 0; y < h; ++y) {
        std::vector<uint16_t> row(v.begin() + ptrdiff_t(y) * w, v.begin() + ptrdiff_t(y + 1) * w);
        for (int32_t i = 0; i < ko::kBoxPasses; ++i) {
            std::vector<uint16_t> next(row.size());
            for (int32_t x = 0; x < w; ++x) next[size_t(x)] = ReferenceLevel(row, x, passes[size_t(y)]);
            row.swap(next);
        }
        std::copy(row.begin(), row.end(), v.begin() + ptrdiff_t(y) * w);
    }
    return v;
}

// The passes run together through rings of rows: reaches shorter and
// longer than the plane, several strips with a short last one, a plane one
// row taller than a pass reaches, one narrower than a vector's block, rows
// along many shares of steps, and passes that change from row to row
// (growing, then shrinking).
TEST_F(StyleShadowTest, TheBlurGivesTheLevelsOfItsWeights) {
    struct Case {
        int32_t w, h, radius;
        bool graded;
    };
    const Case cases[] = {{150, 97, 5, false},    {40, 97, 333, false}, {300, 70, 40, false},
                          {70, 300, 1000, false}, {37, 17, 40, false},  {9, 300, 5, false},
                          {600, 40, 8, false},    {130, 120, 0, true},  {30, 40, 80, true}};
    for (const Case& c : cases) {
        std::vector<ko::BoxPass> passes(size_t(c.h), ko::BoxPassForRadius(c.radius));
        if (c.graded)
            for (int32_t y = 0; y < c.h; ++y) {
                const int32_t tent = std::min(y, c.h - 1 - y);
                passes[size_t(y)] = ko::BoxPassForRadius(c.radius + tent * 3 / 2 + tent % 3);
            }
        std::vector<uint16_t> levels(size_t(c.w) * size_t(c.h));
        for (size_t i = 0; i < levels.size(); ++i)
            levels[i] = uint16_t((i * 2654435761u) >> 24 & 0xF0) * ko::kLevelOne;
        const std::vector<uint16_t> want = ReferenceBlur(levels, c.w, c.h, passes);
        for (ko::SimdLevel level : kotest::kSimdLevels) {
            const kotest::SimdCap cap(level);
            ko::Plane plane;
            ASSERT_TRUE(plane.Take(c.w, c.h));
            std::copy(levels.begin(), levels.end(), plane.data.get());
            ko::StyleProgress progress;
            if (c.graded)
                ASSERT_TRUE(ko::GradedBlurPlane(&plane, passes.data(), &progress));
            else
                ASSERT_TRUE(ko::RoundBlurPlane(&plane, passes[0], &progress));
            EXPECT_EQ(want, std::vector<uint16_t>(plane.data.get(), plane.data.get() + levels.size()))
                << kotest::SimdName(level) << ", " << c.w << " x " << c.h << " radius " << c.radius
                << (c.graded ? " graded" : "");
        }
    }
}

}  // namespace

namespace {

// The same bytes on every platform and instruction set: a checksum of one
// shadow of each kind, pinned.
uint64_t Fnv(const std::vector<uint8_t>& bytes, uint64_t h = 1469598103934665603ull) {
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

uint64_t EveryKind(HKOBUF src_) {
    uint64_t h = 1469598103934665603ull;
    auto add = [&](HKOBUF out, const SHADOWPOS& pos) {
        h = Fnv(kotest::Pixels(out), h);
        const int32_t p[4] = {pos.nLeft, pos.nTop, pos.nWidth, pos.nHeight};
        for (int32_t v : p) h = Fnv({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}, h);
        buf32Free(out);
    };
    STYLESHADOW angled = Style(33, -4, 0, 0, KSF_ANGLE | KSF_DITHER);
    angled.nAngle = 137;
    angled.nDistance = 21;
    const STYLESHADOW singles[] = {Style(1),
                                   Style(17, 3, 2, 5),
                                   Style(60, -2),
                                   angled,
                                   Style(9, 1, 3, -2, KSF_INNER),
                                   Style(700, 0, 0, 0, KSF_RELATIVE)};
    // A call that fails (a geometry a small mask cannot have) leaves a mark.
    auto addResult = [&](int32_t ok, const HKOBUF& out, const SHADOWPOS& pos) {
        if (ok)
            add(out, pos);
        else
            h = Fnv({0xEE}, h);
    };
    for (const STYLESHADOW& s : singles) {
        HKOBUF out = 0;
        SHADOWPOS pos{};
        addResult(koStyleShadow(src_, &s, &out, &pos, nullptr), out, pos);
    }
    HKOBUF out = 0;
    SHADOWPOS pos{};
    addResult(koStyleStack(src_, 0, singles, 6, KSF_DITHER, &out, &pos, nullptr), out, pos);
    const SHADOWPARAM floor = kotest::Param(ST_FLOOR_MIRROR, 40, 3, 150, 0);
    const CONTACTSTYLE contact{sizeof(CONTACTSTYLE), 2, 25, 90, 20, 30, KSF_DITHER};
    addResult(koStyleContactShadow(src_, &floor, &contact, 100, &out, &pos, nullptr), out, pos);
    return h;
}

// Masks whose passes split into bands unevenly: rows fewer than the
// threads, a single strip of columns, several strips with a short last one.
std::vector<HKOBUF> BandedMasks() {
    auto ragged = [](int32_t w, int32_t h) {
        return kotest::MakeMask(w, h, [](int32_t x, int32_t y) {
            return uint8_t((x * 13 + y * 7) % 17 < 12 ? 255 : (x ^ y) % 4 * 60);
        });
    };
    return {ragged(3, 2), ragged(261, 5), ragged(6, 203), ragged(301, 167)};
}

TEST_F(StyleShadowTest, EveryKindGivesThePinnedBytesWithEveryFormOfThePasses) {
    constexpr uint64_t kPinned = 0x9a9d8b7b2fbb434dull;
    for (ko::SimdLevel level : kotest::kSimdLevels)
        for (int32_t threads : {1, 3}) {
            const kotest::SimdCap cap(level);
            const kotest::ThreadCount count(threads);
            const uint64_t h = EveryKind(src_);
            EXPECT_EQ(h, kPinned) << kotest::SimdName(level) << ", " << threads
                                  << " threads: the style bytes changed; if on purpose, pin 0x" << std::hex
                                  << h;
        }
}

TEST_F(StyleShadowTest, EveryKindGivesTheSameBytesAtEveryThreadCount) {
    for (HKOBUF mask : BandedMasks()) {
        BUFINFO info;
        ASSERT_TRUE(buf32GetInfo(mask, &info));
        uint64_t one = 0;
        for (int32_t threads : {1, 2, 3, 8}) {
            const kotest::ThreadCount count(threads);
            const uint64_t h = EveryKind(mask);
            if (threads == 1) one = h;
            EXPECT_EQ(h, one) << info.nWidth << " x " << info.nHeight << " at " << threads << " threads";
        }
        buf32Free(mask);
    }
}

// A ragged 301 x 167 mask, blurred widely enough that every pass has
// several bands, under the progress calls and failures of every kind.
struct BandedCall {
    const char* name;
    int32_t (*run)(HKOBUF mask, HKOBUF* out, SHADOWPOS* pos, const PROGRESSINFO* progress);
};

const BandedCall kBandedCalls[] = {
    {"outer",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos, const PROGRESSINFO* p) {
         const STYLESHADOW s = Style(40, 6, 3, 2);
         return koStyleShadow(m, &s, out, pos, p);
     }},
    {"inner",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos, const PROGRESSINFO* p) {
         const STYLESHADOW s = Style(30, -3, 4, 1, KSF_INNER);
         return koStyleShadow(m, &s, out, pos, p);
     }},
    {"stack",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos, const PROGRESSINFO* p) {
         const STYLESHADOW list[2] = {Style(8, 0, 0, 3), Style(50, 4, 9, 20)};
         return koStyleStack(m, 0, list, 2, KSF_DITHER, out, pos, p);
     }},
    {"contact",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos, const PROGRESSINFO* p) {
         const SHADOWPARAM floor = kotest::Param(ST_FLOOR, 30, 0, 150, 0);
         const CONTACTSTYLE c{sizeof(CONTACTSTYLE), 2, 40, 100, 30, 20, 0};
         return koStyleContactShadow(m, &floor, &c, 100, out, pos, p);
     }},
};

class StyleBandsTest : public kotest::KoTest {
  protected:
    void SetUp() override {
        KoTest::SetUp();
        mask_ = BandedMasks();
        for (size_t i = 0; i + 1 < mask_.size(); ++i) buf32Free(mask_[i]);
        mask_.erase(mask_.begin(), mask_.end() - 1);
    }
    void TearDown() override {
        buf32Free(mask_[0]);
        KoTest::TearDown();
    }
    std::vector<HKOBUF> mask_;
};

TEST_F(StyleBandsTest, ACancelMakesTheSameReportsAtEveryThreadCountAndHoldsNothing) {
    for (const BandedCall& call : kBandedCalls) {
        // The calls of a full run on one thread; a cancel at a few of them.
        kotest::ProgressLog full;
        {
            const kotest::ThreadCount count(1);
            const PROGRESSINFO info = full.Info(0, 1000);
            HKOBUF out = 0;
            SHADOWPOS pos{};
            ASSERT_TRUE(call.run(mask_[0], &out, &pos, &info));
            buf32Free(out);
        }
        const int32_t steps = int32_t(full.calls.size());
        ASSERT_GT(steps, 8) << call.name;
        for (int32_t at : {2, steps / 2, steps - 1}) {
            std::vector<kotest::ProgressLog::Call> calls;
            for (int32_t threads : {1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << call.name << ", cancel at call " << at << " of " << steps
                                                << ", " << threads << " threads");
                const kotest::ThreadCount count(threads);
                c32ClearDLLErrInfo();
                kotest::ProgressLog log;
                log.cancelAt = at;
                const PROGRESSINFO info = log.Info(0, 1000);
                HKOBUF out = 0;
                SHADOWPOS pos{};
                EXPECT_FALSE(call.run(mask_[0], &out, &pos, &info));
                EXPECT_EQ(out, 0u);
                ASSERT_FALSE(kotest::Reports().empty());
                EXPECT_EQ(kotest::Reports()[0], Err(ERR_CANCELLED, 999, 3));
                if (threads == 1) calls = log.calls;
                EXPECT_EQ(log.calls, calls);
                ExpectNothingHeld(1);
            }
        }
    }
}

TEST_F(StyleBandsTest, EveryFailingAllocationUnderThreadsHoldsNothingAndEverySuccessHasTheBytes) {
    for (const BandedCall& call : kBandedCalls) {
        std::vector<uint8_t> want;
        {
            HKOBUF out = 0;
            SHADOWPOS pos{};
            ASSERT_TRUE(call.run(mask_[0], &out, &pos, nullptr));
            want = kotest::Pixels(out);
            buf32Free(out);
        }
        // Three threads: a first slot, and two whose scratch may fail alone.
        {
            const int32_t threads = 3;
            const kotest::ThreadCount count(threads);
            ko::plat::test::Reset();
            HKOBUF out = 0;
            SHADOWPOS pos{};
            ASSERT_TRUE(call.run(mask_[0], &out, &pos, nullptr));
            buf32Free(out);
            const int32_t allocs = ko::plat::test::AllocCalls();
            int32_t failed = 0;
            for (int32_t n = 1; n <= allocs; ++n) {
                SCOPED_TRACE(testing::Message()
                             << call.name << ", " << threads << " threads, allocation " << n << " fails");
                ko::plat::test::Reset();
                ko::plat::test::FailNthAlloc(n);
                out = 0;
                const int32_t ok = call.run(mask_[0], &out, &pos, nullptr);
                ko::plat::test::Reset();
                if (ok) {
                    // A thread without its scratch leaves its bands to the others.
                    EXPECT_EQ(kotest::Pixels(out), want);
                    buf32Free(out);
                } else {
                    EXPECT_EQ(out, 0u);
                    ++failed;
                }
                ExpectNothingHeld(1);
            }
            EXPECT_GT(failed, 0) << call.name;
            EXPECT_LT(failed, allocs) << call.name << ": the scratch of threads past the first is optional";
        }
    }
}

}  // namespace
