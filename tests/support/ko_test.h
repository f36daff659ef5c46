// Shared helpers of the tests: a fixture that proves nothing is left behind,
// mask buffers from pixel vectors, the error log, and a recording progress
// callback.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "ko32base.h"
#include "ko32base_test.h"
#include "ko32comm.h"
#include "ko_platform_test.h"
#include "koshadow.h"

#if defined(_WIN32)
// windows.h defines near and far as empty macros; tests use them as names.
#undef near
#undef far
#endif

namespace kotest {

using Report = std::array<int32_t, 6>;

// The shape of every report the library makes.
inline Report Err(int32_t code, int32_t group, int32_t site) {
    return {0, code, 1, 2001, group, site};
}

inline std::vector<Report> Reports() {
    std::vector<Report> out(static_cast<size_t>(c32GetDLLErrCount()));
    for (size_t i = 0; i < out.size(); ++i) c32GetDLLErrInfo(static_cast<int32_t>(i), out[i].data());
    return out;
}

// Resets every hook and clears the error log before a test; after it,
// checks that no buffer, block or lock made during the test is left and
// that no block was unlocked without a lock.
class KoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetHooks();
        buffers_ = buf32TestLiveBuffers();
        blocks_ = ko::plat::test::LiveBlocks();
        unlockFaults_ = ko::plat::test::UnlocksWithoutLock();
    }
    void TearDown() override {
        ResetHooks();
        EXPECT_EQ(buf32TestLiveBuffers(), buffers_) << "buffers left alive";
        EXPECT_EQ(buf32TestHeldLocks(), 0) << "buffer locks left held";
        EXPECT_EQ(ko::plat::test::LiveBlocks(), blocks_) << "heap blocks left allocated";
        EXPECT_EQ(ko::plat::test::HeldLocks(), 0) << "heap locks left held";
        EXPECT_EQ(ko::plat::test::UnlocksWithoutLock(), unlockFaults_)
            << "heap blocks unlocked without a lock";
    }
    static void ResetHooks() {
        buf32TestReset();
        ko::plat::test::Reset();
        c32ClearDLLErrInfo();
    }
    // Checks the leak counters now, in the middle of a test (after a
    // failure-injection run, for instance), against the start of the test
    // plus `extraBuffers` that the test itself holds.
    void ExpectNothingHeld(int32_t extraBuffers = 0) {
        EXPECT_EQ(buf32TestLiveBuffers(), buffers_ + extraBuffers);
        EXPECT_EQ(buf32TestHeldLocks(), 0);
        EXPECT_EQ(ko::plat::test::LiveBlocks(), blocks_);
        EXPECT_EQ(ko::plat::test::HeldLocks(), 0);
        EXPECT_EQ(ko::plat::test::UnlocksWithoutLock(), unlockFaults_);
    }

  private:
    int32_t buffers_ = 0;
    int32_t blocks_ = 0;
    int32_t unlockFaults_ = 0;
};

// A parameter record of the right size.
inline SHADOWPARAM Param(int32_t type, int32_t x, int32_t y, int32_t scale, int32_t softness) {
    return SHADOWPARAM{static_cast<int32_t>(sizeof(SHADOWPARAM)), type, x, y, scale, softness};
}

// A buffer with the given pixels (row after row); fails the test if the
// service refuses.
inline HKOBUF MakeBuffer(int32_t w, int32_t h, const std::vector<uint8_t>& pixels, int32_t bits = 8) {
    HKOBUF hb = 0;
    EXPECT_TRUE(buf32Alloc(&hb, bits, w, h, 0, nullptr));
    uint8_t* p = nullptr;
    if (hb && buf32Lock(hb, BUF32_LOCK_WRITE, &p)) {
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bits / 8);
        for (size_t i = 0; i < n && i < pixels.size(); ++i) p[i] = pixels[i];
        buf32Unlock(hb);
    }
    return hb;
}

// A mask with pixel (x, y) = f(x, y).
inline HKOBUF MakeMask(int32_t w, int32_t h, const std::function<uint8_t(int32_t, int32_t)>& f) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = f(x, y);
    return MakeBuffer(w, h, px);
}

// All pixel bytes of a buffer.
inline std::vector<uint8_t> Pixels(HKOBUF hb) {
    BUFINFO info;
    if (!buf32GetInfo(hb, &info)) return {};
    std::vector<uint8_t> out(static_cast<size_t>(info.nWidth) * static_cast<size_t>(info.nHeight) *
                             static_cast<size_t>(info.nBytesPerPixel));
    uint8_t* p = nullptr;
    if (buf32Lock(hb, BUF32_LOCK_READ, &p)) {
        for (size_t i = 0; i < out.size(); ++i) out[i] = p[i];
        buf32Unlock(hb);
    }
    return out;
}

// Records every callback call; returns `answer`, or 0 on call number
// `cancelAt` (1-based; 0 = never).
struct ProgressLog {
    struct Call {
        int32_t code, value, reserved;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    int32_t answer = 1;
    int32_t cancelAt = 0;

    static int32_t KOSHADOW_CALLBACK Callback(int32_t code, int32_t value, int32_t reserved,
                                              intptr_t lParam) {
        auto* self = reinterpret_cast<ProgressLog*>(lParam);
        self->calls.push_back({code, value, reserved});
        return self->cancelAt != 0 && static_cast<int32_t>(self->calls.size()) == self->cancelAt
                   ? 0
                   : self->answer;
    }
    PROGRESSINFO Info(int32_t start = 0, int32_t end = 100, int32_t checkEsc = 0) {
        return PROGRESSINFO{checkEsc, &Callback, reinterpret_cast<intptr_t>(this), start, end};
    }
    std::vector<int32_t> Values(int32_t code = PROGRESS_STEP) const {
        std::vector<int32_t> v;
        for (const Call& c : calls)
            if (c.code == code) v.push_back(c.value);
        return v;
    }
};

}  // namespace kotest
