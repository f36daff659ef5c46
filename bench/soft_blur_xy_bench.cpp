// The soft blur with its own softness across and down beside the same
// blur at the larger amount both ways and a memcpy of the buffer: compare
// SoftBlurXY/<size>/<across>/<down> with SoftBlur/<size>/<larger> and
// Memcpy/<size> of the same run.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench_support.h"
#include "blur/soft_blur.h"
#include "ko32base.h"

namespace {

using kobench::BM_Memcpy;

void BM_SoftBlurXY(benchmark::State& state) {
    const int32_t side = int32_t(state.range(0));
    const int32_t across = int32_t(state.range(1)), down = int32_t(state.range(2));
    kobench::BlurDisc(state, side, "SoftBlurXY failed", [&](HKOBUF src, HKOBUF dst) {
        return ko::SoftBlurXY(src, dst, across, down, nullptr);
    });
}
BENCHMARK(BM_SoftBlurXY)
    ->Args({1024, 24, 8})
    ->Args({1024, 8, 24})
    ->Args({1024, 60, 0})
    ->Args({4096, 24, 8})
    ->Unit(benchmark::kMillisecond);

void BM_SoftBlur(benchmark::State& state) {
    const int32_t side = int32_t(state.range(0)), softness = int32_t(state.range(1));
    kobench::BlurDisc(state, side, "SoftBlur failed",
                      [&](HKOBUF src, HKOBUF dst) { return ko::SoftBlur(src, dst, softness, nullptr); });
}
BENCHMARK(BM_SoftBlur)->Args({1024, 24})->Args({1024, 60})->Args({4096, 24})->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Memcpy)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
