// The layers of a flattened picture, against what they mean: the sRGB
// curve's tables are each other's inverse and hit the curve's known points;
// a multiplied shadow over white is the normal one, and elsewhere it only
// darkens what lies under it, in its own colour; half a black shadow over
// white in linear light is the sRGB code of half the light; and a backdrop
// covers, is contained in, or tiles the canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

#include "image/image.h"
#include "picture/backdrop.h"
#include "picture/composite.h"
#include "picture/srgb.h"

namespace {

using namespace ko::host;

TEST(Srgb, TablesAreTheCurveAndEachOthersInverse) {
    const SrgbTables& t = Srgb();
    EXPECT_EQ(t.linear[0], 0);
    EXPECT_EQ(t.linear[65535], 65535);
    // Half the code is about 21.4 % of the light; 0.04045 is the joint.
    EXPECT_NEAR(t.linear[32768], 0.21404 * 65535, 2);
    EXPECT_NEAR(t.linear[2651], 2651 / 12.92, 1);
    int32_t wrong = 0;
    for (int32_t v = 1; v < 65536; ++v) {
        wrong += t.linear[v] < t.linear[v - 1];
        // Where the curve gives every code a value of its own, the inverse
        // finds the code again.
        if (t.linear[v] != t.linear[v - 1] && (v == 65535 || t.linear[v] != t.linear[v + 1]))
            wrong += t.encoded[t.linear[v]] != v;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_NEAR(t.encoded[32768], 0.735357 * 65535, 2);
}

// A 3 x 1 transparent image over a 3 x 1 shadow of levels 0, 128, 255.
struct Strip {
    Image image;
    static constexpr uint8_t kLevels[3] = {0, 128, 255};
    std::vector<uint8_t> shadow = std::vector<uint8_t>(std::begin(kLevels), std::end(kLevels));
    CompositePlan plan;
    Strip(const uint8_t colour[3], const uint8_t under[3]) {
        image.Allocate(3, 1, 4, 8);
        std::fill(image.pixels.get(), image.pixels.get() + 12, 0);
        plan.image = image;
        plan.shadow = shadow.data();
        plan.pos = SHADOWPOS{0, 0, 3, 1};
        plan.layout = ComputeLayout(3, 1, plan.pos);
        for (int k = 0; k < 3; ++k) {
            plan.style.rgb[k] = colour[k];
            plan.background[k] = under[k];
        }
        plan.style.opacity = 100;
        plan.flatten = true;
    }
    std::vector<uint8_t> Run() const {
        std::vector<uint8_t> out(12);
        EXPECT_TRUE(CompositeRgba(plan, out.data()));
        return out;
    }
};

TEST(Layers, MultiplyOverWhiteIsNormalAndElsewhereOnlyDarkensInItsColour) {
    const uint8_t white[3] = {255, 255, 255}, teal[3] = {40, 160, 150}, red[3] = {220, 30, 10};
    for (const uint8_t* colour : {teal, red}) {
        Strip normal(colour, white), multiply(colour, white);
        std::vector<uint8_t> backdrop(9, 255);
        normal.plan.backdrop = backdrop.data();
        multiply.plan.backdrop = backdrop.data();
        multiply.plan.blend = ShadowBlend::kMultiply;
        EXPECT_EQ(normal.Run(), multiply.Run());
        // Over a coloured surface the multiplied shadow is never lighter
        // than the surface, and a channel the shadow's colour lacks goes
        // dark where the shadow is whole.
        Strip over(colour, teal);
        over.plan.blend = ShadowBlend::kMultiply;
        const std::vector<uint8_t> px = over.Run();
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 3; ++k) EXPECT_LE(px[4 * x + k], teal[k]) << x << "," << k;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(px[k], teal[k]) << "no shadow, the surface as it is";
            EXPECT_NEAR(px[8 + k], teal[k] * colour[k] / 255.0, 0.51);
        }
    }
}

TEST(Layers, HalfABlackShadowInLinearLightIsHalfTheLight) {
    const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    Strip plain(black, white), linear(black, white);
    linear.plan.linear = true;
    const std::vector<uint8_t> p = plain.Run(), l = linear.Run();
    // The shadow's level 128 of 255 takes that share of the light away.
    const double left = 1.0 - 128.0 / 255.0;
    const double code = left <= 0.0031308 ? 12.92 * left : 1.055 * std::pow(left, 1 / 2.4) - 0.055;
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(l[4 + k], 255 * code, 1.0);
        EXPECT_NEAR(p[4 + k], 255 * left, 1.0);
        EXPECT_EQ(l[k], 255);
        EXPECT_EQ(l[8 + k], 0);
    }
}

TEST(Backdrop, CoversIsContainedOrTiles) {
    // A 2 x 2 picture: red, green / blue, white.
    Image pic;
    pic.Allocate(2, 2, 3, 8);
    const uint8_t px[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    std::copy(px, px + 12, pic.pixels.get());
    const uint8_t fill[3] = {9, 9, 9};
    std::vector<uint8_t> out;
    ASSERT_EQ(FitBackdrop(pic, BackdropFit::kTile, fill, 5, 3, out), "");
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(out[(y * 5 + x) * 3 + k], px[((y % 2) * 2 + x % 2) * 3 + k]);
    // Contained in 8 x 4: scaled to 4 x 4, centred, fill either side.
    ASSERT_EQ(FitBackdrop(pic, BackdropFit::kContain, fill, 8, 4, out), "");
    for (int y = 0; y < 4; ++y)
        for (int x : {0, 1, 6, 7}) EXPECT_EQ(out[(y * 8 + x) * 3], 9) << x << "," << y;
    EXPECT_EQ(out[(0 * 8 + 2) * 3], 255) << "red at the top left of the picture";
    EXPECT_EQ(out[(3 * 8 + 5) * 3 + 1], 255) << "white at its bottom right";
    // Covering 6 x 2: scaled to 6 x 6, its middle rows kept, no fill.
    ASSERT_EQ(FitBackdrop(pic, BackdropFit::kCover, fill, 6, 2, out), "");
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NE(out[i], 9);
    // An alpha over the fill.
    Image clear;
    clear.Allocate(1, 1, 4, 8);
    std::fill(clear.pixels.get(), clear.pixels.get() + 4, 0);
    ASSERT_EQ(FitBackdrop(clear, BackdropFit::kTile, fill, 2, 2, out), "");
    EXPECT_EQ(out, std::vector<uint8_t>(12, 9));
}

}  // namespace
