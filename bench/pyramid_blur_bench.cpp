// The pyramid blur beside a memcpy of the same buffer, at three sizes and
// three softnesses, and at each vector level (the last argument). Compare
// PyramidBlur/<size>/<softness>/<level> with Memcpy/<size> of the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "blur/pyramid_blur.h"
#include "bench_support.h"
#include "ko32base.h"

namespace {

using kobench::BM_Memcpy;

void BM_PyramidBlur(benchmark::State& state) {
    const kobench::LevelCap cap(state.range(2));
    const int32_t side = int32_t(state.range(0));
    const int32_t softness = int32_t(state.range(1));
    kobench::BlurDisc(state, side, "PyramidBlur failed",
                      [&](HKOBUF src, HKOBUF dst) { return ko::PyramidBlur(src, dst, softness, nullptr); });
}

// Softness across and down of their own, beside the square blur of each
// amount in the same run: BM_PyramidBlur/4096/<amount>/2.
void BM_PyramidBlurXY(benchmark::State& state) {
    const int32_t side = int32_t(state.range(0));
    const int32_t across = int32_t(state.range(1)), down = int32_t(state.range(2));
    kobench::BlurDisc(state, side, "PyramidBlurXY failed", [&](HKOBUF src, HKOBUF dst) {
        return ko::PyramidBlurXY(src, dst, across, down, nullptr);
    });
}

}  // namespace

BENCHMARK(BM_Memcpy)->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PyramidBlur)
    ->ArgsProduct({{1024, 4096, 8192}, {8, 50, 150}, {2}})
    ->Unit(benchmark::kMillisecond);
// The same at each vector level: 0 portable, 1 SSE2, 2 AVX2.
BENCHMARK(BM_PyramidBlur)->ArgsProduct({{4096}, {8, 50}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PyramidBlur)->ArgsProduct({{4096}, {24}, {2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PyramidBlurXY)
    ->Args({4096, 24, 8})
    ->Args({4096, 8, 24})
    ->Args({4096, 150, 8})
    ->Args({4096, 8, 150})
    ->Args({4096, 24, 0})
    ->Args({4096, 0, 24})
    ->Unit(benchmark::kMillisecond);
