// The photographed shadow against a photograph whose cast shadow is known:
// a grey product on a near-white backdrop with a little noise, darkened
// beside it by a known share that fades out; the kept shadow is that share
// beyond the threshold, nothing where there is only noise, nothing under
// the product, and nothing beyond the reach.
#include <cmath>
#include <random>

#include "koshadow_looks.h"
#include "style_support.h"

namespace {

using kotest::KoTest;

constexpr int32_t kW = 100, kH = 60;

// The share of the light the cast shadow takes at (x, y): 0.4 at the
// product's right side, fading to 0 thirty pixels on.
double Cast(int32_t x, int32_t y) {
    return y >= 30 && y < 50 && x >= 60 && x < 90 ? 0.4 * (90 - x) / 30.0 : 0.0;
}
bool Product(int32_t x, int32_t y) {
    return x >= 20 && x < 60 && y >= 20 && y < 50;
}

KEPTSHADOW Kept(int32_t threshold, int32_t reach) {
    return KEPTSHADOW{static_cast<int32_t>(sizeof(KEPTSHADOW)), 0xFAFAFA, threshold, reach, 0};
}

class KeptShadow : public KoTest {
  protected:
    void SetUp() override {
        KoTest::SetUp();
        std::mt19937 rng(3);
        std::vector<uint8_t> px(size_t(kW) * kH * 3), cover(size_t(kW) * kH);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                const size_t i = size_t(y) * kW + size_t(x);
                const double v = Product(x, y) ? 90 : 250 * (1 - Cast(x, y)) + int32_t(rng() % 7) - 3;
                px[3 * i] = px[3 * i + 1] = px[3 * i + 2] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
                cover[i] = Product(x, y) ? 255 : 0;
            }
        photo_ = kotest::MakeBuffer(kW, kH, px, 24);
        object_ = kotest::MakeBuffer(kW, kH, cover);
    }
    void TearDown() override {
        buf32Free(photo_);
        buf32Free(object_);
        KoTest::TearDown();
    }
    std::vector<uint8_t> Run(const KEPTSHADOW& k) {
        HKOBUF out = 0;
        SHADOWPOS pos{};
        EXPECT_TRUE(koKeptShadow(photo_, object_, &k, &out, &pos, nullptr));
        EXPECT_EQ(pos.nLeft, 0);
        EXPECT_EQ(pos.nWidth, kW);
        std::vector<uint8_t> px = out ? kotest::Pixels(out) : std::vector<uint8_t>{};
        buf32Free(out);
        return px;
    }
    HKOBUF photo_ = 0, object_ = 0;
};

TEST_F(KeptShadow, RecoversTheCastShadowAndLeavesTheNoise) {
    const int32_t threshold = 8;
    const std::vector<uint8_t> kept = Run(Kept(threshold, 0));
    int32_t off = 0, noise = 0;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const int32_t v = kept[size_t(y) * kW + size_t(x)];
            if (Product(x, y)) {
                off += v != 0;
                continue;
            }
            const double share = Cast(x, y) * 255;
            if (share == 0) {
                noise += v != 0;
                continue;
            }
            const double want = std::max(0.0, (share - threshold) * 255 / (255 - threshold));
            // The noise of 3 levels, stretched, and two truncations.
            off += std::fabs(v - want) > 6;
        }
    EXPECT_EQ(off, 0) << "pixels more than 6 levels from the cast shadow";
    EXPECT_EQ(noise, 0) << "noise kept as shadow";
}

TEST_F(KeptShadow, OnlyNearTheObjectWithAReach) {
    const std::vector<uint8_t> kept = Run(Kept(8, 5));
    for (int32_t y = 30; y < 50; ++y) {
        EXPECT_GT(kept[size_t(y) * kW + 62], 0) << y;
        for (int32_t x = 66; x < kW; ++x) EXPECT_EQ(kept[size_t(y) * kW + size_t(x)], 0) << x << "," << y;
    }
}

TEST_F(KeptShadow, RefusesWhatItCannotMeasure) {
    HKOBUF small = kotest::MakeBuffer(3, 3, std::vector<uint8_t>(9, 0));
    HKOBUF out = 0;
    SHADOWPOS pos{};
    KEPTSHADOW size = Kept(8, 0);
    size.cbSize -= 4;
    KEPTSHADOW key = Kept(8, 0);
    key.nKey = 0x1000000;
    KEPTSHADOW flags = Kept(8, 0);
    flags.nFlags = 4;
    for (const KEPTSHADOW& k :
         {size, key, flags, Kept(-1, 0), Kept(255, 0), Kept(8, -1), Kept(8, KS_MAX_SPREAD + 1)}) {
        c32ClearDLLErrInfo();
        EXPECT_FALSE(koKeptShadow(photo_, object_, &k, &out, &pos, nullptr));
        EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{kotest::Err(ERR_PARAM, 2001, 45)});
    }
    const KEPTSHADOW fine = Kept(8, 0);
    for (auto [photo, object] : {std::pair{photo_, small}, {object_, object_}, {photo_, photo_}}) {
        c32ClearDLLErrInfo();
        EXPECT_FALSE(koKeptShadow(photo, object, &fine, &out, &pos, nullptr));
        EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{kotest::Err(ERR_PARAM, 2001, 45)});
    }
    EXPECT_FALSE(koKeptShadow(photo_, 0, &fine, &out, &pos, nullptr));
    EXPECT_FALSE(koKeptShadow(photo_, object_, nullptr, &out, &pos, nullptr));
    EXPECT_EQ(out, HKOBUF(0));
    buf32Free(small);
}

}  // namespace
