// Inputs and the memcpy floor shared by the engine benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/simd_level.h"
#include "ko32base.h"

namespace kobench {

// A disc of 255 on 0 with a ragged edge: a mask as the blurs meet them.
inline HKOBUF MakeDisc(int32_t side) {
    HKOBUF hb = 0;
    buf32Alloc(&hb, 8, side, side, 0, nullptr);
    uint8_t* p = nullptr;
    if (!hb || !buf32Lock(hb, BUF32_LOCK_WRITE, &p)) return hb;
    const int64_t c = side / 2, r2 = int64_t(side) * side / 9;
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            const int64_t d = (x - c) * (x - c) + (y - c) * (y - c) + ((x * 7 + y * 13) % 17) * side / 8;
            p[size_t(y) * size_t(side) + size_t(x)] = d < r2 ? 255 : 0;
        }
    buf32Unlock(hb);
    return hb;
}

// The disc that fills a side x side frame (radius side / 2 - 1), of 255, or
// textured: every byte inside different from its neighbours, so that no run
// of one byte can be filled.
inline HKOBUF MakeFullDisc(int32_t side, bool textured = false) {
    HKOBUF hb = 0;
    buf32Alloc(&hb, 8, side, side, 0, nullptr);
    uint8_t* p = nullptr;
    if (!hb || !buf32Lock(hb, BUF32_LOCK_WRITE, &p)) return hb;
    const int64_t c = side / 2, r = side / 2 - 1;
    for (int64_t y = 0; y < side; ++y)
        for (int64_t x = 0; x < side; ++x) {
            const bool inside = (x - c) * (x - c) + (y - c) * (y - c) <= r * r;
            p[y * side + x] = !inside ? 0 : textured ? uint8_t(1 + (x * 7 + y * 13) % 255) : 255;
        }
    buf32Unlock(hb);
    return hb;
}

// Times blur(src, dst) from a side x side disc (MakeDisc) into an 8-bit
// buffer of the same size; `name` says which failed.
template <typename Blur>
void BlurDisc(benchmark::State& state, int32_t side, const char* name, Blur blur) {
    HKOBUF src = MakeDisc(side);
    HKOBUF dst = 0;
    buf32Alloc(&dst, 8, side, side, 0, nullptr);
    for (auto _ : state) {
        if (!blur(src, dst)) state.SkipWithError(name);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * side * side);
    buf32Free(src);
    buf32Free(dst);
}

// memcpy of `bytes` bytes, timed: the floor of what any pass over them costs.
inline void MemcpyBytes(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// memcpy of a side x side buffer (side = the first argument).
inline void BM_Memcpy(benchmark::State& state) {
    MemcpyBytes(state, size_t(state.range(0)) * size_t(state.range(0)));
}

// Caps the library's vector level for the life of the object (0 portable,
// 1 SSE2, 2 AVX2: a benchmark argument), then puts the cap back.
class LevelCap {
  public:
    explicit LevelCap(int64_t level) : before_(ko::SimdCap()) {
        ko::CapSimdLevel(static_cast<ko::SimdLevel>(level));
    }
    ~LevelCap() { ko::CapSimdLevel(before_); }
    LevelCap(const LevelCap&) = delete;
    LevelCap& operator=(const LevelCap&) = delete;

  private:
    ko::SimdLevel before_;
};

}  // namespace kobench
