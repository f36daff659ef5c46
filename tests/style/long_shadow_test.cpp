// The long shadow against what it means: along the axes and the diagonals
// it is the largest faded coverage of the pixels behind, which a direct sum
// over the shifts gives; at any angle a single pixel casts one unbroken
// line of the stated length and direction; mirrored angles mirror it.
#include <algorithm>
#include <cmath>
#include <random>

#include "koshadow_looks.h"
#include "looks_reference.h"
#include "simd_cap.h"
#include "style_support.h"
#include "thread_count.h"

namespace {

using kostyle::FromBuffer;
using kostyle::Image;
using kotest::KoTest;
using kotest::MakeMask;

// Fills cbSize with the record's real size, because the call refuses a record whose size is four
// bytes short. Opacity and end are percentages. Both default to 100, which gives a flat shadow
// without fade.
LONGSHADOW Long(int32_t angle, int32_t length, int32_t opacity = 100, int32_t end = 100) {
    return LONGSHADOW{static_cast<int32_t>(sizeof(LONGSHADOW)), angle, length, opacity, end, 0};
}

// A finished canvas and where it lies relative to the source. nLeft and nTop may be negative,
// since a shadow can fall left of or above the source's origin, so tests read levels through At
// and not through im directly.
struct Result {
    Image im;
    SHADOWPOS pos{};
    // The level at (x, y) of the source's frame, 0 off the canvas.
    int32_t At(int32_t x, int32_t y) const {
        const int32_t cx = x - pos.nLeft, cy = y - pos.nTop;
        return cx < 0 || cy < 0 || cx >= im.w || cy >= im.h ? 0 : im.at(cx, cy);
    }
};

class LongShadow : public KoTest {
  protected:
    // Uses EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns a Result. When the call fails, out stays 0 and the caller
    // gets an empty Result next to the recorded failure. The output buffer is freed here, so
    // callers have just their source to free.
    Result Run(HKOBUF src, const LONGSHADOW& s) {
        Result r;
        HKOBUF out = 0;
        EXPECT_TRUE(koLongShadow(src, &s, &out, &r.pos, nullptr));
        if (out) {
            r.im = FromBuffer(out);
            EXPECT_EQ(r.im.w, r.pos.nWidth);
            buf32Free(out);
        }
        return r;
    }
};

// Rebuilds the expected level of each canvas pixel by trying each step count t from 0 to steps and
// keeping the strongest source pixel t steps back. Only the eight directions with whole-pixel
// steps are used, since there a shift by t lands exactly on a pixel and no line rounding is
// involved.
TEST_F(LongShadow, AlongAxesAndDiagonalsIsTheLargestFadedCoverageBehind) {
    std::mt19937 rng(7);
    const int32_t w = 37, h = 29;
    HKOBUF src = MakeMask(w, h, [&](int32_t x, int32_t y) {
        const bool on = (x - 18) * (x - 18) + (y - 14) * (y - 14) < 90 || (x > 30 && y < 6);
        // Shape pixels get 196 to 255 and about a quarter of the background gets a random level. A
        // near weak pixel therefore often competes with a far strong one, which the maximum has to
        // settle.
        return uint8_t(on ? 255 - rng() % 60 : rng() % 4 == 0 ? rng() % 256 : 0);
    });
    const Image m = FromBuffer(src);
    struct Case {
        int32_t angle, dx, dy;  // the shadow's step
    } cases[] = {{0, -1, 0},  {90, 0, 1},  {180, 1, 0},  {270, 0, -1},
                 {45, -1, 1}, {135, 1, 1}, {225, 1, -1}, {315, -1, -1}};
    for (const Case& c : cases)
        for (int32_t length : {0, 1, 6, 23, 60})
            for (auto [opacity, end] : {std::pair{100, 100}, {70, 0}, {90, 40}}) {
                const LONGSHADOW s = Long(c.angle, length, opacity, end);
                const Result r = Run(src, s);
                const bool diagonal = c.dx != 0 && c.dy != 0;
                // A diagonal step covers sqrt(2) pixels, so the length is scaled by sqrt(0.5):
                // length 23 gives 23 steps along an axis and 16 on a diagonal.
                const int32_t steps = int32_t(std::lround(length * (diagonal ? std::sqrt(0.5) : 1.0)));
                // Gain and fade are 16.16 fixed point with truncating division, and the bytes
                // depend on that truncation. Opacity 70 gives a gain of 45875.
                const int64_t gain = opacity * 65536 / 100;
                // The loss per step is a flat number of levels, not a share of the pixel's own
                // level, so weak pixels die out sooner. Opacity 70, end 0 and 6 steps give
                // 1949696, or 29.75 levels a step. Zero steps would divide by zero, hence the
                // guard.
                const int64_t fade = steps ? int64_t(opacity - end) * 255 * 65536 / (100 * steps) : 0;
                int32_t wrong = 0;
                for (int32_t y = r.pos.nTop; y < r.pos.nTop + r.pos.nHeight; ++y)
                    for (int32_t x = r.pos.nLeft; x < r.pos.nLeft + r.pos.nWidth; ++x) {
                        // Starting at 0 keeps a faded value from going negative. With opacity 70,
                        // end 0 and 6 steps, a full pixel ends at 255 * 45875 - 6 * 1949696 = -51,
                        // which must count as no shadow.
                        int64_t best = 0;
                        for (int32_t t = 0; t <= steps; ++t) {
                            const int32_t sx = x - t * c.dx, sy = y - t * c.dy;
                            // Canvas pixels outside the mask still look back into it, so a
                            // position off the mask is skipped and the walk goes on. Stopping
                            // there would lose sources further back.
                            if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                            best = std::max<int64_t>(best, m.at(sx, sy) * gain - t * fade);
                        }
                        // Adding 32768 before the shift rounds to the nearest level. Mismatches
                        // are counted so that a broken case gives one message and not thousands.
                        wrong += r.At(x, y) != int32_t(std::min<int64_t>(255, (best + 32768) >> 16));
                    }
                EXPECT_EQ(wrong, 0) << "angle " << c.angle << " length " << length << " opacity " << opacity
                                    << " end " << end;
                // Nothing of the source is cut off and the canvas is the reach.
                EXPECT_LE(r.pos.nLeft, 0);
                EXPECT_LE(r.pos.nTop, 0);
                EXPECT_GE(r.pos.nLeft + r.pos.nWidth, w);
                EXPECT_GE(r.pos.nTop + r.pos.nHeight, h);
            }
    buf32Free(src);
}

// Casts a line from a single full pixel and checks its geometry from the angle alone, without
// using the library's own steps or slope. The angles 44 and 46 sit on either side of the diagonal,
// where the longer axis of the line changes.
TEST_F(LongShadow, OnePixelCastsOneLineOfTheStatedLengthAndAngle) {
    HKOBUF dot = MakeMask(1, 1, [](int32_t, int32_t) { return uint8_t(255); });
    for (int32_t angle : {0, 10, 30, 44, 46, 60, 100, 135, 170, 200, 255, 300, 350}) {
        const int32_t length = 40;
        const Result r = Run(dot, Long(angle, length, 100, 20));
        const double kPi = 3.14159265358979323846;
        // The unit vector of the shadow's direction, with y growing downwards: angle 90 gives (0,
        // 1), straight down.
        const double ux = -std::cos(angle * kPi / 180), uy = std::sin(angle * kPi / 180);
        // Every lit pixel lies within a pixel of the ray, no further than the
        // length, and the further it is the darker, down to a fifth at the end.
        int32_t lit = 0, farthestStep = 0, last = 256;
        double farthest = 0;
        std::vector<std::pair<double, int32_t>> line;
        for (int32_t y = r.pos.nTop; y < r.pos.nTop + r.pos.nHeight; ++y)
            for (int32_t x = r.pos.nLeft; x < r.pos.nLeft + r.pos.nWidth; ++x) {
                const int32_t v = r.At(x, y);
                if (!v) continue;
                ++lit;
                // The dot product gives the distance along the ray and the cross product the
                // distance from it. The source pixel is at the origin, so x and y need no offset.
                const double along = x * ux + y * uy, across = std::fabs(x * uy - y * ux);
                EXPECT_LE(across, 1.0) << angle;
                EXPECT_GE(along, -1e-9) << angle;
                EXPECT_LE(along, length + 1.0) << angle;
                line.push_back({along, v});
                // The step count is the larger of the two coordinates, because the line moves one
                // pixel along its longer axis a step and at most one along the other.
                if (along > farthest) farthest = along, farthestStep = std::max(std::abs(x), std::abs(y));
            }
        // Sorting by distance lets the loop below check the fade in order, whatever direction the
        // rows were scanned in.
        std::sort(line.begin(), line.end());
        for (const auto& [along, v] : line) {
            // The comparison can be strict: the fade takes 204 levels over at most 40 steps, so at
            // least 5.1 a step, which rounding cannot hide. The start value 256 lets the first
            // pixel pass at 255.
            EXPECT_LT(v, last) << angle << " at " << along;
            last = v;
        }
        // The last pixel has the end opacity, 20 percent of 255 = 51, give or take one level for
        // the truncated fade.
        EXPECT_NEAR(last, 51, 1) << angle;
        // Steps are counted on the longer axis. At angle 30 the length 40 gives 40 * 0.866 = 34.6,
        // so 35 steps and 36 lit pixels with the source itself.
        const int32_t steps = int32_t(std::lround(length * std::max(std::fabs(ux), std::fabs(uy))));
        EXPECT_EQ(lit, steps + 1) << angle << ": one pixel a step, none missing";
        EXPECT_EQ(farthestStep, steps) << angle;
        EXPECT_NEAR(farthest, length, 1.5) << angle;
        EXPECT_EQ(r.At(0, 0), 255);
    }
    buf32Free(dot);
}

// Replacing an angle by 180 minus the angle negates its cosine and keeps its sine, so the shadow
// of the mirrored mask must be the mirror image, byte for byte. For 233 and 300 the mirrored
// angles are -53 and -120, so this also needs negative angles to be accepted.
TEST_F(LongShadow, MirroredAngleMirrorsTheShadow) {
    const int32_t w = 31, h = 17;
    // The six empty columns on the left and the levels that rise with x make the mask clearly
    // lopsided, so a missing mirror cannot go unnoticed.
    auto f = [](int32_t x, int32_t y) { return uint8_t((x * 7 + y * 13) % 11 < 4 && x > 5 ? 200 + x : 0); };
    HKOBUF a = MakeMask(w, h, f);
    HKOBUF b = MakeMask(w, h, [&](int32_t x, int32_t y) { return f(w - 1 - x, y); });
    for (int32_t angle : {20, 75, 120, 161, 233, 300}) {
        const Result ra = Run(a, Long(angle, 27, 90, 10));
        const Result rb = Run(b, Long(180 - angle, 27, 90, 10));
        // These must be ASSERTs: the pixel loop below reads both images using the size of the
        // first.
        ASSERT_EQ(ra.pos.nWidth, rb.pos.nWidth) << angle;
        ASSERT_EQ(ra.pos.nHeight, rb.pos.nHeight) << angle;
        EXPECT_EQ(ra.pos.nTop, rb.pos.nTop) << angle;
        // Mirroring in a frame w wide swaps the two edges: a canvas from 0 to 50 in a 31 wide
        // frame becomes one that starts at 31 - 50 = -19.
        EXPECT_EQ(ra.pos.nLeft, w - (rb.pos.nLeft + rb.pos.nWidth)) << angle;
        int32_t wrong = 0;
        for (int32_t y = 0; y < ra.im.h; ++y)
            for (int32_t x = 0; x < ra.im.w; ++x) wrong += ra.im.at(x, y) != rb.im.at(ra.im.w - 1 - x, y);
        EXPECT_EQ(wrong, 0) << angle;
    }
    buf32Free(a);
    buf32Free(b);
}

// Every vector level on one thread and the widest on several.
const std::pair<ko::SimdLevel, int32_t> kLevelsAndThreads[] = {
    {ko::SimdLevel::kPortable, 1}, {ko::SimdLevel::kSse2, 1}, {ko::SimdLevel::kAvx2, 1},
    {ko::SimdLevel::kAvx2, 2},     {ko::SimdLevel::kAvx2, 3}, {ko::SimdLevel::kSse2, 8}};

// Compares the library call with PlainLongShadow for each combination of size, angle, length and
// fade, once per vector level and thread count. The plain result is computed once per look,
// outside the loop over levels, as it depends on neither.
TEST_F(LongShadow, BandedSweepGivesThePlainLineWalksBytesAtEveryThreadCount) {
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {1, 40}, {40, 1}, {3, 57}, {37, 29}, {160, 140}};
    const int32_t angles[] = {0, 10, 30, 44, 45, 46, 60, 90, 100, 135, 170, 200, 225, 255, 300, 315, 350};
    std::mt19937 rng(29);
    for (const Size& z : sizes) {
        HKOBUF src = MakeMask(z.w, z.h, [&](int32_t x, int32_t y) {
            const uint32_t r = rng() % 8;
            // Three in eight pixels are empty, two are full and the rest vary, so the sweep meets
            // gaps, ties between equal levels and ordinary values.
            return uint8_t(r < 3 ? 0 : r < 5 ? 255 : (x * 31 + y * 17 + int32_t(rng() % 64)) % 256);
        });
        const Image m = FromBuffer(src);
        for (int32_t angle : angles)
            for (int32_t length : {0, 1, 2, 7, 33, 150})
                for (auto [opacity, end] : {std::pair{100, 100}, {80, 0}, {90, 35}}) {
                    const LONGSHADOW s = Long(angle, length, opacity, end);
                    ko::LongShadowSteps steps;
                    ko::LongShadowFrame frame;
                    ASSERT_TRUE(ko::ResolveLongShadow(s, &steps));
                    // The frame is derived from the resolved steps, so ResolveLongShadow has to
                    // come first.
                    ASSERT_TRUE(ko::LongShadowFrameOf(steps, z.w, z.h, &frame));
                    const std::vector<uint8_t> plain =
                        kolooks::PlainLongShadow(m.px.data(), z.w, z.h, steps, frame);
                    for (auto [level, threads] : kLevelsAndThreads) {
                        // Both settings are scoped objects and need names: an unnamed temporary
                        // would be gone before Run is called.
                        const kotest::SimdCap cap(level);
                        const kotest::ThreadCount count(threads);
                        const Result r = Run(src, s);
                        // Equal sizes keep the search below from reading past the end of the
                        // result.
                        ASSERT_EQ(r.im.px.size(), plain.size());
                        // Index of the first byte that differs. It equals the size when all agree,
                        // and otherwise its remainder and quotient by the width give the x and y
                        // in the message.
                        size_t first = 0;
                        while (first < plain.size() && r.im.px[first] == plain[first]) ++first;
                        EXPECT_EQ(first, plain.size())
                            << z.w << "x" << z.h << " angle " << angle << " length " << length << " opacity "
                            << opacity << "/" << end << " " << kotest::SimdName(level) << " threads "
                            << threads << ": first differs at " << first % size_t(r.im.w) << ","
                            << first / size_t(r.im.w);
                    }
                }
        buf32Free(src);
    }
}

LONGSHADOWBLUR Blurred(const LONGSHADOW& s, int32_t blur) {
    // The outer record has a cbSize of its own beside the one inside the sharp record, and both
    // are checked by the call.
    return LONGSHADOWBLUR{static_cast<int32_t>(sizeof(LONGSHADOWBLUR)), s, blur};
}

// The counterpart of the fixture's Run for the blurred call, with the same handling of a failure
// and of the output buffer.
Result RunBlurred(HKOBUF src, const LONGSHADOWBLUR& s) {
    Result r;
    HKOBUF out = 0;
    EXPECT_TRUE(koLongShadowBlurred(src, &s, &out, &r.pos, nullptr));
    if (out) {
        r.im = FromBuffer(out);
        EXPECT_EQ(r.im.w, r.pos.nWidth);
        buf32Free(out);
    }
    return r;
}

// The box along the digital lines, walked pixel by pixel from the sharp
// shadow: a position of the source's frame goes to the canonical frame (the
// shadow falling towards larger major x, at most one row down a step),
// where the line through it visits (x + k, y + R(x + k) - R(x)).
struct LineWalk {
    ko::LongShadowSteps s;
    // Size of the mask, not of the canvas, in the canonical frame: width and height trade places
    // when the steps are transposed. The flips turn about this size, so it must be set before
    // either conversion is used.
    int32_t cw, ch;
    // The major axis is y once transposed, so the flip that applies to it is then flipY.
    bool flipMajor() const { return s.transpose ? s.flipY : s.flipX; }
    bool flipMinor() const { return s.transpose ? s.flipX : s.flipY; }
    // Rows the line has moved down at column x, with the slope in 16.16 and rounded to nearest. At
    // slope 32768 columns 0, 1, 2 and 3 give 0, 1, 1 and 2. The 64-bit product avoids overflow,
    // and the shift rounds downwards for the negative x that occur beside the mask.
    static int32_t R(int32_t x, int32_t slope) { return int32_t((int64_t{x} * slope + 32768) >> 16); }
    // Swaps the axes first and flips second. ToReal undoes this in the opposite order, and the two
    // must stay exact inverses. Positions outside the mask are valid and come out negative or
    // beyond the size.
    void ToCanonical(int32_t px, int32_t py, int32_t* X, int32_t* Y) const {
        const int32_t M = s.transpose ? py : px, m = s.transpose ? px : py;
        *X = flipMajor() ? cw - 1 - M : M;
        *Y = flipMinor() ? ch - 1 - m : m;
    }
    void ToReal(int32_t X, int32_t Y, int32_t* px, int32_t* py) const {
        const int32_t M = flipMajor() ? cw - 1 - X : X, m = flipMinor() ? ch - 1 - Y : Y;
        *px = s.transpose ? m : M;
        *py = s.transpose ? M : m;
    }
    // Averages 2 * blur + 1 positions of the sharp shadow centred on the pixel. Positions off the
    // canvas add 0 but still count in the divisor, which makes the shadow's ends soft.
    int32_t Blurred(const Result& sharp, int32_t px, int32_t py) const {
        int32_t X, Y;
        ToCanonical(px, py, &X, &Y);
        int32_t sum = 0;
        for (int32_t k = -s.blur; k <= s.blur; ++k) {
            int32_t qx, qy;
            // The row offset is the difference of two rounded values, which keeps the walk on the
            // digital line through (X, Y). R(k) alone would leave it: at slope 32768 from column 1
            // to column 2 the difference is 0, while R(1) is 1.
            ToReal(X + k, Y + R(X + k, s.slope) - R(X, s.slope), &qx, &qy);
            sum += sharp.At(qx, qy);
        }
        const int32_t n = 2 * s.blur + 1;
        // Adding n / 2 rounds to nearest. As n is odd, there are no ties.
        return (sum + n / 2) / n;
    }
};

// A blur of 0 must add no margin and change no level, so placement and bytes are compared
// directly, including at length 0 where the shadow has no steps.
TEST_F(LongShadow, BlurZeroGivesTheSharpShadowsBytesAndPlacement) {
    std::mt19937 rng(3);
    HKOBUF src =
        MakeMask(23, 17, [&](int32_t x, int32_t y) { return uint8_t(x > 4 && y < 12 ? rng() % 256 : 0); });
    for (int32_t angle : {0, 30, 45, 90, 135, 200, 300})
        for (int32_t length : {0, 1, 19}) {
            const LONGSHADOW s = Long(angle, length, 90, 20);
            const Result sharp = Run(src, s), blurred = RunBlurred(src, Blurred(s, 0));
            EXPECT_TRUE(sharp.pos.nLeft == blurred.pos.nLeft && sharp.pos.nTop == blurred.pos.nTop &&
                        sharp.pos.nWidth == blurred.pos.nWidth && sharp.pos.nHeight == blurred.pos.nHeight)
                << angle << " " << length;
            EXPECT_EQ(sharp.im.px, blurred.im.px) << angle << " " << length;
        }
    buf32Free(src);
}

TEST_F(LongShadow, OnePixelsBlurredLineIsTheLineConvolvedWithTheBox) {
    // A 255 line of steps + 1 positions, the box 2 * 3 + 1 wide: position t
    // of the line averages the overlap of [t - 3, t + 3] with [0, steps].
    HKOBUF dot = MakeMask(1, 1, [](int32_t, int32_t) { return uint8_t(255); });
    struct Case {
        // The steps are written out: length 12 stays 12 along an axis and becomes 12 * 0.7071 =
        // 8.5, truly 8.49, so 8 on a diagonal.
        int32_t angle, dx, dy, steps;
    } cases[] = {{0, -1, 0, 12}, {90, 0, 1, 12}, {135, 1, 1, 8}, {315, -1, -1, 8}};
    for (const Case& c : cases) {
        // The default opacities leave the line flat at 255, so changes in level come from the box
        // alone.
        const Result r = RunBlurred(dot, Blurred(Long(c.angle, 12), 3));
        EXPECT_EQ(r.pos.nWidth * r.pos.nHeight > 0, true);
        int32_t lit = 0;
        for (int32_t y = r.pos.nTop; y < r.pos.nTop + r.pos.nHeight; ++y)
            for (int32_t x = r.pos.nLeft; x < r.pos.nLeft + r.pos.nWidth; ++x) lit += r.At(x, y) != 0;
        // The box reaches 3 positions past each end, also on the side of the source away from the
        // shadow, hence the 6.
        EXPECT_EQ(lit, c.steps + 1 + 6) << c.angle << ": the line and the box's reach, nothing else";
        for (int32_t t = -3; t <= c.steps + 3; ++t) {
            // Number of line positions inside the box. At t = -3 it is 0 - 0 + 1 = 1, and at t = 4
            // with 8 steps it is 7 - 1 + 1 = 7, the whole box.
            const int32_t overlap = std::min(t + 3, c.steps) - std::max(t - 3, 0) + 1;
            EXPECT_EQ(r.At(t * c.dx, t * c.dy), (overlap * 255 + 3) / 7) << c.angle << " at " << t;
        }
        // The ends and the middle, worked by hand: 258 / 7, 1023 / 7, 255.
        EXPECT_EQ(r.At(-3 * c.dx, -3 * c.dy), 36) << c.angle;
        EXPECT_EQ(r.At(0, 0), 146) << c.angle;
        EXPECT_EQ(r.At(4 * c.dx, 4 * c.dy), 255) << c.angle;
        EXPECT_EQ(r.At((c.steps + 3) * c.dx, (c.steps + 3) * c.dy), 36) << c.angle;
    }
    buf32Free(dot);
}

// Checks the blurred call against LineWalk, which averages the sharp shadow's own rounded bytes.
// The sharp shadow is made once per look and serves as the source for all levels and thread
// counts.
TEST_F(LongShadow, BlurredIsTheBoxAlongTheLinesAtEveryLevelAndThreadCount) {
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {1, 30}, {30, 1}, {37, 29}, {150, 130}};
    std::mt19937 rng(31);
    for (const Size& z : sizes) {
        HKOBUF src = MakeMask(z.w, z.h, [&](int32_t x, int32_t y) {
            const uint32_t r = rng() % 8;
            return uint8_t(r < 3 ? 0 : r < 5 ? 255 : (x * 31 + y * 17) % 256);
        });
        for (int32_t angle : {0, 20, 44, 45, 46, 90, 120, 180, 225, 260, 333})
            for (auto [length, blur] : {std::pair{0, 1}, {9, 2}, {30, 7}, {5, 40}}) {
                const LONGSHADOW sharpRecord = Long(angle, length, 90, 30);
                const LONGSHADOWBLUR s = Blurred(sharpRecord, blur);
                LineWalk walk{{}, 0, 0};
                ASSERT_TRUE(ko::ResolveLongShadowBlurred(s, &walk.s));
                // Set after resolving, because the transpose flag is known only then.
                walk.cw = walk.s.transpose ? z.h : z.w;
                walk.ch = walk.s.transpose ? z.w : z.h;
                const Result sharp = Run(src, sharpRecord);
                for (auto [level, threads] : kLevelsAndThreads) {
                    const kotest::SimdCap cap(level);
                    const kotest::ThreadCount count(threads);
                    const Result r = RunBlurred(src, s);
                    // Every pixel of the canvas and a margin round it: nothing
                    // the box reaches lies outside.
                    int32_t wrong = 0;
                    // Outside the canvas At gives 0, so in this margin the expected value must be
                    // 0 too. A canvas cut too small would show up here as a mismatch.
                    for (int32_t y = r.pos.nTop - 2; y < r.pos.nTop + r.pos.nHeight + 2; ++y)
                        for (int32_t x = r.pos.nLeft - 2; x < r.pos.nLeft + r.pos.nWidth + 2; ++x)
                            wrong += r.At(x, y) != walk.Blurred(sharp, x, y);
                    EXPECT_EQ(wrong, 0)
                        << z.w << "x" << z.h << " angle " << angle << " length " << length << " blur " << blur
                        << " " << kotest::SimdName(level) << " threads " << threads;
                }
            }
        buf32Free(src);
    }
}

// The same mirror rule as for the sharp shadow. The box is centred on its pixel, so mirroring must
// not shift the blurred result either.
TEST_F(LongShadow, BlurredMirroredAngleMirrorsTheShadow) {
    const int32_t w = 29, h = 13;
    auto f = [](int32_t x, int32_t y) { return uint8_t((x * 5 + y * 11) % 9 < 4 && x > 3 ? 180 + x : 0); };
    HKOBUF a = MakeMask(w, h, f);
    HKOBUF b = MakeMask(w, h, [&](int32_t x, int32_t y) { return f(w - 1 - x, y); });
    for (int32_t angle : {15, 80, 135, 200, 290}) {
        const Result ra = RunBlurred(a, Blurred(Long(angle, 21, 90, 10), 5));
        // Angles 200 and 290 become -20 and -110 here, so negative angles pass through the blurred
        // call as well.
        const Result rb = RunBlurred(b, Blurred(Long(180 - angle, 21, 90, 10), 5));
        ASSERT_EQ(ra.pos.nWidth, rb.pos.nWidth) << angle;
        ASSERT_EQ(ra.pos.nHeight, rb.pos.nHeight) << angle;
        EXPECT_EQ(ra.pos.nTop, rb.pos.nTop) << angle;
        EXPECT_EQ(ra.pos.nLeft, w - (rb.pos.nLeft + rb.pos.nWidth)) << angle;
        int32_t wrong = 0;
        for (int32_t y = 0; y < ra.im.h; ++y)
            for (int32_t x = 0; x < ra.im.w; ++x) wrong += ra.im.at(x, y) != rb.im.at(ra.im.w - 1 - x, y);
        EXPECT_EQ(wrong, 0) << angle;
    }
    buf32Free(a);
    buf32Free(b);
}

TEST_F(LongShadow, BlurredRefusesRecordsOutOfBounds) {
    HKOBUF src = MakeMask(4, 4, [](int32_t, int32_t) { return uint8_t(255); });
    HKOBUF out = 0;
    SHADOWPOS pos{};
    LONGSHADOWBLUR small = Blurred(Long(0, 3), 1);
    small.cbSize = static_cast<int32_t>(sizeof(LONGSHADOWBLUR)) - 4;
    LONGSHADOWBLUR inner = Blurred(Long(0, 3), 1);
    // The outer size is right here, so the refusal has to come from the check of the nested
    // record.
    inner.shadow.cbSize = 0;
    // The last three records have a negative blur, a blur one above the limit, and an end opacity
    // of 60 above the starting 50.
    for (const LONGSHADOWBLUR& s : {small, inner, Blurred(Long(0, 3), -1),
                                    Blurred(Long(0, 3), KL_MAX_BLUR + 1), Blurred(Long(0, 3, 50, 60), 2)}) {
        // Cleared before each call so that the comparison below sees the one report of this
        // record.
        c32ClearDLLErrInfo();
        EXPECT_FALSE(koLongShadowBlurred(src, &s, &out, &pos, nullptr));
        EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{kotest::Err(ERR_PARAM, 2001, 39)});
    }
    // Exactly at the limit, so it must be accepted. The refusals that follow are then due to the
    // missing argument, and the same record succeeds further down.
    const LONGSHADOWBLUR fine = Blurred(Long(0, 3), KL_MAX_BLUR);
    EXPECT_FALSE(koLongShadowBlurred(0, &fine, &out, &pos, nullptr));
    EXPECT_FALSE(koLongShadowBlurred(src, nullptr, &out, &pos, nullptr));
    EXPECT_FALSE(koLongShadowBlurred(src, &fine, nullptr, &pos, nullptr));
    EXPECT_FALSE(koLongShadowBlurred(src, &fine, &out, nullptr, nullptr));
    EXPECT_EQ(out, HKOBUF(0));
    // The widest box on a small mask: the line and the box's reach.
    const Result r = RunBlurred(src, fine);
    // Four pixels of mask, three of length and the box's reach on both sides. At angle 0 nothing
    // spreads vertically, so the height stays 4.
    EXPECT_EQ(r.pos.nWidth, 4 + 3 + 2 * KL_MAX_BLUR);
    EXPECT_EQ(r.pos.nHeight, 4);
    EXPECT_EQ(r.At(0, 0), (4 * 255 + KL_MAX_BLUR) / (2 * KL_MAX_BLUR + 1));
    buf32Free(src);
}

TEST_F(LongShadow, RefusesRecordsOutOfBounds) {
    HKOBUF src = MakeMask(4, 4, [](int32_t, int32_t) { return uint8_t(255); });
    HKOBUF rgb = 0;
    // A 24-bit buffer of the same size as the mask, to show that the pixel format is checked and
    // not just the handle.
    ASSERT_TRUE(buf32Alloc(&rgb, 24, 4, 4, 0, nullptr));
    HKOBUF out = 0;
    SHADOWPOS pos{};
    LONGSHADOW small = Long(0, 3);
    small.cbSize = static_cast<int32_t>(sizeof(LONGSHADOW)) - 4;
    LONGSHADOW flags = Long(0, 3);
    flags.nFlags = 1;
    // The limits are each missed by one where possible. The final record has opacity and end both
    // at -1, so the rule that end may not exceed opacity holds and the range check has to catch
    // it.
    for (const LONGSHADOW& s : {small, flags, Long(0, -1), Long(0, KL_MAX_LENGTH + 1), Long(0, 3, 101, 0),
                                Long(0, 3, 50, 60), Long(0, 3, -1, -1)}) {
        c32ClearDLLErrInfo();
        EXPECT_FALSE(koLongShadow(src, &s, &out, &pos, nullptr));
        EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{kotest::Err(ERR_PARAM, 2001, 39)});
    }
    const LONGSHADOW fine = Long(0, 3);
    // The wrong buffer format must give the same single report as a bad record. For the missing
    // arguments below only the refusal itself is checked.
    c32ClearDLLErrInfo();
    EXPECT_FALSE(koLongShadow(rgb, &fine, &out, &pos, nullptr));
    EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{kotest::Err(ERR_PARAM, 2001, 39)});
    EXPECT_FALSE(koLongShadow(0, &fine, &out, &pos, nullptr));
    EXPECT_FALSE(koLongShadow(src, nullptr, &out, &pos, nullptr));
    EXPECT_FALSE(koLongShadow(src, &fine, nullptr, &pos, nullptr));
    EXPECT_FALSE(koLongShadow(src, &fine, &out, nullptr, nullptr));
    // None of the refused calls may have handed out a buffer, as nobody would free it.
    EXPECT_EQ(out, HKOBUF(0));
    buf32Free(src);
    buf32Free(rgb);
}

}  // namespace
