// The soft blur beside a memcpy of the same buffer, at three sizes and three
// softnesses, in the fast form and (on 1024^2) the reference form, on a disc
// (mostly flat, as shadow masks are) and on noise (nothing flat; also at
// softness 55, the first whose box windows are summed from 32-bit prefix
// rows, and 100, whose tap rows lie far apart). Compare
// SoftBlur/<size>/<softness> with Memcpy/<size> of the same run. BoxPass and
// GaussPass time one pass alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "blur/box_mean.h"
#include "blur/gauss_kernel.h"
#include "blur/soft_blur.h"
#include "blur/soft_blur_state.h"
#include "blur/spaced_gauss.h"
#include "bench_support.h"
#include "ko32base.h"

namespace {

using kobench::BM_Memcpy;
using kobench::MakeDisc;

// Random bytes: no flat parts at all, the slowest input for the passes.
HKOBUF MakeNoise(int32_t side) {
    HKOBUF hb = 0;
    buf32Alloc(&hb, 8, side, side, 0, nullptr);
    uint8_t* p = nullptr;
    if (!hb || !buf32Lock(hb, BUF32_LOCK_WRITE, &p)) return hb;
    uint32_t x = 12345;
    for (size_t i = 0; i < size_t(side) * size_t(side); ++i) {
        x = x * 1664525u + 1013904223u;
        p[i] = uint8_t(x >> 24);
    }
    buf32Unlock(hb);
    return hb;
}

void Run(benchmark::State& state, bool plain, bool noise = false) {
    const int32_t side = int32_t(state.range(0));
    const int32_t softness = int32_t(state.range(1));
    HKOBUF src = noise ? MakeNoise(side) : MakeDisc(side);
    HKOBUF dst = 0;
    buf32Alloc(&dst, 8, side, side, 0, nullptr);
    ko::SetSoftBlurReferenceForm(plain);
    for (auto _ : state) {
        if (!ko::SoftBlur(src, dst, softness, nullptr)) state.SkipWithError("SoftBlur failed");
        benchmark::ClobberMemory();
    }
    ko::SetSoftBlurReferenceForm(false);
    state.SetBytesProcessed(int64_t(state.iterations()) * side * side);
    buf32Free(src);
    buf32Free(dst);
}

void BM_SoftBlur(benchmark::State& state) {
    Run(state, false);
}
// The fast form at one vector level (the last argument: 0 portable, 1 SSE2,
// 2 AVX2).
void BM_SoftBlurAtLevel(benchmark::State& state) {
    const kobench::LevelCap cap(state.range(2));
    Run(state, false);
}
void BM_SoftBlurReference(benchmark::State& state) {
    Run(state, true);
}
void BM_SoftBlurNoise(benchmark::State& state) {
    Run(state, false, true);
}

// One pass alone, on buffers locked as the engine locks them, so that the
// share of each pass in the whole can be seen.
void RunPass(benchmark::State& state, bool gauss) {
    const int32_t side = int32_t(state.range(0));
    const int32_t softness = int32_t(state.range(1));
    HKOBUF src = MakeDisc(side);
    HKOBUF dst = 0;
    buf32Alloc(&dst, 8, side, side, 0, nullptr);
    uint8_t* p = nullptr;
    buf32Lock(src, BUF32_LOCK_READ, &p);
    buf32Lock(dst, BUF32_LOCK_READWRITE, &p);
    std::vector<uint32_t> work(size_t(side) * size_t(side));
    ko::BuildGaussKernel(3, ko::SoftSigma(softness), ko::SoftSpacing(softness));
    ko::t_progressTotal = side;
    for (auto _ : state) {
        ko::t_progressBase = 0;
        ko::t_rowExtra = 0;
        const int32_t code =
            gauss
                ? ko::SpacedGaussFilter(src, dst, side, side, ko::SoftSpacing(softness), 3, nullptr)
                : ko::BoxMeanFilter(src, dst, side, side, ko::SoftBoxRadius(softness), work.data(), nullptr);
        if (code) state.SkipWithError("pass failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * side * side);
    buf32Unlock(dst);
    buf32Unlock(src);
    buf32Free(src);
    buf32Free(dst);
}

void BM_BoxPass(benchmark::State& state) {
    RunPass(state, false);
}
void BM_GaussPass(benchmark::State& state) {
    RunPass(state, true);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftBlur)->ArgsProduct({{1024, 4096, 8192}, {8, 50, 150}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftBlurAtLevel)->ArgsProduct({{4096}, {8, 50}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftBlurNoise)
    ->ArgsProduct({{1024, 4096, 8192}, {8, 55, 100, 150}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftBlurReference)->ArgsProduct({{1024}, {8, 150}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxPass)->ArgsProduct({{4096}, {8, 50, 150}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussPass)->ArgsProduct({{4096}, {8, 50, 150}})->Unit(benchmark::kMillisecond);
