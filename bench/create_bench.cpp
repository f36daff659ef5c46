// The creation entries end to end on a 4096 x 4096 source, beside the blur
// engine each one runs on its padded mask and beside memcpy of the source.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "blur/pyramid_blur.h"
#include "blur/soft_blur.h"
#include "koshadow.h"

namespace {

constexpr int32_t kSize = 4096;

using kobench::MakeDisc;

BENCHMARK(kobench::BM_Memcpy)->Arg(kSize)->Unit(benchmark::kMillisecond);

// args: type, softness, engine (1 soft, 0 pyramid)
void BM_CreateShadow(benchmark::State& state) {
    HKOBUF src = MakeDisc(kSize);
    const SHADOWPARAM p{sizeof(SHADOWPARAM), int32_t(state.range(0)), 30, 40, 100, int32_t(state.range(1))};
    for (auto _ : state) {
        HKOBUF result = 0;
        SHADOWPOS pos;
        if (!koCreateShadow(src, &p, &result, &pos, 1, int32_t(state.range(2)), nullptr))
            state.SkipWithError("failed");
        buf32Free(result);
    }
    buf32Free(src);
}

// The engine alone on the padded mask of an offset shadow.
void BM_Engine(benchmark::State& state) {
    const int32_t softness = int32_t(state.range(0));
    HKOBUF src = MakeDisc(kSize + 2 * softness), dst = 0;
    buf32Alloc(&dst, 8, kSize + 2 * softness, kSize + 2 * softness, 0, nullptr);
    for (auto _ : state) {
        const int32_t ok = state.range(1) ? ko::SoftBlur(src, dst, softness, nullptr)
                                          : ko::PyramidBlur(src, dst, softness, nullptr);
        if (!ok) state.SkipWithError("failed");
    }
    buf32Free(src);
    buf32Free(dst);
}

void CreateArgs(benchmark::internal::Benchmark* b) {
    for (int64_t type : {ST_RIGHT_DOWN, ST_FLOOR, ST_FLOOR_MIRROR})
        for (int64_t softness : {8, 50})
            for (int64_t engine : {1, 0}) b->Args({type, softness, engine});
}
BENCHMARK(BM_CreateShadow)->Apply(CreateArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Engine)->ArgsProduct({{8, 50}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
