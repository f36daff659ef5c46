// The buffer service: handles, sizes, locks, rows, rectangles, resampling,
// and the test hooks themselves.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "ko32base_memory.h"
#include "ko_test.h"

namespace {

using kotest::KoTest;
using kotest::MakeBuffer;
using kotest::Pixels;

class BufferService : public KoTest {};

TEST_F(BufferService, AllocDescribesTheBuffer) {
    const struct {
        int32_t bits, w, h, bpp;
    } cases[] = {{8, 1, 1, 1}, {8, 7, 3, 1}, {24, 5, 2, 3}, {32, 4, 4, 4}};
    for (const auto& c : cases) {
        HKOBUF h = 0;
        const uint8_t zeros[3] = {0, 0, 0};
        ASSERT_TRUE(buf32Alloc(&h, c.bits, c.w, c.h, 7, zeros));
        BUFINFO info;
        ASSERT_TRUE(buf32GetInfo(h, &info));
        EXPECT_EQ(info.nKind, 7);
        EXPECT_EQ(info.nBitCount, c.bits);
        EXPECT_EQ(info.nBytesPerPixel, c.bpp);
        EXPECT_EQ(info.nWidth, c.w);
        EXPECT_EQ(info.nHeight, c.h);
        int32_t w = 0, hh = 0;
        EXPECT_TRUE(buf32GetWHU(h, &w, &hh, nullptr));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(hh, c.h);
        EXPECT_EQ(Pixels(h), std::vector<uint8_t>(size_t(c.w * c.h * c.bpp), 0));
        EXPECT_TRUE(buf32Free(h));
    }
}

TEST_F(BufferService, AllocFillsWithTheGivenColour) {
    const uint8_t fill[3] = {9, 8, 7};
    HKOBUF h8 = 0, h24 = 0;
    ASSERT_TRUE(buf32Alloc(&h8, 8, 3, 2, 1, fill));
    ASSERT_TRUE(buf32Alloc(&h24, 24, 2, 1, 1, fill));
    EXPECT_EQ(Pixels(h8), std::vector<uint8_t>(6, 9));
    EXPECT_EQ(Pixels(h24), (std::vector<uint8_t>{9, 8, 7, 9, 8, 7}));
    buf32Free(h8);
    buf32Free(h24);
}

// A fill of zeros clears a large buffer even when it reuses the memory of
// one freed before; a null fill leaves the pixels to the caller, so a
// reused block keeps what its last buffer left there. Blocks are kept only
// while the host holds a buffer: with the last one freed they go back, and
// the next buffer has fresh memory.
TEST_F(BufferService, ZeroFillClearsReusedMemoryAndNullFillLeavesIt) {
    const uint8_t zeros[3] = {0, 0, 0};
    const int32_t w = 1500, h = 1400;
    const size_t n = size_t(w) * h;
    HKOBUF held = 0;
    ASSERT_TRUE(buf32Alloc(&held, 8, 1, 1, 0, zeros));
    for (const int32_t bits : {8, 32}) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << bits << " bits, round " << round);
            HKOBUF h1 = 0;
            ASSERT_TRUE(buf32Alloc(&h1, bits, w + round % 2, h, 0, zeros));
            uint8_t* p = nullptr;
            ASSERT_TRUE(buf32Lock(h1, BUF32_LOCK_READWRITE, &p));
            const size_t bytes = (n + h * (round % 2)) * size_t(bits / 8);
            EXPECT_EQ(std::count(p, p + bytes, 0), static_cast<ptrdiff_t>(bytes));
            std::memset(p, 0xEE, bytes);
            buf32Unlock(h1);
            buf32Free(h1);
        }
    }
    // The same size with a null fill takes the block just freed, as it is.
    HKOBUF h2 = 0;
    ASSERT_TRUE(buf32Alloc(&h2, 32, w + 1, h, 0, nullptr));
    EXPECT_EQ(Pixels(h2)[0], 0xEE);
    buf32Free(h2);
    // The last buffer freed gives the kept blocks back.
    buf32Free(held);
    HKOBUF h3 = 0;
    ASSERT_TRUE(buf32Alloc(&h3, 32, w + 1, h, 0, nullptr));
    const std::vector<uint8_t> fresh = Pixels(h3);
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), 0), static_cast<ptrdiff_t>(fresh.size()));
    buf32Free(h3);
}

// A buffer freed to the system leaves no block kept behind, though a buffer
// is still held: the next one of its size has fresh memory. Its handle goes
// stale as buf32Free's does, and the test hooks count and fail it as a free.
TEST_F(BufferService, FreeToSystemKeepsNoBlock) {
    HKOBUF held = 0;
    ASSERT_TRUE(buf32Alloc(&held, 8, 1, 1, 0, nullptr));
    const int32_t w = 1500, h = 1400;
    HKOBUF h1 = 0;
    ASSERT_TRUE(buf32Alloc(&h1, 32, w, h, 0, nullptr));
    uint8_t* p = nullptr;
    ASSERT_TRUE(buf32Lock(h1, BUF32_LOCK_WRITE, &p));
    std::memset(p, 0xEE, size_t(w) * h * 4);
    // Freed while locked, as buf32Free may be.
    EXPECT_TRUE(buf32FreeToSystem(h1));
    BUFINFO info;
    EXPECT_FALSE(buf32GetInfo(h1, &info));
    EXPECT_FALSE(buf32FreeToSystem(h1));
    EXPECT_FALSE(buf32FreeToSystem(0));
    HKOBUF h2 = 0;
    ASSERT_TRUE(buf32Alloc(&h2, 32, w, h, 0, nullptr));
    const std::vector<uint8_t> fresh = Pixels(h2);
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), 0), static_cast<ptrdiff_t>(fresh.size()));
    buf32TestReset();
    buf32TestFailNth(BUF32_OP_FREE, 1);
    EXPECT_FALSE(buf32FreeToSystem(h2));
    EXPECT_TRUE(buf32GetInfo(h2, &info)) << "a failed free leaves the buffer";
    EXPECT_EQ(buf32TestCallCount(BUF32_OP_FREE), 1);
    buf32TestReset();
    EXPECT_TRUE(buf32FreeToSystem(h2));
    EXPECT_TRUE(buf32Free(held));
}

TEST_F(BufferService, AllocRefusesBadRequests) {
    const int32_t big = std::numeric_limits<int32_t>::max();
    const struct {
        int32_t bits, w, h;
    } cases[] = {{8, 0, 1}, {8, 1, 0},         {8, -1, 5},   {16, 2, 2},
                 {1, 2, 2}, {8, 65536, 32768}, {32, big, 1}, {24, 1 << 20, 1 << 10}};
    for (const auto& c : cases) {
        HKOBUF h = 123;
        EXPECT_FALSE(buf32Alloc(&h, c.bits, c.w, c.h, 0, nullptr)) << c.bits << " " << c.w << "x" << c.h;
        EXPECT_EQ(h, 123u);
    }
    EXPECT_FALSE(buf32Alloc(nullptr, 8, 1, 1, 0, nullptr));
}

TEST_F(BufferService, StaleZeroAndUnknownHandlesFailCleanly) {
    HKOBUF h = 0;
    ASSERT_TRUE(buf32Alloc(&h, 8, 4, 4, 0, nullptr));
    ASSERT_TRUE(buf32Free(h));
    HKOBUF reused = 0;
    ASSERT_TRUE(buf32Alloc(&reused, 8, 4, 4, 0, nullptr));  // may take the same slot
    for (HKOBUF bad : {HKOBUF{0}, h, HKOBUF{0xFFFFFFFFu}, HKOBUF{0x12345}}) {
        if (bad == reused) continue;
        BUFINFO info;
        uint8_t* p = nullptr;
        uint8_t row[4];
        HKOBUF out = 0;
        EXPECT_FALSE(buf32GetInfo(bad, &info));
        EXPECT_FALSE(buf32Lock(bad, BUF32_LOCK_READ, &p));
        EXPECT_FALSE(buf32Unlock(bad));
        EXPECT_FALSE(buf32Line(bad, 0, BUF32_LINE_READ, row));
        EXPECT_EQ(buf32PointAddr(bad, 0, 0), nullptr);
        EXPECT_FALSE(buf32DupBuf(bad, &out));
        EXPECT_FALSE(buf32GetBuf(bad, 0, 0, 1, 1, &out));
        EXPECT_FALSE(buf32Free(bad));
    }
    EXPECT_TRUE(buf32Free(reused));
}

TEST_F(BufferService, AFreedHandleIsNeverIssuedAgain) {
    // Well past the point where a 14-bit generation would come round again,
    // with a few buffers alive so that slots rotate.
    HKOBUF kept[3] = {};
    for (HKOBUF& k : kept) ASSERT_TRUE(buf32Alloc(&k, 8, 1, 1, 0, nullptr));
    HKOBUF first = 0;
    ASSERT_TRUE(buf32Alloc(&first, 8, 2, 2, 0, nullptr));
    ASSERT_TRUE(buf32Free(first));
    std::unordered_set<HKOBUF> seen{first, kept[0], kept[1], kept[2]};
    for (int i = 0; i < 3 * 16383 + 100; ++i) {
        HKOBUF h = 0;
        ASSERT_TRUE(buf32Alloc(&h, 8, 1, 1, 0, nullptr)) << i;
        ASSERT_TRUE(seen.insert(h).second) << "handle " << h << " issued twice, at pair " << i;
        ASSERT_TRUE(buf32Free(h));
    }
    BUFINFO info;
    EXPECT_FALSE(buf32GetInfo(first, &info)) << "the first handle is still stale";
    for (HKOBUF k : kept) EXPECT_TRUE(buf32Free(k));
}

TEST_F(BufferService, LocksNestAndRowsNeedALock) {
    HKOBUF h = MakeBuffer(3, 2, {1, 2, 3, 4, 5, 6});
    uint8_t row[3] = {0, 0, 0};
    EXPECT_FALSE(buf32Line(h, 0, BUF32_LINE_READ, row)) << "rows are reachable only while locked";
    EXPECT_EQ(buf32PointAddr(h, 0, 0), nullptr);
    uint8_t *p1 = nullptr, *p2 = nullptr;
    ASSERT_TRUE(buf32Lock(h, BUF32_LOCK_READ, &p1));
    ASSERT_TRUE(buf32Lock(h, BUF32_LOCK_LINES, &p2));
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(buf32TestHeldLocks(), 2);
    EXPECT_TRUE(buf32Line(h, 1, BUF32_LINE_READ, row));
    EXPECT_EQ(std::vector<uint8_t>(row, row + 3), (std::vector<uint8_t>{4, 5, 6}));
    const uint8_t put[3] = {7, 8, 9};
    EXPECT_TRUE(buf32Line(h, 0, BUF32_LINE_WRITE, const_cast<uint8_t*>(put)));
    EXPECT_FALSE(buf32Line(h, 2, BUF32_LINE_READ, row));
    EXPECT_FALSE(buf32Line(h, -1, BUF32_LINE_READ, row));
    EXPECT_FALSE(buf32Line(h, 0, 3, row));
    EXPECT_EQ(buf32PointAddr(h, 2, 1), p1 + 5);
    EXPECT_EQ(buf32PointAddr(h, 3, 0), nullptr);
    EXPECT_EQ(buf32PointAddr(h, 0, 2), nullptr);
    EXPECT_FALSE(buf32Lock(h, 0, &p1));
    EXPECT_FALSE(buf32Lock(h, 5, &p1));
    EXPECT_TRUE(buf32Unlock(h));
    EXPECT_TRUE(buf32Unlock(h));
    EXPECT_FALSE(buf32Unlock(h)) << "an unlock without a lock fails";
    EXPECT_EQ(Pixels(h), (std::vector<uint8_t>{7, 8, 9, 4, 5, 6}));
    buf32Free(h);
}

TEST_F(BufferService, FreeingALockedBufferReleasesItsLocks) {
    HKOBUF h = MakeBuffer(2, 2, {});
    uint8_t* p = nullptr;
    ASSERT_TRUE(buf32Lock(h, BUF32_LOCK_READ, &p));
    EXPECT_TRUE(buf32Free(h));
    EXPECT_EQ(buf32TestHeldLocks(), 0);
}

TEST_F(BufferService, DupAndGetBufCopyExactly) {
    HKOBUF h = MakeBuffer(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    HKOBUF dup = 0, cut = 0;
    ASSERT_TRUE(buf32DupBuf(h, &dup));
    EXPECT_EQ(Pixels(dup), Pixels(h));
    ASSERT_TRUE(buf32GetBuf(h, 1, 1, 2, 2, &cut));
    EXPECT_EQ(Pixels(cut), (std::vector<uint8_t>{6, 7, 10, 11}));
    HKOBUF none = 0;
    EXPECT_FALSE(buf32GetBuf(h, 3, 0, 2, 1, &none)) << "the rectangle must lie inside";
    EXPECT_FALSE(buf32GetBuf(h, -1, 0, 1, 1, &none));
    EXPECT_FALSE(buf32GetBuf(h, 0, 0, 0, 1, &none));
    EXPECT_FALSE(buf32GetBuf(h, 1, 1, std::numeric_limits<int32_t>::max(), 1, &none));
    EXPECT_EQ(none, 0u);
    for (HKOBUF b : {h, dup, cut}) buf32Free(b);
}

TEST_F(BufferService, MergeIsClippedToBothBuffers) {
    HKOBUF src = MakeBuffer(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    HKOBUF dst = MakeBuffer(4, 4, {});
    EXPECT_TRUE(buf32MergeBuf(src, 0, 0, 3, 3, dst, 2, 2));  // only the top-left 2 x 2 fits
    EXPECT_EQ(Pixels(dst), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 4, 5}));
    EXPECT_TRUE(buf32MergeBuf(src, 1, 1, 5, 5, dst, -1, 0));  // clipped on the left of dst
    EXPECT_EQ(Pixels(dst), (std::vector<uint8_t>{6, 0, 0, 0, 9, 0, 0, 0, 0, 0, 1, 2, 0, 0, 4, 5}));
    EXPECT_TRUE(buf32MergeBuf(src, 0, 0, 3, 3, dst, 10, 10)) << "nothing to copy is no failure";
    EXPECT_FALSE(buf32MergeBuf(src, 0, 0, 3, 3, src, 1, 1));
    HKOBUF rgb = MakeBuffer(2, 2, {}, 24);
    EXPECT_FALSE(buf32MergeBuf(src, 0, 0, 2, 2, rgb, 0, 0)) << "depths must match";
    for (HKOBUF b : {src, dst, rgb}) buf32Free(b);
}

TEST_F(BufferService, ResampleAveragesWhenShrinking) {
    // 4 x 2 of two 2 x 2 blocks, 200 and 40: halving gives their means.
    HKOBUF h = MakeBuffer(4, 2, {200, 200, 40, 40, 200, 200, 40, 40});
    const int32_t wh[2] = {2, 1};
    HKOBUF out = 0;
    ASSERT_TRUE(ko32BufferResampleEx(wh, h, &out, 0, 0, 1));
    EXPECT_EQ(Pixels(out), (std::vector<uint8_t>{200, 40}));
    buf32Free(out);
    buf32Free(h);
}

TEST_F(BufferService, ResampleKeepsACentredObjectCentredAndInRange) {
    // A centred solid square enlarged and shrunk stays symmetric, in 0..255.
    HKOBUF h = kotest::MakeMask(21, 21, [](int32_t x, int32_t y) {
        return uint8_t(x >= 6 && x <= 14 && y >= 6 && y <= 14 ? 255 : 0);
    });
    for (int32_t size : {7, 10, 31, 42}) {
        const int32_t wh[2] = {size, size};
        HKOBUF out = 0;
        ASSERT_TRUE(ko32BufferResampleEx(wh, h, &out, 0, 0, 1));
        const auto px = Pixels(out);
        ASSERT_EQ(px.size(), size_t(size * size));
        for (int32_t y = 0; y < size; ++y)
            for (int32_t x = 0; x < size; ++x)
                EXPECT_EQ(px[size_t(y * size + x)], px[size_t(y * size + (size - 1 - x))]) << size;
        EXPECT_EQ(px[size_t((size / 2) * size + size / 2)], 255);
        EXPECT_EQ(px[0], 0);
        buf32Free(out);
    }
    const int32_t bad[2] = {0, 5};
    HKOBUF none = 0;
    EXPECT_FALSE(ko32BufferResampleEx(bad, h, &none, 0, 0, 1));
    EXPECT_FALSE(ko32BufferResampleEx(nullptr, h, &none, 0, 0, 1));
    buf32Free(h);
}

TEST_F(BufferService, FailureInjectionHitsExactlyTheNthCall) {
    HKOBUF h = MakeBuffer(2, 2, {});
    BUFINFO info;
    buf32TestFailNth(BUF32_OP_GETINFO, 2);
    EXPECT_TRUE(buf32GetInfo(h, &info));
    EXPECT_FALSE(buf32GetInfo(h, &info));
    EXPECT_TRUE(buf32GetInfo(h, &info));
    EXPECT_EQ(buf32TestCallCount(BUF32_OP_GETINFO), 3);
    buf32TestFailNth(BUF32_OP_ALLOC, 1);
    HKOBUF none = 0;
    EXPECT_FALSE(buf32Alloc(&none, 8, 1, 1, 0, nullptr));
    EXPECT_EQ(buf32TestLiveBuffers(), 1);
    buf32Free(h);
}

// Threads allocate, fill, duplicate and free at once, now and then a buffer
// large enough to go through the kept blocks. Each thread checks every
// buffer it makes: its size, its fill, its own bytes after writing them, a
// copy of the same bytes, and a large buffer filled with zeros.
TEST_F(BufferService, ConcurrentUseFromManyThreads) {
    constexpr int kThreads = 8, kRounds = 300;
    struct Tally {
        int made = 0;
        std::vector<std::string> faults;
    };
    std::vector<Tally> tally(kThreads);
    auto work = [](int t, Tally* out) {
        auto fault = [&](int round, const char* what) {
            if (out->faults.size() < 5) out->faults.push_back("round " + std::to_string(round) + ": " + what);
        };
        for (int i = 0; i < kRounds; ++i) {
            const bool large = i % 100 == 7;
            const int32_t w = large ? 1024 + t : 9 + t, h = large ? 1030 : 5 + i % 7;
            const size_t n = size_t(w) * size_t(h);
            const uint8_t v = uint8_t(t * 31 + i), fill[3] = {v, v, v};  // a colour is three bytes
            const uint8_t zeros[3] = {0, 0, 0};
            HKOBUF a = 0, b = 0;
            if (!buf32Alloc(&a, 8, w, h, t, large ? zeros : fill)) {
                fault(i, "alloc failed");
                continue;
            }
            BUFINFO info{};
            if (!buf32GetInfo(a, &info) || info.nWidth != w || info.nHeight != h || info.nKind != t)
                fault(i, "wrong info");
            std::vector<uint8_t> want(n, large ? 0 : v);
            if (Pixels(a) != want) fault(i, large ? "not zero" : "not filled");
            uint8_t* p = nullptr;
            if (buf32Lock(a, BUF32_LOCK_WRITE, &p)) {
                for (size_t k = 0; k < n; ++k) want[k] = p[k] = uint8_t(k * 7 + size_t(t) + size_t(i));
                buf32Unlock(a);
            }
            if (Pixels(a) != want) fault(i, "bytes changed");
            if (!buf32DupBuf(a, &b)) {
                fault(i, "dup failed");
            } else {
                if (Pixels(b) != want) fault(i, "copy differs");
                buf32Free(b);
            }
            if (buf32Free(a)) ++out->made;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t, &tally[size_t(t)]);
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(tally[size_t(t)].made, kRounds) << "thread " << t;
        EXPECT_EQ(tally[size_t(t)].faults, std::vector<std::string>{}) << "thread " << t;
    }
}

}  // namespace
