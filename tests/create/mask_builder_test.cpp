// The mask builder and its two utilities.
#include "core/mask_builder.h"

#include "ko_test.h"

namespace {

using kotest::KoTest;
using kotest::MakeBuffer;
using kotest::MakeMask;
using kotest::Pixels;

class MaskBuilder : public KoTest {};

TEST_F(MaskBuilder, HardenMapsAtTheThreshold) {
    HKOBUF h = MakeBuffer(5, 1, {0, 127, 128, 200, 255});
    ASSERT_TRUE(ko::HardenMask(h));
    EXPECT_EQ(Pixels(h), (std::vector<uint8_t>{0, 0, 255, 255, 255}));
    ASSERT_TRUE(ko::FillMask(h, 5, 1, 0x1FF));
    EXPECT_EQ(Pixels(h), std::vector<uint8_t>(5, 0xFF)) << "only the low 8 bits of the fill count";
    buf32Free(h);
}

TEST_F(MaskBuilder, RadiusZeroIsAPaddedCopyWithoutEngineOrProgress) {
    HKOBUF sil = MakeMask(10, 10, [](int32_t x, int32_t y) { return uint8_t((x * 31 + y * 17) % 256); });
    kotest::ProgressLog log;
    PROGRESSINFO info = log.Info();
    for (int32_t keep : {0, 1}) {
        HKOBUF mask = 0;
        ASSERT_TRUE(ko::BuildShadowMask(sil, 0, keep, &mask, &info, 1));
        auto want = Pixels(sil);
        if (!keep)
            for (auto& v : want) v = v < 128 ? 0 : 255;
        EXPECT_EQ(Pixels(mask), want);
        buf32Free(mask);
    }
    EXPECT_TRUE(log.calls.empty());
    buf32Free(sil);
}

TEST_F(MaskBuilder, PadsBySoftnessOnEverySideAndKeepsGreyLevelsWhenAsked) {
    HKOBUF sil = MakeMask(10, 10, [](int32_t, int32_t) { return uint8_t(100); });
    for (int32_t engine : {0, 1}) {
        HKOBUF hard = 0, grey = 0;
        ASSERT_TRUE(ko::BuildShadowMask(sil, 3, 0, &hard, nullptr, engine));
        ASSERT_TRUE(ko::BuildShadowMask(sil, 3, 1, &grey, nullptr, engine));
        int32_t w = 0, h = 0;
        buf32GetWHU(grey, &w, &h, nullptr);
        EXPECT_EQ(w, 16);
        EXPECT_EQ(h, 16);
        const auto hardPx = Pixels(hard), greyPx = Pixels(grey);
        EXPECT_EQ(hardPx[8 * 16 + 8], 0) << "grey 100 hardens to 0";
        EXPECT_GT(greyPx[8 * 16 + 8], 50) << "grey 100 enters the blur as 100";
        buf32Free(hard);
        buf32Free(grey);
    }
    buf32Free(sil);
}

TEST_F(MaskBuilder, RefusesSizesThatDoNotFit) {
    HKOBUF sil = MakeBuffer(1, 1, {255});
    HKOBUF mask = 77;
    EXPECT_FALSE(ko::BuildShadowMask(sil, INT32_MAX / 2, 0, &mask, nullptr, 0));
    EXPECT_FALSE(ko::BuildShadowMask(sil, -1, 0, &mask, nullptr, 0));
    EXPECT_EQ(mask, 77u);
    buf32Free(sil);
}

}  // namespace
