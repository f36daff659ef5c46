#include "style/box_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/band_check.h"
#include "core/simd_level.h"
#include "style/box_pass_vectors.h"

namespace ko {

BoxPass BoxPassForSigma(double sigma) {
    BoxPass p;
    if (!(sigma > 0.0)) return p;
    // Each pass carries a fifth of the variance. The widest box whose
    // variance r (r + 1) / 3 does not exceed it, then the end weight that
    // makes up the rest.
    const double v = sigma * sigma / kBoxPasses;
    int32_t r = static_cast<int32_t>((std::sqrt(12.0 * v + 1.0) - 1.0) / 2.0);
    while (r > 0 && double(r) * (r + 1) / 3.0 > v) --r;
    while (double(r + 1) * (r + 2) / 3.0 <= v) ++r;
    const double a = (2.0 * r + 1.0) * (v - double(r) * (r + 1) / 3.0) / (2.0 * ((r + 1.0) * (r + 1.0) - v));
    // The end weight in 1/4096 of a full tap.
    const int32_t scale = 4096;
    p.r = r;
    p.scale = scale;
    p.edge = static_cast<int32_t>(a * scale + 0.5);
    const double total = double(scale) * (2.0 * r + 1.0) + 2.0 * p.edge;
    p.full = static_cast<float>(scale / total);
    p.end = static_cast<float>(p.edge / total);
    return p;
}

namespace {

#include "style/box_pass_rows.inc"

BoxRowOps Ops() {
#if KO_SIMD_X86
    if (ActiveSimdLevel() == SimdLevel::kAvx2) return BoxRowOpsAvx2();
#endif
    return BoxRowOpsPortable();
}

}  // namespace

BoxRowOps BoxRowOpsPortable() {
    return BoxRowOps{OutputRow, StepRow,     AddRow,  SubRow,  WidenRow,
                     NarrowRow, StepsByRows, nullptr, nullptr, nullptr};
}

namespace {

// One pass's window [lo, hi] of the rows summed down the columns; it follows
// each output row's own reach, whichever way that moves.
struct DownWindow {
    int32_t* sum;
    int32_t lo = 0, hi = -1;
};

// Output row y of a pass into o; in(j) is input row j (zeros outside
// [0, h)). Where the window moves by one row at each end, the step is one
// loop over the row.
template <typename In>
inline void WindowRow(const BoxRowOps& ops, DownWindow& win, In in, int32_t y, int32_t h, const BoxPass& p,
                      int32_t* o, int32_t w) {
    const int32_t wantLo = y - p.r, wantHi = y + p.r;
    int32_t* sum = win.sum;
    if (wantHi == win.hi + 1 && wantLo == win.lo + 1) {
        ops.step(sum, in(wantHi), in(win.lo), in(wantHi + 1), p.full, p.end, o, w);
        win.lo = wantLo;
        win.hi = wantHi;
        return;
    }
    while (win.hi < wantHi) {
        ++win.hi;
        if (win.hi >= 0 && win.hi < h) ops.add(sum, in(win.hi), w);
    }
    while (win.lo > wantLo) {
        --win.lo;
        if (win.lo >= 0 && win.lo < h) ops.add(sum, in(win.lo), w);
    }
    while (win.hi > wantHi) {
        if (win.hi >= 0 && win.hi < h) ops.sub(sum, in(win.hi), w);
        --win.hi;
    }
    while (win.lo < wantLo) {
        if (win.lo >= 0 && win.lo < h) ops.sub(sum, in(win.lo), w);
        ++win.lo;
    }
    ops.output(sum, in(wantLo - 1), in(wantHi + 1), p.full, p.end, o, w);
}

}  // namespace

constexpr int32_t kFetchAhead = 8;

size_t BoxRingRows(int32_t reach, int32_t h) {
    size_t n = 4;
    while (n < 2 * size_t(reach) + 3 && n < size_t(h)) n *= 2;
    return n;
}

namespace {

static_assert(BoxSteps::kMost == kBoxPasses, "a step holds every pass");

// The steps [t0, t1) of StepsDown as runs of BoxRun: cut wherever a pass
// starts or stops taking part, a row a pass reads comes into or goes out of
// the plane, or the input ends, each pass's window started at its step.
void RunsDown(const BoxRowOps& ops, const LevelRows& input, const LevelRows& output, int32_t w, int32_t h,
              const BoxPass& p, int64_t t0, int64_t t1, int32_t* rings, int32_t* sums, const int32_t* zeros,
              bool single) {
    const int32_t r = p.r, lag = r + 1;
    BoxRun run;
    run.rings = rings;
    run.ringMask = BoxRingRows(r, h) - 1;
    run.ringStride = BoxRingStride(w);
    run.ringLevels = (run.ringMask + 1) * run.ringStride + kBoxRingGap;
    run.sums = sums;
    run.sumStride = size_t(w);
    run.zeros = zeros;
    run.srcStride = input.stride;
    run.finalStride = output.stride;
    run.r = r;
    run.single = single;
    run.full = p.full;
    run.end = p.end;
    const auto add = single ? ops.addSingle : ops.add;
    // Pass k takes part from step k lag to k lag + h, adds rows of the plane
    // up to step k lag + h - r, and lets rows of the plane go from (k + 1) lag.
    int64_t cuts[4 * kBoxPasses + 3];
    int32_t n = 0;
    cuts[n++] = t0;
    cuts[n++] = t1;
    cuts[n++] = int64_t{h} - lag;
    for (int32_t k = 0; k < kBoxPasses; ++k) {
        const int64_t start = int64_t{k} * lag;
        cuts[n++] = start;
        cuts[n++] = start + lag;
        cuts[n++] = start + h - r;
        cuts[n++] = start + h;
    }
    std::sort(cuts, cuts + n);
    for (int32_t i = 0; i + 1 < n; ++i) {
        const int64_t a = std::max(cuts[i], t0), b = std::min(cuts[i + 1], t1);
        if (a >= b) continue;
        run.t0 = a;
        run.t1 = b;
        run.first = int32_t(a < h ? 0 : (a - h) / lag + 1);
        run.last = int32_t(std::min<int64_t>(kBoxPasses - 1, a / lag));
        for (int32_t k = run.first; k <= run.last; ++k) {
            const int64_t y = a - int64_t{k} * lag;
            run.addIn[k] = y + r < h;
            run.leaveIn[k] = y >= lag;
            if (y == 0) {
                // The window of row -1: rows 0 .. r - 1.
                int32_t* sum = sums + size_t(k) * size_t(w);
                std::memset(sum, 0, sizeof(int32_t) * size_t(w));
                for (int32_t j = 0; j < r; ++j)
                    add(sum, rings + size_t(k) * run.ringLevels + (size_t(j) & run.ringMask) * run.ringStride,
                        w);
            }
        }
        run.src = nullptr;
        if (a + lag < h) {
            KO_CHECK_BAND(input.first <= a + lag && b + lag <= input.end);
            run.src = input.Row(a + lag);
        }
        run.final = nullptr;
        if (run.last == kBoxPasses - 1) {
            const int64_t y = a - int64_t{kBoxPasses - 1} * lag;
            KO_CHECK_BAND(output.first <= y && b - int64_t{kBoxPasses - 1} * lag <= output.end);
            run.final = output.Row(y);
        }
        ops.run(run, w);
    }
}

// BoxPassesDown for one pass p on every row, of reach p.r < h - 1: every
// pass follows the one before it p.r + 1 rows behind, so that the row a pass
// gives is the high end tap of the next pass in the same step, and every
// output row, the first too, moves its pass's window down by one. The steps
// run all the passes that take part in them at once.
void StepsDown(const BoxRowOps& ops, const LevelRows& input, const LevelRows& output, int32_t w, int32_t h,
               const BoxPass& p, int64_t t0, int64_t t1, int32_t* rings, int32_t* sums,
               const int32_t* zeros) {
    const int32_t r = p.r, lag = r + 1;
    const size_t rows = BoxRingRows(r, h), mask = rows - 1;
    const size_t rs = BoxRingStride(w), ringLevels = rows * rs + kBoxRingGap;
    auto ring = [&](int32_t k, int64_t j) {
        return rings + size_t(k) * ringLevels + (size_t(j) & mask) * rs;
    };
    auto in = [&](int32_t k, int64_t j) -> const int32_t* { return j >= 0 && j < h ? ring(k, j) : zeros; };
    // The row a few steps ahead is fetched while this one is widened (the
    // rows may be far apart: the columns of a wide plane).
    const size_t rowBytes = sizeof(uint16_t) * size_t(w);
    auto row = [&](int64_t j) -> const uint16_t* {
        KO_CHECK_BAND(input.first <= j && j < input.end);
        if (j + kFetchAhead < input.end) {
            const char* next = reinterpret_cast<const char*>(input.Row(j + kFetchAhead));
            for (size_t b = 0; b < rowBytes; b += 64) __builtin_prefetch(next + b);
        }
        return input.Row(j);
    };
    // Singles hold every sum of a pass exactly while 2r + 2 levels (the
    // most a window holds while it moves) of at most 65535 stay below 2^24.
    const bool single = ops.run && ops.widenSingle && int64_t{2 * r + 2} * 65535 < (int64_t{1} << 24);
    const auto widen = single ? ops.widenSingle : ops.widen;
    const auto add = single ? ops.addSingle : ops.add;
    if (t0 == 0)
        for (int32_t j = 0; j < lag; ++j) widen(row(j), ring(0, j), w);
    if (ops.run) {
        RunsDown(ops, input, output, w, h, p, t0, t1, rings, sums, zeros, single);
        return;
    }
    BoxSteps s;
    s.full = p.full;
    s.end = p.end;
    for (int32_t k = 0; k < kBoxPasses; ++k) s.sum[k] = sums + size_t(k) * size_t(w);
    for (int64_t t = t0; t < t1; ++t) {
        // Pass k gives row t - k * lag when that is a row.
        s.first = int32_t(t < h ? 0 : (t - h) / lag + 1);
        s.last = int32_t(std::min<int64_t>(kBoxPasses - 1, t / lag));
        s.src = nullptr;
        if (t + lag < h) {
            s.src = row(t + lag);
            s.srcRing = ring(0, t + lag);
        }
        for (int32_t k = s.first; k <= s.last; ++k) {
            const int64_t y = t - int64_t{k} * lag;
            if (y == 0) {
                // The window of row -1: rows 0 .. r - 1.
                std::memset(s.sum[k], 0, sizeof(int32_t) * size_t(w));
                for (int32_t j = 0; j < r; ++j) add(s.sum[k], ring(k, j), w);
            }
            s.add[k] = in(k, y + r);
            s.leave[k] = in(k, y - r - 1);
            s.hi[k] = in(k, y + r + 1);
            s.out[k] = k + 1 < kBoxPasses ? ring(k + 1, y) : nullptr;
            if (k + 1 == kBoxPasses) {
                KO_CHECK_BAND(output.first <= y && y < output.end);
                s.final = output.Row(y);
                // The output row a few steps ahead is fetched for writing
                // (it is not the input row read long before when the output
                // goes elsewhere).
                if (y + kFetchAhead < output.end) {
                    const char* next = reinterpret_cast<const char*>(output.Row(y + kFetchAhead));
                    for (size_t b = 0; b < rowBytes; b += 64) __builtin_prefetch(next + b, 1);
                }
            }
        }
        ops.steps(s, w);
    }
}

bool Steady(const BoxPass* passes, bool perRow, int32_t reach, int32_t h) {
    return !perRow && passes[0].r == reach && int64_t{reach} + 1 < h;
}

}  // namespace

void BoxStepsDown(const LevelRows& in, const LevelRows& out, int32_t w, int32_t h, const BoxPass& p,
                  int64_t t0, int64_t t1, int32_t* rings, int32_t* sums, const int32_t* zeros) {
    KO_CHECK_BAND(BoxSteady(p, h) && 0 <= t0 && t0 <= t1 && t1 <= BoxSteadySteps(p, h));
    StepsDown(Ops(), in, out, w, h, p, t0, t1, rings, sums, zeros);
}

void BoxPassesDown(uint16_t* at, size_t stride, int32_t w, int32_t h, const BoxPass* passes, bool perRow,
                   int32_t reach, int32_t* rings, int32_t* sums, const int32_t* zeros) {
    const BoxRowOps ops = Ops();
    if (Steady(passes, perRow, reach, h)) {
        const LevelRows rows{at, 0, h, stride};
        StepsDown(ops, rows, rows, w, h, passes[0], 0, BoxSteadySteps(passes[0], h), rings, sums, zeros);
        return;
    }
    const size_t rows = BoxRingRows(reach, h), mask = rows - 1;
    const size_t ringLevels = rows * size_t(w);
    // Past the last row no pass waits for another.
    const int64_t lag = int64_t{std::min(reach, h)} + 1;
    DownWindow win[kBoxPasses];
    for (int32_t k = 0; k < kBoxPasses; ++k) {
        win[k].sum = sums + size_t(k) * size_t(w);
        std::memset(win[k].sum, 0, sizeof(int32_t) * size_t(w));
    }
    // Row j of pass k's input sits in ring k: the rows of `at` widened for
    // the first pass, the output of the pass before for the others. The last
    // pass's rows go through the row after the rings.
    auto ring = [&](int32_t k, int32_t j) {
        return rings + size_t(k) * ringLevels + (size_t(j) & mask) * size_t(w);
    };
    int32_t* last = rings + size_t(kBoxPasses) * ringLevels;
    // The rows of `at` may be far apart (the columns of a wide plane): the
    // row a few steps ahead is fetched while this one is widened.
    const size_t rowBytes = sizeof(uint16_t) * size_t(w);
    auto widen = [&](int32_t j) {
        if (j < h - kFetchAhead) {
            const char* next = reinterpret_cast<const char*>(at + size_t(j + kFetchAhead) * stride);
            for (size_t b = 0; b < rowBytes; b += 64) __builtin_prefetch(next + b);
        }
        ops.widen(at + size_t(j) * stride, ring(0, j), w);
    };
    for (int32_t j = 0; j < lag && j < h; ++j) widen(j);
    // Step t: pass k gives row t - k * lag, by when the pass before it has
    // given every row that one needs (its passes reach at most `reach` rows,
    // plus an end tap). The last pass writes a row of `at` long after it was
    // widened.
    const int64_t steps = int64_t{h} + int64_t{kBoxPasses - 1} * lag;
    for (int64_t t = 0; t < steps; ++t) {
        if (t + lag < h) widen(int32_t(t + lag));
        for (int32_t k = 0; k < kBoxPasses; ++k) {
            const int64_t row = t - int64_t{k} * lag;
            if (row < 0 || row >= h) continue;
            const int32_t y = int32_t(row);
            int32_t* o = k + 1 == kBoxPasses ? last : ring(k + 1, y);
            WindowRow(
                ops, win[k],
                [&](int32_t j) -> const int32_t* { return j >= 0 && j < h ? ring(k, j) : zeros; }, y, h,
                passes[perRow ? y : 0], o, w);
            if (o == last) ops.narrow(last, at + size_t(y) * stride, w);
        }
    }
}

void BoxPassAlong(const uint16_t* in, uint16_t* out, int32_t n, const BoxPass& p, uint16_t* scratch) {
    const int32_t pad = p.r + 2;
    std::memset(scratch, 0, sizeof(uint16_t) * size_t(pad));
    std::memmove(scratch + pad, in, sizeof(uint16_t) * size_t(n));
    std::memset(scratch + pad + n, 0, sizeof(uint16_t) * size_t(pad));
    const uint16_t* t = scratch + pad;
    int32_t sum = 0;
    for (int32_t i = -p.r; i <= p.r; ++i) sum += t[i];
    const int32_t r = p.r;
    for (int32_t x = 0; x < n; ++x) {
        out[x] = static_cast<uint16_t>(Level(sum, t[x - r - 1], t[x + r + 1], p.full, p.end));
        sum += int32_t(t[x + r + 1]) - int32_t(t[x - r]);
    }
}

namespace {

// out[x * outStride + j] = in[j * inStride + x] for j < rows, x < cols.
void Transpose(const uint16_t* in, size_t inStride, uint16_t* out, size_t outStride, int32_t rows,
               int32_t cols) {
    int32_t j0 = 0;
#if KO_SIMD_X86
    if (ActiveSimdLevel() != SimdLevel::kPortable)
        j0 = TransposeBlocksSse2(in, inStride, out, outStride, rows, cols);
#endif
    // Eight rows at a time, so that each output row takes eight levels at
    // once and the eight input rows stay near the core along the columns.
    for (; j0 + 8 <= rows; j0 += 8)
        for (int32_t x = 0; x < cols; ++x) {
            uint16_t* to = out + size_t(x) * outStride + size_t(j0);
            const uint16_t* from = in + size_t(j0) * inStride + size_t(x);
            for (int32_t j = 0; j < 8; ++j) to[j] = from[size_t(j) * inStride];
        }
    for (int32_t j = j0; j < rows; ++j)
        for (int32_t x = 0; x < cols; ++x)
            out[size_t(x) * outStride + size_t(j)] = in[size_t(j) * inStride + size_t(x)];
}

}  // namespace

// The steps BoxPassesAlong takes at a time: their columns in and out
// (128 x 64 levels each way) stay near the core, and fill whole 8 x 8
// blocks of the transposes.
constexpr int64_t kAlongSteps = 128;

size_t BoxAlongLevels(const BoxPass& p, int32_t k) {
    return (2 * size_t(kAlongSteps) + size_t(p.r) + 1) * size_t(k);
}

void BoxPassesAlong(uint16_t* at, size_t stride, int32_t n, int32_t k, const BoxPass& p, uint16_t* buf,
                    int32_t* rings, int32_t* sums, const int32_t* zeros) {
    KO_CHECK_BAND(BoxSteady(p, n) && k > 0);
    const BoxRowOps ops = Ops();
    const int32_t lag = p.r + 1;
    const int64_t steps = BoxSteadySteps(p, n), lead = int64_t{kBoxPasses - 1} * lag;
    uint16_t* const in = buf;
    uint16_t* const out = buf + (size_t(kAlongSteps) + size_t(lag)) * size_t(k);
    for (int64_t t0 = 0; t0 < steps; t0 += kAlongSteps) {
        const int64_t t1 = std::min(steps, t0 + kAlongSteps);
        // The columns the steps read (the first step the first lag too),
        // and the columns they give, each a row of in or out. The columns
        // given lie before those read by any later step.
        const int64_t ja = t0 == 0 ? 0 : std::min<int64_t>(n, t0 + lag), jb = std::min<int64_t>(n, t1 + lag);
        const int64_t y0 = std::clamp<int64_t>(t0 - lead, 0, n), y1 = std::clamp<int64_t>(t1 - lead, 0, n);
        if (jb > ja) Transpose(at + ja, stride, in, size_t(k), k, int32_t(jb - ja));
        StepsDown(ops, LevelRows{in, ja, jb, size_t(k)}, LevelRows{out, y0, y1, size_t(k)}, k, n, p, t0, t1,
                  rings, sums, zeros);
        if (y1 > y0) Transpose(out, size_t(k), at + y0, stride, int32_t(y1 - y0), k);
    }
}

void RowsToStrip(const uint16_t* plane, int32_t w, int32_t k, uint16_t* strip) {
    Transpose(plane, size_t(w), strip, size_t(k), k, w);
}

void StripToRows(const uint16_t* strip, int32_t w, int32_t k, uint16_t* plane) {
    Transpose(strip, size_t(k), plane, size_t(w), w, k);
}

}  // namespace ko
