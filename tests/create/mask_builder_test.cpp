// The mask builder and its two utilities.
#include "shadow/mask_builder.h"

#include "ko_test.h"

namespace {

using kotest::KoTest;
using kotest::MakeBuffer;
using kotest::MakeMask;
using kotest::Pixels;

// These tests drive BuildShadowMask and its helpers HardenMask, FillMask and PadSilhouette on
// small buffers, comparing pixels and sizes with values worked out in the test. The fixture adds
// nothing to KoTest, so the tests make and free their own buffers.
class MaskBuilder : public KoTest {};

TEST_F(MaskBuilder, HardenMapsAtTheThreshold) {
    // The levels 127 and 128 sit on either side of the threshold: 127 becomes 0 and 128 becomes
    // 255.
    HKOBUF h = MakeBuffer(5, 1, {0, 127, 128, 200, 255});
    ASSERT_TRUE(ko::HardenMask(h));
    EXPECT_EQ(Pixels(h), (std::vector<uint8_t>{0, 0, 255, 255, 255}));
    // Hardening left the first two pixels at 0, so five pixels of 0xFF also show that the fill
    // wrote over them.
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
        // The expected bytes are hardened here by hand, without HardenMask, so an error there
        // cannot hide itself.
        if (!keep)
            for (auto& v : want) v = v < 128 ? 0 : 255;
        EXPECT_EQ(Pixels(mask), want);
        buf32Free(mask);
    }
    EXPECT_TRUE(log.calls.empty());
    buf32Free(sil);
}

TEST_F(MaskBuilder, PadsBySoftnessOnEverySideAndKeepsGreyLevelsWhenAsked) {
    // A flat 100 lies below 128, so hardening before the blur wipes out the whole silhouette,
    // while the kept one still has something to blur.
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
        // Index 8 * 16 + 8 is column 8, row 8 of the 16 x 16 mask; less the padding of 3, that is
        // source pixel (5, 5), well inside the content.
        EXPECT_EQ(hardPx[8 * 16 + 8], 0) << "grey 100 hardens to 0";
        EXPECT_GT(greyPx[8 * 16 + 8], 50) << "grey 100 enters the blur as 100";
        buf32Free(hard);
        buf32Free(grey);
    }
    buf32Free(sil);
}

TEST_F(MaskBuilder, RefusesSizesThatDoNotFit) {
    HKOBUF sil = MakeBuffer(1, 1, {255});
    // The 77 is a marker, not a buffer: a refusal must leave the output handle unwritten.
    HKOBUF mask = 77;
    // The padded side would be 1 + 2 * 1073741823 = 2147483647, which still fits an int32_t, but
    // the area of such a square does not.
    EXPECT_FALSE(ko::BuildShadowMask(sil, INT32_MAX / 2, 0, &mask, nullptr, 0));
    EXPECT_FALSE(ko::BuildShadowMask(sil, -1, 0, &mask, nullptr, 0));
    EXPECT_EQ(mask, 77u);
    buf32Free(sil);
}

}  // namespace

namespace {

// The one-pass padding gives the bytes of fill, merge and harden.
TEST_F(MaskBuilder, PaddingInOnePassEqualsTheThreeSteps) {
    uint32_t seed = 12345;
    // The fixed seed repeats the same bytes on every run, and the top 8 bits are taken because the
    // low bits of such a generator repeat quickly.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int32_t w : {1, 2, 7, 33})
        for (int32_t h : {1, 3, 10})
            for (int32_t r : {0, 1, 4})
                for (int32_t keep : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << w << "x" << h << " r " << r << " keep " << keep);
                    HKOBUF sil = MakeMask(w, h, [&](int32_t, int32_t) { return uint8_t(next() >> 24); });
                    HKOBUF fast = 0, plain = 0;
                    ASSERT_TRUE(buf32Alloc(&fast, 8, w + 2 * r, h + 2 * r, 0, nullptr));
                    ASSERT_TRUE(buf32Alloc(&plain, 8, w + 2 * r, h + 2 * r, 0, nullptr));
                    const uint8_t junk[3] = {0x5A, 0x5A, 0x5A};
                    // The junk fill makes a border pixel that PadSilhouette fails to write show up
                    // as 0x5A instead of passing as a lucky zero.
                    ASSERT_TRUE(ko::FillMask(fast, w + 2 * r, h + 2 * r, junk[0]));
                    ASSERT_TRUE(ko::PadSilhouette(sil, fast, r, keep));
                    // The order matters: the zero fill has to come before the merge, or it would
                    // erase the silhouette, and hardening comes last and leaves the zero border at
                    // 0.
                    ASSERT_TRUE(ko::FillMask(plain, w + 2 * r, h + 2 * r, 0));
                    ASSERT_TRUE(buf32MergeBuf(sil, 0, 0, w, h, plain, r, r));
                    if (!keep) {
                        ASSERT_TRUE(ko::HardenMask(plain));
                    }
                    EXPECT_EQ(Pixels(fast), Pixels(plain));
                    for (HKOBUF b : {sil, fast, plain}) buf32Free(b);
                }
}

}  // namespace
