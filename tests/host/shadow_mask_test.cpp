// The shadow a host call hands back is the library's result buffer itself,
// held locked for reading while the result lives: the bytes of the export,
// one buffer and one lock more while it is held, none after, and the mask
// given to the library not kept beside it.
#include <cstring>
#include <utility>
#include <vector>

#include "ko_test.h"
#include "library_call/library_call.h"

namespace {

using kotest::KoTest;
using kotest::Pixels;

class HostShadowMask : public KoTest {};

std::vector<uint8_t> Disc(int32_t w, int32_t h) {
    std::vector<uint8_t> m(size_t(w) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if ((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < w * h / 8) m[size_t(y) * w + x] = 200;
    return m;
}

// The export's own bytes for the request, from a buffer of the mask.
std::vector<uint8_t> ExportBytes(const std::vector<uint8_t>& mask, int32_t w, int32_t h,
                                 const ko::host::ShadowRequest& req) {
    HKOBUF src = 0, result = 0;
    EXPECT_TRUE(buf32Alloc(&src, 8, w, h, 0, nullptr));
    uint8_t* bits = nullptr;
    EXPECT_TRUE(buf32Lock(src, BUF32_LOCK_WRITE, &bits));
    std::memcpy(bits, mask.data(), mask.size());
    buf32Unlock(src);
    SHADOWPOS pos{};
    EXPECT_TRUE(koCreateShadow(src, &req.param, &result, &pos, req.harden, req.softBlur, nullptr));
    std::vector<uint8_t> px = Pixels(result);
    buf32Free(src);
    buf32Free(result);
    return px;
}

TEST_F(HostShadowMask, TheResultIsTheLibrarysBufferHeldWhileItLives) {
    const int32_t w = 61, h = 47;
    std::vector<uint8_t> mask = Disc(w, h);
    for (const int32_t type : {ST_RIGHT_DOWN, ST_FLOOR}) {
        for (const int32_t scale : {100, 70}) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", scale " << scale);
            ko::host::ShadowRequest req;
            req.param = SHADOWPARAM{int32_t(sizeof(SHADOWPARAM)), type, 6, 20, scale, 5};
            req.softBlur = 1;
            const std::vector<uint8_t> want = ExportBytes(mask, w, h, req);
            const int32_t before = buf32TestLiveBuffers();
            std::vector<uint8_t> given = mask;
            ko::host::ShadowResult made;
            ASSERT_EQ(ko::host::MakeShadowReleasing(given, w, h, req, nullptr, made), "");
            EXPECT_TRUE(given.empty()) << "the host's mask goes once the library has it";
            EXPECT_EQ(buf32TestLiveBuffers(), before + 1);
            EXPECT_EQ(buf32TestHeldLocks(), 1);
            ASSERT_EQ(made.mask.size(), want.size());
            EXPECT_EQ(std::memcmp(made.mask.data(), want.data(), want.size()), 0);
            // Moved, the buffer goes with the bytes; given bytes of its own,
            // the result lets the buffer go.
            ko::host::ShadowResult moved = std::move(made);
            EXPECT_TRUE(made.mask.empty());
            EXPECT_EQ(buf32TestLiveBuffers(), before + 1);
            EXPECT_EQ(moved.mask[want.size() / 2], want[want.size() / 2]);
            moved.mask = std::vector<uint8_t>(want);
            EXPECT_EQ(buf32TestLiveBuffers(), before);
            EXPECT_EQ(buf32TestHeldLocks(), 0);
            EXPECT_EQ(std::memcmp(moved.mask.data(), want.data(), want.size()), 0);
        }
    }
}

}  // namespace
