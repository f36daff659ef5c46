// The round blur beside a memcpy of the same buffer: 4096 x 4096 at CSS
// radius 8, 50, 150 and 1000 on one thread, at each vector level (the third
// argument: 0 portable, 1 SSE2, 2 AVX2), and at radius 50 with AVX2 on 1, 2,
// 4 and 8 threads (the last argument). Compare RoundBlur/4096/<radius>/2/1
// with Memcpy/4096 of the same run; the cost should not grow with the
// radius. Compare RoundBlur/4096/50/2/<threads> with each other in one run.
// The plane is the blurred image with the blur's reach around it.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "koshadow_threads.h"
#include "style/box_pass.h"
#include "style/round_blur.h"

namespace {

using kobench::BM_Memcpy;

void BM_RoundBlur(benchmark::State& state) {
    const int32_t side = int32_t(state.range(0));
    const ko::BoxPass pass = ko::BoxPassForRadius(double(state.range(1)));
    const kobench::LevelCap cap(state.range(2));
    const int32_t before = koSetThreadCount(int32_t(state.range(3)));
    HKOBUF disc = kobench::MakeDisc(side);
    uint8_t* bits = nullptr;
    buf32Lock(disc, BUF32_LOCK_READ, &bits);
    ko::Plane plane;
    int64_t pixels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ko::PadMaskIntoPlane(bits, side, side, 0, &plane);
        state.ResumeTiming();
        ko::StyleProgress progress;
        if (!ko::RoundBlurPlane(&plane, pass, &progress)) state.SkipWithError("RoundBlurPlane failed");
        benchmark::ClobberMemory();
        pixels += int64_t(side) * side;
    }
    state.SetBytesProcessed(pixels);
    buf32Unlock(disc);
    buf32Free(disc);
    koSetThreadCount(before);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundBlur)
    ->ArgsProduct({{4096}, {8, 50, 150, 1000}, {0, 1, 2}, {1}})
    ->ArgsProduct({{1024}, {8}, {2}, {1}})
    ->ArgsProduct({{4096}, {50}, {2}, {2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
