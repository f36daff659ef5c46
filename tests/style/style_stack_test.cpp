// koStyleStack: a list of shadows on one canvas, against laying the single
// shadows (koStyleShadow) over each other one at a time; the canvas holds
// every shadow whole; the object lies between outer and inner shadows.
#include <algorithm>
#include <array>
#include <cmath>

#include "style_support.h"

namespace {

using kostyle::Style;
using kotest::Err;

// Adds nothing to KoTest, whose TearDown compares live buffers and held locks with the start of
// the test, so the tests must free the buffers they make.
class StyleStackTest : public kotest::KoTest {};

using Rgba = std::array<double, 4>;  // premultiplied blue, green, red, alpha in 0..1

// Lays a colour of coverage a (0..1) over a premultiplied pixel.
void Over(Rgba& p, const double bgr[3], double a) {
    // The colour comes in straight and is multiplied by its coverage here, while the pixel is
    // already premultiplied: white at 0.5 over opaque black gives 0.5 in each colour and an alpha
    // of 1.
    for (int c = 0; c < 3; ++c) p[size_t(c)] = bgr[c] * a + p[size_t(c)] * (1 - a);
    p[3] = a + p[3] * (1 - a);
}

TEST_F(StyleStackTest, TheListMatchesItsShadowsLaidOneAtATime) {
    HKOBUF mask = kotest::MakeMask(30, 24, [](int32_t x, int32_t y) {
        return uint8_t((x - 15) * (x - 15) + (y - 12) * (y - 12) < 90 ? 255 : 0);
    });
    HKOBUF object = 0;
    ASSERT_TRUE(buf32Alloc(&object, 24, 30, 24, 0, nullptr));
    {
        uint8_t* p = nullptr;
        ASSERT_TRUE(buf32Lock(object, BUF32_LOCK_WRITE, &p));
        for (int32_t i = 0; i < 30 * 24; ++i) {
            // The remainders keep both ramps within a byte: blue runs from 0 to 199, red from 255
            // down to 106.
            p[i * 3] = uint8_t(i % 200);
            p[i * 3 + 1] = 90;
            p[i * 3 + 2] = uint8_t(255 - i % 150);
        }
        buf32Unlock(object);
    }
    // A tight contact shadow over a wide ambient one, and an inner shadow.
    STYLESHADOW list[3] = {Style(4, 0, 0, 3), Style(40, 6, 9, 20), Style(5, 1, -2, 2, KSF_INNER)};
    // The low byte is blue, as layShadow unpacks it: blue 0x30, green 0x20, red 0x10.
    list[0].nColor = 0x102030;
    list[0].nOpacity = 80;
    list[1].nColor = 0x000040;
    list[1].nOpacity = 35;
    list[2].nColor = 0xFFE0C0;
    // The zero handle runs the list without an object; the second pass puts the object's colours
    // between the shadows.
    for (HKOBUF obj : {HKOBUF(0), object}) {
        HKOBUF canvas = 0;
        SHADOWPOS pos{};
        ASSERT_TRUE(koStyleStack(mask, obj, list, 3, 0, &canvas, &pos, nullptr));
        BUFINFO info;
        ASSERT_TRUE(buf32GetInfo(canvas, &info));
        EXPECT_EQ(info.nBitCount, 32);
        const std::vector<uint8_t> got = kotest::Pixels(canvas);
        // The reference: each shadow alone, then laid in CSS order.
        std::vector<Rgba> ref(size_t(pos.nWidth) * size_t(pos.nHeight), Rgba{0, 0, 0, 0});
        auto layShadow = [&](const STYLESHADOW& s) {
            HKOBUF one = 0;
            SHADOWPOS at{};
            ASSERT_TRUE(koStyleShadow(mask, &s, &one, &at, nullptr));
            // Nothing of the shadow falls outside the canvas.
            EXPECT_GE(at.nLeft, pos.nLeft);
            EXPECT_GE(at.nTop, pos.nTop);
            EXPECT_LE(at.nLeft + at.nWidth, pos.nLeft + pos.nWidth);
            EXPECT_LE(at.nTop + at.nHeight, pos.nTop + pos.nHeight);
            const kostyle::Image im = kostyle::FromBuffer(one);
            // Only the colour is taken from the style. Its opacity is not applied here, so the
            // reference relies on the shadow buffer's levels already including it.
            const double bgr[3] = {(s.nColor & 0xFF) / 255.0, (s.nColor >> 8 & 0xFF) / 255.0,
                                   (s.nColor >> 16 & 0xFF) / 255.0};
            for (int32_t y = 0; y < im.h; ++y)
                for (int32_t x = 0; x < im.w; ++x)
                    Over(ref[size_t(y + at.nTop - pos.nTop) * size_t(pos.nWidth) +
                             size_t(x + at.nLeft - pos.nLeft)],
                         bgr, im.at(x, y) / 255.0);
            buf32Free(one);
        };
        // The first shadow of a list lies on top, so the second must be laid before it; swapped,
        // the wide shadow would tint the contact shadow.
        layShadow(list[1]);
        layShadow(list[0]);
        if (obj) {
            const std::vector<uint8_t> m = kotest::Pixels(mask), colours = kotest::Pixels(object);
            for (int32_t y = 0; y < 24; ++y)
                for (int32_t x = 0; x < 30; ++x) {
                    const size_t i = size_t(y) * 30 + size_t(x);
                    const double bgr[3] = {colours[i * 3] / 255.0, colours[i * 3 + 1] / 255.0,
                                           colours[i * 3 + 2] / 255.0};
                    // The position is relative to the mask's corner, so mask pixel (0, 0) lands in
                    // column -nLeft and row -nTop of the canvas.
                    Over(ref[size_t(y - pos.nTop) * size_t(pos.nWidth) + size_t(x - pos.nLeft)], bgr,
                         m[i] / 255.0);
                }
        }
        // The inner shadow goes last because it must darken or tint the object, not be covered by
        // it.
        layShadow(list[2]);
        double worst = 0;
        for (size_t i = 0; i < ref.size(); ++i) {
            const double a = ref[i][3];
            for (int c = 0; c < 4; ++c) {
                // The canvas holds straight colours, so the premultiplied reference is divided by
                // its alpha: 0.1 at alpha 0.4 becomes 63.75. A clear pixel has nothing to divide
                // by and counts as 0.
                const double want = c == 3 ? a * 255 : (a > 0 ? ref[i][size_t(c)] / a * 255 : 0);
                // Straight colours of nearly clear pixels carry little; weigh the
                // difference by the coverage.
                const double diff = std::fabs(got[i * 4 + size_t(c)] - want) * (c == 3 ? 1.0 : a);
                worst = std::max(worst, diff);
            }
        }
        // The limit is in levels of 255 and leaves room for rounding, as both the canvas and the
        // single shadows are stored in bytes.
        EXPECT_LE(worst, 1.5) << (obj ? "with the object" : "shadows alone");
        buf32Free(canvas);
    }
    buf32Free(object);
    buf32Free(mask);
}

TEST_F(StyleStackTest, ListsAndObjectsOutOfBoundsFailWithAParameterReport) {
    HKOBUF mask = kotest::MakeMask(8, 8, [](int32_t x, int32_t) { return uint8_t(x * 30); });
    HKOBUF wrong = 0;
    // One column wider than the mask, so only the size is at odds.
    ASSERT_TRUE(buf32Alloc(&wrong, 24, 9, 8, 0, nullptr));
    // One element more than the limit, so that the overlong count still describes real, valid
    // shadows.
    STYLESHADOW list[KS_MAX_STACK + 1];
    for (STYLESHADOW& s : list) s = Style(2);
    STYLESHADOW bad = Style(2);
    bad.nOpacity = 200;
    struct Case {
        HKOBUF object;
        const STYLESHADOW* shadows;
        int32_t count, flags;
    };
    const Case cases[] = {{0, list, 0, 0},
                          {0, list, KS_MAX_STACK + 1, 0},
                          {0, list, 1, KSF_ANGLE},
                          {wrong, list, 1, 0},
                          {0, &bad, 1, 0}};
    for (const Case& c : cases) {
        // Emptying the log for each case lets the comparison below demand exactly one report.
        c32ClearDLLErrInfo();
        HKOBUF out = 0;
        SHADOWPOS pos{};
        EXPECT_FALSE(koStyleStack(mask, c.object, c.shadows, c.count, c.flags, &out, &pos, nullptr));
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{Err(ERR_PARAM, 2001, 32)});
    }
    buf32Free(wrong);
    buf32Free(mask);
}

}  // namespace
