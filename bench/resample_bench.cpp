// The resampler on a 4096 x 4096 mask and on long thin ones, beside the
// memcpy floor. Time per output pixel should stay flat as the long side
// grows: the work is linear in pixels on both axes.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_support.h"
#include "ko32base.h"

namespace {

HKOBUF MakeSource(int32_t w, int32_t h, int32_t bits) {
    HKOBUF hb = 0;
    buf32Alloc(&hb, bits, w, h, 0, nullptr);
    uint8_t* p = nullptr;
    if (!hb || !buf32Lock(hb, BUF32_LOCK_WRITE, &p)) return hb;
    const int64_t n = int64_t(w) * h * (bits / 8);
    for (int64_t i = 0; i < n; ++i) p[i] = uint8_t((i * 131) >> 7);
    buf32Unlock(hb);
    return hb;
}

// Arguments: source width, height, bits per pixel, new width, new height.
void BM_Resample(benchmark::State& state) {
    const auto w = int32_t(state.range(0)), h = int32_t(state.range(1)), bits = int32_t(state.range(2));
    const int32_t wh[2] = {int32_t(state.range(3)), int32_t(state.range(4))};
    HKOBUF src = w == 4096 && h == 4096 && bits == 8 ? kobench::MakeDisc(4096) : MakeSource(w, h, bits);
    for (auto _ : state) {
        HKOBUF out = 0;
        if (!ko32BufferResampleEx(wh, src, &out, 0, 0, 1)) {
            state.SkipWithError("resample failed");
            break;
        }
        buf32Free(out);
    }
    const int64_t pixels = int64_t(wh[0]) * wh[1] + int64_t(w) * h;
    state.counters["ns_per_pixel"] = benchmark::Counter(
        double(pixels) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    buf32Free(src);
}

using kobench::BM_Memcpy;
BENCHMARK(BM_Memcpy)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample)
    ->ArgNames({"w", "h", "bits", "nw", "nh"})
    ->Args({4096, 4096, 8, 2048, 2048})
    ->Args({4096, 4096, 8, 6144, 6144})
    ->Args({4096, 4096, 8, 4100, 4100})
    ->Args({4096, 4096, 32, 2048, 2048})
    ->Args({4096, 4096, 32, 8192, 8192})
    ->Args({1, 1 << 20, 8, 1, 1 << 19})
    ->Args({1, 1 << 24, 8, 1, 1 << 23})
    ->Args({1 << 20, 1, 8, 1 << 19, 1})
    ->Args({1 << 24, 1, 8, 1 << 23, 1})
    ->Args({1, 1 << 20, 8, 1, 1 << 21})
    ->Args({1, 1 << 24, 8, 1, 1 << 25})
    ->Args({1 << 20, 1, 8, 1 << 21, 1})
    ->Args({1 << 24, 1, 8, 1 << 25, 1})
    ->Args({1, 1, 8, 1 << 27, 1})
    ->Args({1, 1, 8, 1, 1 << 27})
    ->Args({3, 1 << 22, 8, 2, 1 << 21})
    ->Unit(benchmark::kMillisecond);

}  // namespace
