// The floor renderer on a 4096 x 4096 silhouette, fast (also kept to its
// portable code) and plain, beside
// memcpy of the destination it draws.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_support.h"
#include "floor/floor_bounds.h"
#include "floor/floor_render.h"
#include "koshadow.h"

namespace {

constexpr int32_t kSize = 4096;

// args: type, slant, distance, length
SHADOWPARAM Record(const benchmark::State& state) {
    return SHADOWPARAM{24,
                       static_cast<int32_t>(state.range(0)),
                       static_cast<int32_t>(state.range(1)),
                       static_cast<int32_t>(state.range(2)),
                       static_cast<int32_t>(state.range(3)),
                       0};
}

struct Scene {
    HKOBUF silhouette = 0, dest = 0;
    int32_t dw = 0, dh = 0;
    explicit Scene(const SHADOWPARAM& p, bool textured = false) {
        silhouette = kobench::MakeFullDisc(kSize, textured);
        RECT r;
        ko::GetBufferFloorRect(&p, silhouette, &r, 100);
        dw = std::abs(r.right - r.left) + 1;
        dh = std::abs(r.bottom - r.top) + 1;
        buf32Alloc(&dest, 8, dw, dh, 1, nullptr);
    }
    ~Scene() {
        buf32Free(silhouette);
        buf32Free(dest);
    }
};

void Render(benchmark::State& state, decltype(&ko::ProjectFloorShadow) render, bool textured = false) {
    const SHADOWPARAM p = Record(state);
    Scene s(p, textured);
    const int32_t sampling = static_cast<int32_t>(state.range(4));
    for (auto _ : state) benchmark::DoNotOptimize(render(&p, s.silhouette, &s.dest, sampling, 100, nullptr));
    state.counters["dest_px"] = double(s.dw) * double(s.dh);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.dw) * int64_t(s.dh));
}

void BM_FloorRenderFast(benchmark::State& state) {
    Render(state, &ko::ProjectFloorShadow);
}
// The fast drawing kept to its portable code.
void BM_FloorRenderPortable(benchmark::State& state) {
    const kobench::LevelCap cap(0);
    Render(state, &ko::ProjectFloorShadow);
}
void BM_FloorRenderFastTextured(benchmark::State& state) {
    Render(state, &ko::ProjectFloorShadow, true);
}
void BM_FloorRenderReference(benchmark::State& state) {
    Render(state, &ko::ProjectFloorShadowReference);
}

// memcpy of a buffer as large as the destination of the same record.
void BM_MemcpyDest(benchmark::State& state) {
    const SHADOWPARAM p = Record(state);
    Scene s(p);
    kobench::MemcpyBytes(state, size_t(s.dw) * size_t(s.dh));
}

// args: type, slant, distance, length, sampling
void Cases(benchmark::internal::Benchmark* b) {
    for (int64_t sampling : {0, 1}) {
        b->Args({ST_FLOOR, 30, 50, 100, sampling});
        b->Args({ST_FLOOR_MIRROR, 0, 100, 200, sampling});
        b->Args({ST_FLOOR, 60, 90, 150, sampling});
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MemcpyDest)->Apply(Cases);
BENCHMARK(BM_FloorRenderFast)->Apply(Cases);
BENCHMARK(BM_FloorRenderPortable)->Apply(Cases);
BENCHMARK(BM_FloorRenderFastTextured)->Apply(Cases);
BENCHMARK(BM_FloorRenderReference)->Apply(Cases)->Iterations(1);

}  // namespace
