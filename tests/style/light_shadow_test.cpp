// The shadow of stated lights against the geometry of a lit floor: a bar's
// shadow is as long as its height over the tangent of the elevation, shown
// at the sine of the camera's tilt; it falls behind, in front or to either
// side as the azimuth says, mirrored with it; the lights add up, and the
// penumbra widens with the distance from the contact line.
#include <cmath>

#include "koshadow_looks.h"
#include "style_support.h"

namespace {

using kostyle::FromBuffer;
using kostyle::Image;
using kotest::KoTest;
using kotest::MakeMask;

LIGHTSHADOW Lights(int32_t tilt, std::initializer_list<LIGHT> lights, int32_t farOpacity = 100) {
    LIGHTSHADOW s{};
    s.cbSize = sizeof s;
    s.nTilt = tilt;
    s.nFarOpacity = farOpacity;
    for (const LIGHT& l : lights) s.aLights[s.nCount++] = l;
    return s;
}

struct Cast {
    Image im;
    SHADOWPOS pos{};
    int32_t At(int32_t x, int32_t y) const {
        const int32_t cx = x - pos.nLeft, cy = y - pos.nTop;
        return cx < 0 || cy < 0 || cx >= im.w || cy >= im.h ? 0 : im.at(cx, cy);
    }
    // The first and last rows, and columns, of the frame with a level above t.
    std::array<int32_t, 4> Extent(int32_t t = 0) const {
        std::array<int32_t, 4> e{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (int32_t y = 0; y < im.h; ++y)
            for (int32_t x = 0; x < im.w; ++x)
                if (im.at(x, y) > t) {
                    e[0] = std::min(e[0], x + pos.nLeft);
                    e[1] = std::min(e[1], y + pos.nTop);
                    e[2] = std::max(e[2], x + pos.nLeft);
                    e[3] = std::max(e[3], y + pos.nTop);
                }
        return e;
    }
};

class LightShadow : public KoTest {
  protected:
    Cast Run(HKOBUF src, const LIGHTSHADOW& s) {
        Cast c;
        HKOBUF out = 0;
        EXPECT_TRUE(koLightShadow(src, &s, &out, &c.pos, nullptr));
        if (out) {
            c.im = FromBuffer(out);
            buf32Free(out);
        }
        return c;
    }
};

// A bar 5 wide standing on row 60 (its top at row 20: 40 rows high).
HKOBUF Bar() {
    return MakeMask(41, 64, [](int32_t x, int32_t y) {
        return uint8_t(x >= 18 && x < 23 && y >= 20 && y <= 60 ? 255 : 0);
    });
}

TEST_F(LightShadow, BarCastsItsHeightOverTheTangentAtTheTiltsSine) {
    HKOBUF bar = Bar();
    const double kPi = 3.14159265358979323846;
    for (int32_t elevation : {20, 45, 60, 80})
        for (int32_t tilt : {90, 30}) {
            SCOPED_TRACE(testing::Message() << "elevation " << elevation << " tilt " << tilt);
            const Cast back = Run(bar, Lights(tilt, {LIGHT{0, elevation, 0, 100}}));
            const double rows = 40 / std::tan(elevation * kPi / 180) * std::sin(tilt * kPi / 180);
            const auto e = back.Extent(127);
            EXPECT_EQ(e[3], 60) << "the contact line stays where the bar stands";
            EXPECT_NEAR(60 - e[1], rows, 1.0);
            EXPECT_EQ(e[0], 18);
            EXPECT_EQ(e[2], 22);
            // From behind the object, the same length towards the camera.
            const auto f = Run(bar, Lights(tilt, {LIGHT{180, elevation, 0, 100}})).Extent(127);
            EXPECT_EQ(f[1], 60);
            EXPECT_NEAR(f[3] - 60, rows, 1.0);
        }
    // From the right the shadow falls to the left, and from the left to the right.
    const auto left = Run(bar, Lights(60, {LIGHT{60, 45, 0, 100}})).Extent(127);
    const auto right = Run(bar, Lights(60, {LIGHT{300, 45, 0, 100}})).Extent(127);
    EXPECT_LT(left[0], 18 - 20);
    EXPECT_NEAR(left[2], 22, 1);
    EXPECT_GT(right[2], 22 + 20);
    EXPECT_NEAR(right[0], 18, 1);
    buf32Free(bar);
}

TEST_F(LightShadow, MirroredAzimuthMirrorsTheShadowAndOppositeLightsAddUp) {
    const int32_t w = 37, h = 45;
    auto f = [](int32_t x, int32_t y) {
        return uint8_t(y > 8 && y < 40 && x > 10 + y / 4 && x < 16 + y / 3 ? 255 : 0);
    };
    HKOBUF a = MakeMask(w, h, f);
    HKOBUF b = MakeMask(w, h, [&](int32_t x, int32_t y) { return f(w - 1 - x, y); });
    for (int32_t azimuth : {25, 70, 130, 200}) {
        SCOPED_TRACE(azimuth);
        const Cast ca = Run(a, Lights(50, {LIGHT{azimuth, 35, 8, 90}}, 40));
        const Cast cb = Run(b, Lights(50, {LIGHT{360 - azimuth, 35, 8, 90}}, 40));
        ASSERT_EQ(ca.pos.nWidth, cb.pos.nWidth);
        ASSERT_EQ(ca.pos.nHeight, cb.pos.nHeight);
        EXPECT_EQ(ca.pos.nTop, cb.pos.nTop);
        EXPECT_NEAR(ca.pos.nLeft, w - (cb.pos.nLeft + cb.pos.nWidth), 1);
        int32_t off = 0;
        for (int32_t y = ca.pos.nTop; y < ca.pos.nTop + ca.pos.nHeight; ++y)
            for (int32_t x = ca.pos.nLeft; x < ca.pos.nLeft + ca.pos.nWidth; ++x)
                off += std::abs(ca.At(x, y) - cb.At(w - 1 - x, y)) > 2;
        EXPECT_EQ(off, 0);
    }
    buf32Free(a);
    buf32Free(b);
    // Two lights of half strength from either side: the shadow is symmetric,
    // full where both fall and half as dark where one does.
    HKOBUF bar = Bar();
    const Cast both = Run(bar, Lights(70, {LIGHT{40, 40, 0, 50}, LIGHT{320, 40, 0, 50}}));
    int32_t off = 0;
    for (int32_t y = both.pos.nTop; y < both.pos.nTop + both.pos.nHeight; ++y)
        for (int32_t x = both.pos.nLeft; x < both.pos.nLeft + both.pos.nWidth; ++x)
            off += std::abs(both.At(x, y) - both.At(40 - x, y)) > 2;
    EXPECT_EQ(off, 0);
    EXPECT_NEAR(both.At(20, 59), 255, 2) << "both shadows at the foot of the bar";
    const auto tip = Run(bar, Lights(70, {LIGHT{40, 40, 0, 100}})).Extent(200);
    EXPECT_NEAR(both.At(tip[0] + 1, tip[1] + 1), 128, 3) << "one shadow alone, near the tip";
    buf32Free(bar);
}

TEST_F(LightShadow, PenumbraWidensWithTheDistanceAndOpacityFalls) {
    HKOBUF wide = MakeMask(61, 70, [](int32_t x, int32_t y) {
        return uint8_t(x >= 20 && x < 41 && y >= 10 && y <= 65 ? 255 : 0);
    });
    const Cast c = Run(wide, Lights(90, {LIGHT{0, 45, 10, 100}}, 30));
    // Across a row the soft part (strictly between 5 % and 95 % of the row's
    // darkest) widens towards the tip, and the darkest level falls.
    auto row = [&](int32_t y, int32_t* peak) {
        *peak = 0;
        for (int32_t x = c.pos.nLeft; x < c.pos.nLeft + c.pos.nWidth; ++x)
            *peak = std::max(*peak, c.At(x, y));
        int32_t soft = 0;
        for (int32_t x = c.pos.nLeft; x < c.pos.nLeft + c.pos.nWidth; ++x) {
            const int32_t v = c.At(x, y);
            soft += v > *peak / 20 && v < *peak * 19 / 20;
        }
        return soft;
    };
    int32_t nearPeak = 0, midPeak = 0, farPeak = 0;
    const int32_t nearSoft = row(62, &nearPeak), midSoft = row(40, &midPeak), farSoft = row(20, &farPeak);
    EXPECT_LT(nearSoft, midSoft);
    EXPECT_LT(midSoft, farSoft);
    EXPECT_GT(nearPeak, midPeak);
    EXPECT_GT(midPeak, farPeak);
    EXPECT_GE(nearPeak, 245);
    buf32Free(wide);
}

TEST_F(LightShadow, RefusesRecordsOutOfBounds) {
    HKOBUF bar = Bar();
    HKOBUF rgb = 0;
    ASSERT_TRUE(buf32Alloc(&rgb, 24, 4, 4, 0, nullptr));
    const LIGHT fine{0, 45, 5, 80};
    std::vector<LIGHTSHADOW> bad(12, Lights(45, {fine}));
    bad[0].cbSize -= 4;
    bad[1].nFlags = 1;
    bad[2].nTilt = 0;
    bad[3].nTilt = 91;
    bad[4].nFarOpacity = 101;
    bad[5].nCount = 0;
    bad[6].nCount = KL_MAX_LIGHTS + 1;
    bad[7].aLights[0].nElevation = 0;
    bad[8].aLights[0].nElevation = 90;
    bad[9].aLights[0].nSize = KL_MAX_LIGHT_SIZE + 1;
    bad[10].aLights[0].nStrength = 101;
    bad[11].nCount = 2;  // the second light's elevation is 0
    HKOBUF out = 0;
    SHADOWPOS pos{};
    for (const LIGHTSHADOW& s : bad) {
        c32ClearDLLErrInfo();
        EXPECT_FALSE(koLightShadow(bar, &s, &out, &pos, nullptr));
        EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{kotest::Err(ERR_PARAM, 2001, 43)});
    }
    const LIGHTSHADOW ok = Lights(45, {fine});
    c32ClearDLLErrInfo();
    EXPECT_FALSE(koLightShadow(rgb, &ok, &out, &pos, nullptr));
    EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{kotest::Err(ERR_PARAM, 2001, 43)});
    EXPECT_FALSE(koLightShadow(0, &ok, &out, &pos, nullptr));
    EXPECT_FALSE(koLightShadow(bar, nullptr, &out, &pos, nullptr));
    EXPECT_EQ(out, HKOBUF(0));
    buf32Free(bar);
    buf32Free(rgb);
}

}  // namespace
