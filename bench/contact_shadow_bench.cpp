// The contact-hardening floor shadow beside the plain floor shadow at the
// same far softness, through the exports, on a 1024 x 1024 disc: the plain
// one is the same floor with one blur from the contact to the tip (near =
// far), and koCreateFloorShadow with the pyramid engine at its widest
// softness. Compare Contact/<far> with Uniform/<far> of the same run.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "koshadow_style.h"

namespace {

constexpr int32_t kSide = 1024;

void Run(benchmark::State& state, int32_t nearBlur, int32_t farBlur) {
    HKOBUF disc = kobench::MakeDisc(kSide);
    const SHADOWPARAM floor{sizeof(SHADOWPARAM), ST_FLOOR, 30, 0, 100, 0};
    const CONTACTSTYLE c{sizeof(CONTACTSTYLE), nearBlur, farBlur, 100, 40, 0, 0};
    for (auto _ : state) {
        HKOBUF out = 0;
        SHADOWPOS pos;
        if (!koStyleContactShadow(disc, &floor, &c, 100, &out, &pos, nullptr)) state.SkipWithError("failed");
        buf32Free(out);
    }
    buf32Free(disc);
}

void BM_Contact(benchmark::State& state) {
    Run(state, 2, int32_t(state.range(0)));
}
void BM_Uniform(benchmark::State& state) {
    Run(state, int32_t(state.range(0)), int32_t(state.range(0)));
}

void BM_PyramidFloor(benchmark::State& state) {
    HKOBUF disc = kobench::MakeDisc(kSide);
    const SHADOWPARAM floor{sizeof(SHADOWPARAM), ST_FLOOR, 30, 0, 100, int32_t(state.range(0))};
    for (auto _ : state) {
        HKOBUF out = 0;
        SHADOWPOS pos;
        if (!koCreateFloorShadow(disc, &floor, &out, &pos, 1, 0, 100, nullptr)) state.SkipWithError("failed");
        buf32Free(out);
    }
    buf32Free(disc);
}

}  // namespace

BENCHMARK(BM_Contact)->Arg(50)->Arg(150)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Uniform)->Arg(50)->Arg(150)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PyramidFloor)->Arg(50)->Arg(150)->Unit(benchmark::kMillisecond);
