// The engines and the entries at 1, 2, 4 and 8 threads, beside memcpy of the
// same buffer on one thread and on all of them, in one run:
//   Engine/<engine>/<side>/<softness>/<mask>/<threads>
//     engine 0 soft blur, 1 pyramid blur, 2 floor renderer (softness unused)
//   Entry/<entry>/<side>/<softness>/<mask>/<threads>
//     entry 0 koCreateShadow with the soft engine, 1 with the pyramid
//     engine (centred, 100 %), 2 koCreateFloorShadow with the soft engine
//   Memcpy/<side>/<threads>
//   EngineBusy/..., EntryBusy/...: the same at 1024^2 and 2048^2 while a
//     second process keeps every core busy (one spinning child a core)
// threads 0 is the library's own choice. mask 0 a disc, 1 uniform noise,
// 2 anti-aliased text. Compare ratios within one run only: the machine is
// shared.
#include <benchmark/benchmark.h>

#if defined(__linux__)
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "blur/pyramid_blur.h"
#include "blur/soft_blur.h"
#include "core/thread_pool.h"
#include "floor/floor_bounds.h"
#include "floor/floor_render.h"
#include "koshadow.h"
#include "koshadow_threads.h"

namespace {

HKOBUF NewMask(int32_t side, uint8_t** p) {
    HKOBUF hb = 0;
    buf32Alloc(&hb, 8, side, side, 0, nullptr);
    if (hb && !buf32Lock(hb, BUF32_LOCK_WRITE, p)) *p = nullptr;
    return hb;
}

HKOBUF MakeNoise(int32_t side) {
    uint8_t* p = nullptr;
    HKOBUF hb = NewMask(side, &p);
    if (!p) return hb;
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size_t(side) * size_t(side); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = uint8_t(x >> 24);
    }
    buf32Unlock(hb);
    return hb;
}

// Lines of glyph-like strokes with soft edges: each cell of a line holds two
// or three strokes (bars, slants and bowls), their coverage worked out from
// the distance to the stroke, as a rasterised font gives.
HKOBUF MakeText(int32_t side) {
    uint8_t* p = nullptr;
    HKOBUF hb = NewMask(side, &p);
    if (!p) return hb;
    std::memset(p, 0, size_t(side) * size_t(side));
    const int32_t cell = 24, line = 40, half = 1;  // strokes 3 pixels wide
    uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int32_t top = 8; top + line < side; top += line) {
        for (int32_t left = 8; left + cell < side; left += cell) {
            if (next() % 7 == 0) continue;  // a space
            const int32_t strokes = 2 + int32_t(next() % 2);
            for (int32_t s = 0; s < strokes; ++s) {
                const double x0 = left + 2 + next() % 16, y0 = top + next() % 8;
                const double x1 = left + 2 + next() % 16, y1 = top + 20 + next() % 8;
                const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
                for (int32_t y = top; y < top + line; ++y)
                    for (int32_t x = left; x < left + cell; ++x) {
                        double t = ((x - x0) * dx + (y - y0) * dy) / len2;
                        t = t < 0 ? 0 : t > 1 ? 1 : t;
                        const double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
                        const double d = std::sqrt(ex * ex + ey * ey) - half;
                        const double cover = d <= 0 ? 1 : d >= 1 ? 0 : 1 - d;
                        uint8_t& px = p[size_t(y) * size_t(side) + size_t(x)];
                        const uint8_t v = uint8_t(std::lround(cover * 255));
                        if (v > px) px = v;
                    }
            }
        }
    }
    buf32Unlock(hb);
    return hb;
}

HKOBUF MakeMask(int32_t side, int64_t kind) {
    return kind == 0 ? kobench::MakeDisc(side) : kind == 1 ? MakeNoise(side) : MakeText(side);
}

class Threads {
  public:
    explicit Threads(int64_t n) : before_(koSetThreadCount(int32_t(n))) {}
    ~Threads() { koSetThreadCount(before_); }

  private:
    int32_t before_;
};

SHADOWPARAM Floor() {
    return SHADOWPARAM{24, ST_FLOOR, 30, 20, 100, 0};
}

void BM_Engine(benchmark::State& state) {
    const int64_t engine = state.range(0);
    const int32_t side = int32_t(state.range(1)), softness = int32_t(state.range(2));
    HKOBUF src = MakeMask(side, state.range(3));
    const Threads threads(state.range(4));
    HKOBUF dst = 0;
    int64_t pixels = int64_t(side) * side;
    const SHADOWPARAM floor = Floor();
    if (engine == 2) {
        RECT r;
        ko::GetBufferFloorRect(&floor, src, &r, 100);
        const int32_t dw = std::abs(r.right - r.left) + 1, dh = std::abs(r.bottom - r.top) + 1;
        buf32Alloc(&dst, 8, dw, dh, 0, nullptr);
        pixels = int64_t(dw) * dh;
    } else {
        buf32Alloc(&dst, 8, side, side, 0, nullptr);
    }
    for (auto _ : state) {
        const int32_t ok = engine == 0   ? ko::SoftBlur(src, dst, softness, nullptr)
                           : engine == 1 ? ko::PyramidBlur(src, dst, softness, nullptr)
                                         : ko::ProjectFloorShadow(&floor, src, &dst, 1, 100, nullptr);
        if (!ok) state.SkipWithError("failed");
    }
    state.counters["px"] = double(pixels);
    buf32Free(src);
    buf32Free(dst);
}

void BM_Entry(benchmark::State& state) {
    const int64_t entry = state.range(0);
    const int32_t side = int32_t(state.range(1)), softness = int32_t(state.range(2));
    HKOBUF src = MakeMask(side, state.range(3));
    const Threads threads(state.range(4));
    const SHADOWPARAM centre{24, ST_CENTER, 0, 0, 100, softness};
    SHADOWPARAM floor = Floor();
    floor.nSoftness = softness;
    for (auto _ : state) {
        HKOBUF result = 0;
        SHADOWPOS pos;
        const int32_t ok = entry == 2 ? koCreateFloorShadow(src, &floor, &result, &pos, 1, 1, 100, nullptr)
                                      : koCreateShadow(src, &centre, &result, &pos, 1, entry == 0, nullptr);
        if (!ok) state.SkipWithError("failed");
        buf32Free(result);
    }
    buf32Free(src);
}

// A spinning child process on each core the benchmark may run on, while it
// lives (none but on Linux); the children die with the benchmark if it dies
// first.
class BusyCores {
  public:
    BusyCores() {
#if defined(__linux__)
        cpu_set_t set;
        CPU_ZERO(&set);
        const int n = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : ko::CoreCount();
        for (int i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) __asm__ volatile("");
            }
            if (pid > 0) pids_.push_back(pid);
        }
#endif
    }
    ~BusyCores() {
#if defined(__linux__)
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
#endif
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

  private:
#if defined(__linux__)
    std::vector<pid_t> pids_;
#endif
};

void BM_EngineBusy(benchmark::State& state) {
    const BusyCores busy;
    BM_Engine(state);
}

void BM_EntryBusy(benchmark::State& state) {
    const BusyCores busy;
    BM_Entry(state);
}

// memcpy of a side x side buffer on `threads` threads, in bands on the pool.
void BM_Memcpy(benchmark::State& state) {
    const size_t side = size_t(state.range(0));
    const int32_t threads = int32_t(state.range(1) == 0 ? ko::CoreCount() : state.range(1));
    std::vector<uint8_t> a(side * side, 1), b(side * side);
    auto rows = [&](int32_t begin, int32_t end, int32_t) {
        std::memcpy(b.data() + size_t(begin) * side, a.data() + size_t(begin) * side,
                    size_t(end - begin) * side);
        return true;
    };
    for (auto _ : state) {
        ko::RunRowBands(int32_t(side), ko::BandRows(int32_t(side), threads, 16), threads, ko::BandBody(rows));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(side * side));
}

void EngineArgs(benchmark::internal::Benchmark* b) {
    for (int64_t side : {1024, 2048, 4096, 8192})
        for (int64_t mask : {0, 1, 2})
            for (int64_t threads : {1, 2, 4, 8, 0}) {
                for (int64_t engine : {0, 1})
                    for (int64_t softness : {1, 8, 50, 150}) b->Args({engine, side, softness, mask, threads});
                b->Args({2, side, 0, mask, threads});
            }
}
void EntryArgs(benchmark::internal::Benchmark* b) {
    for (int64_t side : {1024, 2048, 4096, 8192})
        for (int64_t mask : {0, 1, 2})
            for (int64_t threads : {1, 2, 4, 8, 0})
                for (int64_t entry : {0, 1, 2})
                    for (int64_t softness : {1, 8, 50, 150}) b->Args({entry, side, softness, mask, threads});
}
// Under load: one thread, eight and the library's choice, at the sizes
// where waking the workers costs most beside the work.
void BusyArgs(benchmark::internal::Benchmark* b) {
    for (int64_t side : {1024, 2048})
        for (int64_t mask : {0, 1})
            for (int64_t threads : {1, 8, 0})
                for (int64_t softness : {8, 50}) b->Args({0, side, softness, mask, threads});
}

BENCHMARK(BM_Memcpy)
    ->ArgsProduct({{1024, 2048, 4096, 8192}, {1, 2, 4, 8, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Engine)->Apply(EngineArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Entry)->Apply(EntryArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineBusy)->Apply(BusyArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EntryBusy)->Apply(BusyArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
