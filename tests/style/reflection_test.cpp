// The reflection against what it means: without blur it is the object's
// flip about its contact line with the stated fade; with blur a one-colour
// object keeps its colour at every soft edge (the blur is premultiplied),
// and the edge widens with the distance.
#include <cmath>
#include <random>

#include "koshadow_looks.h"
#include "looks_reference.h"
#include "simd_cap.h"
#include "style_support.h"
#include "thread_count.h"

namespace {

using kotest::KoTest;

// Opacity is a percentage, length and blur are in pixels. The closing 0 leaves the flags clear,
// since a record with flags set is refused.
REFLECTION Reflect(int32_t opacity, int32_t length, int32_t blur) {
    return REFLECTION{static_cast<int32_t>(sizeof(REFLECTION)), opacity, length, blur, 0};
}

// A w x h BGRA object; f gives each pixel's blue, green, red and alpha.
template <typename F>
HKOBUF Object(int32_t w, int32_t h, F f) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The callback runs exactly once per pixel in row order, which callers that draw
            // random numbers inside it depend on for repeatable objects.
            const std::array<uint8_t, 4> p = f(x, y);
            std::copy(p.begin(), p.end(), px.begin() + (size_t(y) * size_t(w) + size_t(x)) * 4);
        }
    return kotest::MakeBuffer(w, h, px, 32);
}

class Reflection : public KoTest {
  protected:
    // Returns the pixels and passes the placement out through pos. A failed call records the
    // failure and gives an empty vector, so callers that index the result should compare sizes
    // first.
    std::vector<uint8_t> Run(HKOBUF obj, const REFLECTION& r, SHADOWPOS* pos) {
        HKOBUF out = 0;
        EXPECT_TRUE(koReflection(obj, &r, &out, pos, nullptr));
        std::vector<uint8_t> px = out ? kotest::Pixels(out) : std::vector<uint8_t>{};
        if (out) buf32Free(out);
        return px;
    }
};

// Recomputes the reflection in floating point from the flipped object rows, independently of the
// fixed-point reference.
TEST_F(Reflection, WithoutBlurIsTheFlipWithTheFade) {
    // Content in rows 2..11 of 16; the rows below stay empty.
    const int32_t w = 13, h = 16, bottom = 11;
    HKOBUF obj = Object(w, h, [&](int32_t x, int32_t y) {
        const bool in = y >= 2 && y <= bottom && x >= 1 && x < 12;
        // The colours are set under transparent pixels too, and differ from pixel to pixel, so a
        // wrong row or column shows up. Alpha inside runs from 57 to 227.
        return std::array<uint8_t, 4>{uint8_t(x * 19), uint8_t(y * 13), uint8_t(x * y),
                                      uint8_t(in ? 40 + x * 17 : 0)};
    });
    const std::vector<uint8_t> object = kotest::Pixels(obj);
    // The length of 30 is more than the 12 rows from the contact line up to the top, so there the
    // canvas height is limited by the object and not by the length.
    for (auto [opacity, length] : {std::pair{100, 10}, {60, 4}, {35, 30}}) {
        SHADOWPOS pos{};
        const std::vector<uint8_t> px = Run(obj, Reflect(opacity, length, 0), &pos);
        EXPECT_EQ(pos.nLeft, 0);
        // The canvas starts directly below the last row with content, not below the object's
        // bounding height of 16.
        EXPECT_EQ(pos.nTop, bottom + 1);
        EXPECT_EQ(pos.nWidth, w);
        EXPECT_EQ(pos.nHeight, std::min(length, bottom + 1));
        for (int32_t d = 0; d < pos.nHeight; ++d)
            for (int32_t x = 0; x < w; ++x) {
                // Row d of the reflection shows the row d above the contact line.
                const uint8_t* o = &object[(size_t(bottom - d) * w + x) * 4];
                const uint8_t* p = &px[(size_t(d) * w + x) * 4];
                // The fade is linear and would reach 0 at d = length. Opacity 60, length 4 and d =
                // 1 leave 0.6 * 0.75 = 45 percent of the object's alpha.
                const double want = o[3] * opacity / 100.0 * (length - d) / length;
                // Half a level for rounding, plus a little for the truncated fixed-point fade.
                EXPECT_NEAR(p[3], want, 0.51) << d << "," << x;
                // Where alpha is 0 the colour carries no meaning and need not match the object.
                if (p[3]) {
                    for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k], o[k]) << d << "," << x;
                }
            }
    }
    buf32Free(obj);
}

TEST_F(Reflection, BlurKeepsTheColourOfSoftEdgesAndWidensWithTheDistance) {
    // An orange disc with a soft rim, standing on the bottom row.
    const int32_t side = 41;
    HKOBUF obj = Object(side, side, [&](int32_t x, int32_t y) {
        const double r = std::hypot(x - 20.0, y - 20.0);
        // Alpha falls linearly from full at radius 17.5 to nothing at 20.5, which gives a rim
        // three pixels wide.
        const double a = std::clamp((20.5 - r) / 3.0, 0.0, 1.0);
        return std::array<uint8_t, 4>{30, 140, 250, uint8_t(std::lround(a * 255))};
    });
    SHADOWPOS pos{};
    const std::vector<uint8_t> px = Run(obj, Reflect(80, 40, 12), &pos);
    // The canvas is widened by the whole blur of 12 on both sides, the largest radius the box
    // could reach.
    EXPECT_EQ(pos.nLeft, -12);
    EXPECT_EQ(pos.nWidth, side + 24);
    int32_t off = 0;
    // The colour must match exactly and not nearly: a weighted mean of one single colour is that
    // colour, whatever the weights.
    for (size_t i = 0; i < px.size(); i += 4)
        if (px[i + 3]) off += px[i] != 30 || px[i + 1] != 140 || px[i + 2] != 250;
    EXPECT_EQ(off, 0) << "pixels whose colour is not the object's";
    // The width of the edge (alpha strictly between 0 and the row's peak)
    // grows from the contact line down.
    auto edge = [&](int32_t d) {
        int32_t peak = 0, soft = 0;
        for (int32_t x = 0; x < pos.nWidth; ++x)
            peak = std::max<int32_t>(peak, px[(size_t(d) * pos.nWidth + x) * 4 + 3]);
        for (int32_t x = 0; x < pos.nWidth; ++x) {
            const int32_t a = px[(size_t(d) * pos.nWidth + x) * 4 + 3];
            soft += a > 0 && a < peak;
        }
        return soft;
    };
    // With blur 12 and length 40 the box radius at these rows is 3, 7 and 10, so the soft edge
    // must grow from one to the next.
    EXPECT_LT(edge(12), edge(24));
    EXPECT_LT(edge(24), edge(36));
    buf32Free(obj);
}

// Every vector level on one thread and the widest on several.
const std::pair<ko::SimdLevel, int32_t> kLevelsAndThreads[] = {
    {ko::SimdLevel::kPortable, 1}, {ko::SimdLevel::kSse2, 1}, {ko::SimdLevel::kAvx2, 1},
    {ko::SimdLevel::kAvx2, 2},     {ko::SimdLevel::kAvx2, 3}, {ko::SimdLevel::kSse2, 8}};

// Compares the library call with PlainReflection byte for byte, for each size and look at the
// listed vector levels and thread counts. The plain result is made once per look.
TEST_F(Reflection, BandedRunningSumsGiveTheSummedAreaTablesBytesAtEveryThreadCount) {
    // Content ends above the bottom rows and starts below the top ones, so
    // boxes are cut by the object's rows as well as its columns.
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {1, 40}, {40, 1}, {3, 57}, {37, 29}, {150, 330}};
    // Among the looks are a single row, a length beyond the tallest object, and a blur of 120 that
    // is wider than the small objects, so that boxes are clamped on several sides at once.
    struct Look {
        int32_t opacity, length, blur;
    } looks[] = {{100, 1, 0},  {80, 7, 0},     {60, 40, 1},    {100, 25, 3}, {70, 300, 3},
                 {90, 10, 40}, {100, 60, 120}, {50, 400, 120}, {35, 200, 11}};
    std::mt19937 rng(41);
    for (const Size& z : sizes) {
        const int32_t top = z.h / 5, bottom = z.h - 1 - z.h / 7;
        HKOBUF obj = Object(z.w, z.h, [&](int32_t x, int32_t y) {
            const uint32_t r = rng();
            // Column 0 stays filled in all content rows, and alpha inside is at least 1. Even an
            // object one pixel wide therefore has its contact line at bottom.
            const bool in = y >= top && y <= bottom && (r % 5 != 0 || x == 0);
            return std::array<uint8_t, 4>{uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(x * 9 + y),
                                          uint8_t(!in          ? 0
                                                  : r % 3 == 0 ? 255
                                                               : 1 + (r >> 24) % 255)};
        });
        const std::vector<uint8_t> object = kotest::Pixels(obj);
        for (const Look& l : looks) {
            const REFLECTION r = Reflect(l.opacity, l.length, l.blur);
            ko::ReflectionFrame frame;
            // The frame needs the object's pixels as well as the record, because the contact row
            // follows from the content.
            ASSERT_TRUE(ko::ReflectionFrameOf(r, object.data(), z.w, z.h, &frame));
            const std::vector<uint8_t> plain = kolooks::PlainReflection(object.data(), z.w, r, frame);
            for (auto [level, threads] : kLevelsAndThreads) {
                const kotest::SimdCap cap(level);
                const kotest::ThreadCount count(threads);
                SHADOWPOS pos{};
                const std::vector<uint8_t> px = Run(obj, r, &pos);
                // Must hold before the search below, which indexes both vectors with one counter.
                ASSERT_EQ(px.size(), plain.size());
                // A byte index. Dividing by 4 gives the pixel, from which the message derives x
                // and y.
                size_t first = 0;
                while (first < plain.size() && px[first] == plain[first]) ++first;
                EXPECT_EQ(first, plain.size())
                    << z.w << "x" << z.h << " opacity " << l.opacity << " length " << l.length << " blur "
                    << l.blur << " " << kotest::SimdName(level) << " threads " << threads
                    << ": first differs at pixel " << first / 4 % size_t(pos.nWidth) << ","
                    << first / 4 / size_t(pos.nWidth);
            }
        }
        buf32Free(obj);
    }
}

TEST_F(Reflection, RefusesRecordsOutOfBoundsAndEmptyObjectsGiveNothing) {
    HKOBUF obj = Object(3, 3, [](int32_t, int32_t) { return std::array<uint8_t, 4>{0, 0, 0, 0}; });
    SHADOWPOS pos{};
    // A fully transparent object is not an error: the call succeeds and gives a canvas one row
    // high with all bytes 0.
    const std::vector<uint8_t> px = Run(obj, Reflect(100, 5, 3), &pos);
    EXPECT_EQ(px, std::vector<uint8_t>(px.size(), 0));
    EXPECT_EQ(pos.nHeight, 1);
    // One byte a pixel, so it has no alpha channel to reflect and must be refused even with a
    // valid record.
    HKOBUF grey = kotest::MakeBuffer(3, 3, std::vector<uint8_t>(9, 255));
    HKOBUF out = 0;
    REFLECTION small = Reflect(50, 5, 0);
    small.cbSize -= 4;
    REFLECTION flags = Reflect(50, 5, 0);
    flags.nFlags = 2;
    // Besides the wrong size and the set flag, the records have opacity on both sides of 0 to 100,
    // a length of 0, and length and blur one above their limits.
    for (const REFLECTION& r :
         {small, flags, Reflect(101, 5, 0), Reflect(-1, 5, 0), Reflect(50, 0, 0),
          Reflect(50, KL_MAX_LENGTH + 1, 0), Reflect(50, 5, KL_MAX_REFLECTION_BLUR + 1)}) {
        // Cleared for each record so that exactly one report is compared.
        c32ClearDLLErrInfo();
        EXPECT_FALSE(koReflection(obj, &r, &out, &pos, nullptr));
        EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{kotest::Err(ERR_PARAM, 2001, 41)});
    }
    const REFLECTION fine = Reflect(50, 5, 0);
    c32ClearDLLErrInfo();
    EXPECT_FALSE(koReflection(grey, &fine, &out, &pos, nullptr));
    EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{kotest::Err(ERR_PARAM, 2001, 41)});
    EXPECT_FALSE(koReflection(0, &fine, &out, &pos, nullptr));
    EXPECT_FALSE(koReflection(obj, nullptr, &out, &pos, nullptr));
    // Holds over all refused calls above, as out is shared by them and never reset.
    EXPECT_EQ(out, HKOBUF(0));
    buf32Free(obj);
    buf32Free(grey);
}

}  // namespace
