// Helpers of the soft blur tests: seeded masks, and running one pass the way
// the engine does (both buffers locked, the progress scale set).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "blur/soft_blur_state.h"
#include "ko_test.h"

namespace softtest {

// A mask of blobs, hard edges, noise and flat runs, so that every window
// sees both zeros and 255s as well as values in between. Replay a case by
// its seed.
inline std::vector<uint8_t> RandomPixels(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    const int32_t style = static_cast<int32_t>(rng() % 4);
    const int32_t cx = static_cast<int32_t>(rng() % static_cast<uint32_t>(w));
    const int32_t cy = static_cast<int32_t>(rng() % static_cast<uint32_t>(h));
    const int64_t r2 = 1 + static_cast<int64_t>(rng() % static_cast<uint32_t>(w * h / 2 + 1));
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t v;
            const int64_t dx = x - cx, dy = y - cy;
            switch (style) {
                case 0:
                    v = static_cast<uint8_t>(rng());
                    break;
                case 1:
                    v = dx * dx + dy * dy <= r2 ? 255 : 0;
                    break;
                case 2:
                    v = (rng() % 7 == 0) ? 255 : 0;
                    break;
                default:
                    v = dx * dx + dy * dy <= r2 ? static_cast<uint8_t>(200 + rng() % 56)
                                                : static_cast<uint8_t>(rng() % 3);
                    break;
            }
            px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = v;
        }
    }
    return px;
}

// Locks src for reading and dst for writing for the life of the object, as
// the engine holds them around its passes, and sets the progress scale to
// one unit a row.
class PassFrame {
  public:
    PassFrame(HKOBUF src, HKOBUF dst, int32_t height) : src_(src), dst_(dst) {
        uint8_t* p = nullptr;
        EXPECT_TRUE(buf32Lock(src_, BUF32_LOCK_READ, &p));
        EXPECT_TRUE(buf32Lock(dst_, BUF32_LOCK_READWRITE, &p));
        ko::t_progressBase = 0;
        ko::t_lastPercent = 0;
        ko::t_progressTotal = height;
        ko::t_rowExtra = 0;
    }
    ~PassFrame() {
        buf32Unlock(dst_);
        buf32Unlock(src_);
    }

  private:
    HKOBUF src_, dst_;
};

}  // namespace softtest
