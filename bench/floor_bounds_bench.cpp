// The floor bounds search on a 4000 x 3000 silhouette: the reference scan that
// maps every candidate point beside the fast one that bisects each row.
#include <benchmark/benchmark.h>

#include "floor/floor_bounds.h"
#include "koshadow.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;

// args: type, slant, distance, length
SHADOWPARAM Record(const benchmark::State& state) {
    return SHADOWPARAM{24,
                       static_cast<int32_t>(state.range(0)),
                       static_cast<int32_t>(state.range(1)),
                       static_cast<int32_t>(state.range(2)),
                       static_cast<int32_t>(state.range(3)),
                       0};
}

void BM_FloorRectReference(benchmark::State& state) {
    const SHADOWPARAM p = Record(state);
    RECT r;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ko::FloorShadowRectReference(&p, kWidth, kHeight, &r, 100));
        benchmark::DoNotOptimize(r);
    }
}

void BM_FloorRectFast(benchmark::State& state) {
    const SHADOWPARAM p = Record(state);
    RECT r;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ko::FloorShadowRect(&p, kWidth, kHeight, &r, 100));
        benchmark::DoNotOptimize(r);
    }
}

void Cases(benchmark::internal::Benchmark* b) {
    b->Args({ST_FLOOR, 30, 50, 100});
    b->Args({ST_FLOOR_MIRROR, 30, 50, 100});
    b->Args({ST_FLOOR, 0, 90, 50});
    b->Args({ST_FLOOR, 60, 10, 200});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FloorRectReference)->Apply(Cases);
BENCHMARK(BM_FloorRectFast)->Apply(Cases);

}  // namespace
