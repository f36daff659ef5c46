// The round blur's row loops compiled for 32-byte vectors, and its runs of
// steps down the columns: every step through all the passes at once, up to
// eight vectors of columns at a time, the sums exact as integers or as
// singles of whole numbers.
#include "style/box_pass_vectors.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#ifndef KO_RUN_STEPS
#define KO_RUN_STEPS 256
#endif

namespace ko {
namespace {

#include "style/box_pass_rows.inc"

// The lanes of a run: eight columns in a vector or one alone, of whole
// numbers held as 32-bit integers or as singles. Each gives Level() of the
// portable rows: the same single products and sums in the same order,
// unfused, then truncated; a window's sum moves by add - leave, exact in
// either form.
struct Ints8 {
    using V = __m256i;
    static constexpr int32_t kLanes = 8;
    struct Weights {
        __m256 full, end, half;
        explicit Weights(const BoxRun& s)
            : full(_mm256_set1_ps(s.full)), end(_mm256_set1_ps(s.end)), half(_mm256_set1_ps(0.5f)) {}
    };
    static V Zero() { return _mm256_setzero_si256(); }
    static V Load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(int32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V Widen(const uint16_t* p) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static V Move(V sum, V add, V leave) { return _mm256_add_epi32(sum, _mm256_sub_epi32(add, leave)); }
    static V Level(V sum, V lo, V hi, const Weights& w) {
        const __m256 a = _mm256_mul_ps(_mm256_cvtepi32_ps(sum), w.full);
        const __m256 b = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(lo, hi)), w.end);
        return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_add_ps(a, b), w.half));
    }
    // Levels lie in [0, 65535]: the saturating pack keeps them.
    static void Final(uint16_t* p, V v) {
        const __m256i q = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(q));
    }
};

struct Singles8 {
    using V = __m256;
    static constexpr int32_t kLanes = 8;
    using Weights = Ints8::Weights;
    static V Zero() { return _mm256_setzero_ps(); }
    static V Load(const int32_t* p) { return _mm256_loadu_ps(reinterpret_cast<const float*>(p)); }
    static void Store(int32_t* p, V v) { _mm256_storeu_ps(reinterpret_cast<float*>(p), v); }
    static V Widen(const uint16_t* p) { return _mm256_cvtepi32_ps(Ints8::Widen(p)); }
    static V Move(V sum, V add, V leave) { return _mm256_add_ps(sum, _mm256_sub_ps(add, leave)); }
    // Rounding toward zero gives the truncated level as a single.
    static V Level(V sum, V lo, V hi, const Weights& w) {
        const __m256 v =
            _mm256_add_ps(_mm256_mul_ps(sum, w.full), _mm256_mul_ps(_mm256_add_ps(lo, hi), w.end));
        return _mm256_round_ps(_mm256_add_ps(v, w.half), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    }
    static void Final(uint16_t* p, V v) { Ints8::Final(p, _mm256_cvttps_epi32(v)); }
};

struct Ints1 {
    using V = int32_t;
    static constexpr int32_t kLanes = 1;
    struct Weights {
        float full, end;
        explicit Weights(const BoxRun& s) : full(s.full), end(s.end) {}
    };
    static V Zero() { return 0; }
    static V Load(const int32_t* p) { return *p; }
    static void Store(int32_t* p, V v) { *p = v; }
    static V Widen(const uint16_t* p) { return *p; }
    static V Move(V sum, V add, V leave) { return sum + (add - leave); }
    static V Level(V sum, V lo, V hi, const Weights& w) { return ko::Level(sum, lo, hi, w.full, w.end); }
    static void Final(uint16_t* p, V v) { *p = static_cast<uint16_t>(v); }
};

struct Singles1 {
    using V = float;
    static constexpr int32_t kLanes = 1;
    using Weights = Ints1::Weights;
    static V Zero() { return 0.0f; }
    static V Load(const int32_t* p) {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void Store(int32_t* p, V v) { std::memcpy(p, &v, sizeof v); }
    static V Widen(const uint16_t* p) { return static_cast<float>(*p); }
    static V Move(V sum, V add, V leave) { return sum + (add - leave); }
    static V Level(V sum, V lo, V hi, const Weights& w) {
        return static_cast<float>(static_cast<int32_t>(sum * w.full + (lo + hi) * w.end + 0.5f));
    }
    static void Final(uint16_t* p, V v) { *p = static_cast<uint16_t>(static_cast<int32_t>(v)); }
};

constexpr int32_t kMost = BoxRun::kMost;

// The rows one step of a run reads and writes: each taking pass's rows to
// add and to let go and the row it gives, the input row and its ring row.
struct StepRows {
    const int32_t* add[kMost];
    const int32_t* leave[kMost];
    int32_t* out[kMost];
    int32_t* sum[kMost];
    const uint16_t* src;
    int32_t* srcRing;
    uint16_t* final;
};

// One step over kV * L::kLanes columns from x, through every taking pass:
// a pass's levels go on to the next as its high end taps in registers, and
// the vectors are independent of each other, so that one pass's arithmetic
// overlaps the others'.
template <class L, int32_t kV>
__attribute__((always_inline)) inline void StepColumns(const StepRows& p, int32_t first, int32_t last,
                                                       int32_t x, const typename L::Weights& wt) {
    using V = typename L::V;
    constexpr int32_t kL = L::kLanes;
    V hi[kV];
    if (p.src) {
        const uint16_t* src = p.src + x;
        int32_t* to = p.srcRing + x;
        for (int32_t v = 0; v < kV; ++v) {
            hi[v] = L::Widen(src + v * kL);
            L::Store(to + v * kL, hi[v]);
        }
    } else {
        for (int32_t v = 0; v < kV; ++v) hi[v] = L::Zero();
    }
    for (int32_t k = first; k <= last; ++k) {
        int32_t* sum = p.sum[k] + x;
        const int32_t* add = p.add[k] + x;
        const int32_t* leave = p.leave[k] + x;
        for (int32_t v = 0; v < kV; ++v) {
            const V lo = L::Load(leave + v * kL);
            const V moved = L::Move(L::Load(sum + v * kL), L::Load(add + v * kL), lo);
            L::Store(sum + v * kL, moved);
            hi[v] = L::Level(moved, lo, hi[v], wt);
        }
        if (k + 1 == kMost) {
            uint16_t* final = p.final + x;
            for (int32_t v = 0; v < kV; ++v) L::Final(final + v * kL, hi[v]);
        } else {
            int32_t* out = p.out[k] + x;
            for (int32_t v = 0; v < kV; ++v) L::Store(out + v * kL, hi[v]);
        }
    }
}

// The rows of the steps a few ahead are fetched: the input's rows may be
// far apart (the columns of a wide plane), and the output's too.
constexpr int32_t kFetchAhead = 8;

inline void Fetch(const void* p, size_t bytes, bool write) {
    const char* c = static_cast<const char*>(p);
    for (size_t b = 0; b < bytes; b += 64) {
        if (write)
            __builtin_prefetch(c + b, 1);
        else
            __builtin_prefetch(c + b);
    }
}

// The run's steps one after another, each over all the columns in blocks
// of eight vectors (the more independent vectors, the less one pass waits
// for the one before it), then four, then one, then single columns.
template <class L8, class L1>
void RunAll(const BoxRun& s, int32_t n) {
    const typename L8::Weights w8(s);
    const typename L1::Weights w1(s);
    const int32_t r = s.r, lag = r + 1, first = s.first, last = s.last;
    int32_t* const rings = s.rings;
    const size_t ringLevels = s.ringLevels, ringMask = s.ringMask, ringStride = s.ringStride;
    auto ring = [&](int32_t k, int64_t j) {
        return rings + size_t(k) * ringLevels + (size_t(j) & ringMask) * ringStride;
    };
    const size_t rowBytes = sizeof(uint16_t) * size_t(n);
    StepRows p{};
    for (int32_t k = 0; k < kMost; ++k) p.sum[k] = s.sums + size_t(k) * s.sumStride;
    const uint16_t* src = s.src;
    uint16_t* final = s.final;
    for (int64_t t = s.t0; t < s.t1; ++t) {
        const bool ahead = t + kFetchAhead < s.t1;
        p.src = src;
        if (src) {
            p.srcRing = ring(0, t + lag);
            if (ahead) Fetch(src + kFetchAhead * s.srcStride, rowBytes, false);
            src += s.srcStride;
        }
        for (int32_t k = first; k <= last; ++k) {
            const int64_t y = t - int64_t{k} * lag;
            p.add[k] = s.addIn[k] ? ring(k, y + r) : s.zeros;
            p.leave[k] = s.leaveIn[k] ? ring(k, y - lag) : s.zeros;
            p.out[k] = k + 1 < kMost ? ring(k + 1, y) : nullptr;
        }
        p.final = final;
        if (final) {
            if (ahead) Fetch(final + kFetchAhead * s.finalStride, rowBytes, true);
            final += s.finalStride;
        }
        int32_t x = 0;
        for (; x + 64 <= n; x += 64) StepColumns<L8, 8>(p, first, last, x, w8);
        for (; x + 32 <= n; x += 32) StepColumns<L8, 4>(p, first, last, x, w8);
        for (; x + 8 <= n; x += 8) StepColumns<L8, 1>(p, first, last, x, w8);
        for (; x < n; ++x) StepColumns<L1, 1>(p, first, last, x, w1);
    }
}

void Run(const BoxRun& s, int32_t n) {
    if (s.single)
        RunAll<Singles8, Singles1>(s, n);
    else
        RunAll<Ints8, Ints1>(s, n);
}

// The single forms of the first rows and the windows' start.
inline __m256 WidenS(const uint16_t* p) {
    return Singles8::Widen(p);
}

inline __m256 LoadS(const int32_t* p) {
    return Singles8::Load(p);
}

inline void StoreS(int32_t* p, __m256 v) {
    Singles8::Store(p, v);
}

void WidenRowS(const uint16_t* in, int32_t* out, int32_t n) {
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) StoreS(out + x, WidenS(in + x));
    float* o = reinterpret_cast<float*>(out);
    for (; x < n; ++x) o[x] = static_cast<float>(in[x]);
}

void AddRowS(int32_t* sum, const int32_t* row, int32_t n) {
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) StoreS(sum + x, _mm256_add_ps(LoadS(sum + x), LoadS(row + x)));
    float* s = reinterpret_cast<float*>(sum);
    const float* r = reinterpret_cast<const float*>(row);
    for (; x < n; ++x) s[x] += r[x];
}

}  // namespace

BoxRowOps BoxRowOpsAvx2() {
    return BoxRowOps{OutputRow, StepRow,     AddRow, SubRow,    WidenRow,
                     NarrowRow, StepsByRows, Run,    WidenRowS, AddRowS};
}

}  // namespace ko

#endif
