// The looks of koshadow_looks.h beside memcpy and beside the round blur of
// the same disc, through the exports. The long shadow's cost is linear in
// the pixels, so LongShadow/<length> over Memcpy/<length> stays flat as the
// length grows; the reflection's is the same at every blur radius. The long
// shadow and the reflection run on one thread (third argument 1), on the
// default count (0: one thread a megapixel or so) and on 8, on a disc of
// 1024 x 1024 and of 4096 x 4096 (last argument), beside memcpy of their
// canvas.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_support.h"
#include "koshadow_looks.h"
#include "koshadow_style.h"
#include "koshadow_threads.h"

namespace {

// The thread count of one run, set back after it.
class Threads {
  public:
    explicit Threads(int64_t n) : before_(koSetThreadCount(int32_t(n))) {}
    ~Threads() { koSetThreadCount(before_); }

  private:
    int32_t before_;
};

constexpr int32_t kSide = 1024;

void BM_LongShadow(benchmark::State& state) {
    HKOBUF disc = kobench::MakeDisc(int32_t(state.range(3)));
    const LONGSHADOW s{sizeof(LONGSHADOW), int32_t(state.range(1)), int32_t(state.range(0)), 80, 0, 0};
    const Threads threads(state.range(2));
    int64_t pixels = 0;
    for (auto _ : state) {
        HKOBUF out = 0;
        SHADOWPOS pos;
        if (!koLongShadow(disc, &s, &out, &pos, nullptr)) state.SkipWithError("failed");
        pixels = int64_t{pos.nWidth} * pos.nHeight;
        buf32Free(out);
    }
    state.counters["Mpx"] = double(pixels) / 1e6;
    state.SetItemsProcessed(state.iterations() * pixels);
    buf32Free(disc);
}
BENCHMARK(BM_LongShadow)
    ->ArgsProduct({{64, 512, 2048}, {135, 160}, {1, 0, 8}, {1024, 4096}})
    ->Unit(benchmark::kMillisecond);

// The long shadow of length 512 at 135 and 160 degrees, blurred along it by
// the first argument: its cost beside the sharp one's stays the same as the
// blur grows.
void BM_LongShadowBlurred(benchmark::State& state) {
    HKOBUF disc = kobench::MakeDisc(int32_t(state.range(3)));
    const LONGSHADOWBLUR s{sizeof(LONGSHADOWBLUR),
                           {sizeof(LONGSHADOW), int32_t(state.range(1)), 512, 80, 0, 0},
                           int32_t(state.range(0))};
    const Threads threads(state.range(2));
    int64_t pixels = 0;
    for (auto _ : state) {
        HKOBUF out = 0;
        SHADOWPOS pos;
        if (!koLongShadowBlurred(disc, &s, &out, &pos, nullptr)) state.SkipWithError("failed");
        pixels = int64_t{pos.nWidth} * pos.nHeight;
        buf32Free(out);
    }
    state.counters["Mpx"] = double(pixels) / 1e6;
    state.SetItemsProcessed(state.iterations() * pixels);
    buf32Free(disc);
}
BENCHMARK(BM_LongShadowBlurred)
    ->ArgsProduct({{0, 8, 200}, {135, 160}, {1, 0, 8}, {1024, 4096}})
    ->Unit(benchmark::kMillisecond);

// memcpy of as many bytes as the long shadow's canvas at 135 degrees, by
// length and side.
void BM_Memcpy(benchmark::State& state) {
    const int64_t steps = (state.range(0) * 7071 + 5000) / 10000, side = state.range(1);
    const size_t bytes = size_t(side + steps) * size_t(side + steps + 1);
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_Memcpy)->ArgsProduct({{64, 512, 2048}, {1024, 4096}})->Unit(benchmark::kMillisecond);

// The nearest existing look: one round-blurred shadow of the disc.
void BM_RoundBlurShadow(benchmark::State& state) {
    HKOBUF disc = kobench::MakeDisc(kSide);
    STYLESHADOW s{};
    s.cbSize = sizeof s;
    s.nBlur = int32_t(state.range(0));
    s.nOpacity = 80;
    for (auto _ : state) {
        HKOBUF out = 0;
        SHADOWPOS pos;
        if (!koStyleShadow(disc, &s, &out, &pos, nullptr)) state.SkipWithError("failed");
        buf32Free(out);
    }
    buf32Free(disc);
}
BENCHMARK(BM_RoundBlurShadow)->Arg(24)->Unit(benchmark::kMillisecond);

// The reflection of an RGBA disc of a side over half as many rows, at a
// blur radius.
void BM_Reflection(benchmark::State& state) {
    const int32_t side = int32_t(state.range(2));
    HKOBUF disc = kobench::MakeDisc(side);
    HKOBUF object = 0;
    uint8_t *in = nullptr, *out = nullptr;
    if (!buf32Alloc(&object, 32, side, side, 0, nullptr) || !buf32Lock(disc, BUF32_LOCK_READ, &in) ||
        !buf32Lock(object, BUF32_LOCK_WRITE, &out)) {
        state.SkipWithError("no object");
        return;
    }
    for (int32_t i = 0; i < side * side; ++i) {
        out[4 * i] = 40;
        out[4 * i + 1] = 90;
        out[4 * i + 2] = 200;
        out[4 * i + 3] = in[i];
    }
    buf32Unlock(object);
    buf32Unlock(disc);
    const REFLECTION r{sizeof(REFLECTION), 60, side / 2, int32_t(state.range(0)), 0};
    const Threads threads(state.range(1));
    for (auto _ : state) {
        HKOBUF result = 0;
        SHADOWPOS pos;
        if (!koReflection(object, &r, &result, &pos, nullptr)) state.SkipWithError("failed");
        buf32Free(result);
    }
    buf32Free(object);
    buf32Free(disc);
}
BENCHMARK(BM_Reflection)->ArgsProduct({{0, 8, 120}, {1, 0, 8}, {1024, 4096}})->Unit(benchmark::kMillisecond);

// memcpy of as many bytes as the reflection's canvas, by blur radius and side.
void BM_ReflectionMemcpy(benchmark::State& state) {
    const size_t side = size_t(state.range(1));
    kobench::MemcpyBytes(state, (side + 2 * size_t(state.range(0))) * (side / 2) * 4);
}
BENCHMARK(BM_ReflectionMemcpy)->ArgsProduct({{0, 8, 120}, {1024, 4096}})->Unit(benchmark::kMillisecond);

// The shadow of one and of four lights on the 1024 x 1024 disc, beside the
// contact shadow's nearest look (BM_RoundBlurShadow above).
void BM_LightShadow(benchmark::State& state) {
    HKOBUF disc = kobench::MakeDisc(kSide);
    LIGHTSHADOW s{};
    s.cbSize = sizeof s;
    s.nTilt = 40;
    s.nFarOpacity = 40;
    s.nCount = int32_t(state.range(0));
    for (int32_t i = 0; i < s.nCount; ++i) s.aLights[i] = LIGHT{30 + 90 * i, 40, 4, 60};
    for (auto _ : state) {
        HKOBUF out = 0;
        SHADOWPOS pos;
        if (!koLightShadow(disc, &s, &out, &pos, nullptr)) state.SkipWithError("failed");
        buf32Free(out);
    }
    buf32Free(disc);
}
BENCHMARK(BM_LightShadow)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The photographed shadow of a 1024 x 1024 photograph beside its disc, near
// the object (a reach) and everywhere.
void BM_KeptShadow(benchmark::State& state) {
    HKOBUF disc = kobench::MakeDisc(kSide);
    HKOBUF photo = 0;
    uint8_t* out = nullptr;
    if (!buf32Alloc(&photo, 24, kSide, kSide, 0, nullptr) || !buf32Lock(photo, BUF32_LOCK_WRITE, &out)) {
        state.SkipWithError("no photograph");
        return;
    }
    for (int32_t i = 0; i < kSide * kSide * 3; ++i) out[i] = uint8_t(180 + (i / 3) % 70);
    buf32Unlock(photo);
    const KEPTSHADOW k{sizeof(KEPTSHADOW), 0xFFFFFF, 12, int32_t(state.range(0)), 0};
    for (auto _ : state) {
        HKOBUF result = 0;
        SHADOWPOS pos;
        if (!koKeptShadow(photo, disc, &k, &result, &pos, nullptr)) state.SkipWithError("failed");
        buf32Free(result);
    }
    buf32Free(photo);
    buf32Free(disc);
}
BENCHMARK(BM_KeptShadow)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
