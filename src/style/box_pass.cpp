#include "style/box_pass.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define KO_STYLE_X86 1
#include <emmintrin.h>
#else
#define KO_STYLE_X86 0
#endif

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

thread_local bool t_portableOnly = false;

// The level of one output: the full taps' sum and the two end taps, each
// times its weight over the total weight as an IEEE single, added and
// rounded. Every form of every pass computes exactly this.
inline uint16_t Level(int32_t sum, int32_t lo, int32_t hi, float full, float end) {
    const float v = static_cast<float>(sum) * full + static_cast<float>(lo + hi) * end;
    return static_cast<uint16_t>(static_cast<int32_t>(v + 0.5f));
}

// The row loops, written once and compiled for each instruction set.
#define KO_BOX_ROWS(SUFFIX, ATTR)                                                                          \
    ATTR void OutputRow##SUFFIX(const int32_t* __restrict sum, const uint16_t* __restrict lo,              \
                                const uint16_t* __restrict hi, const BoxPass& p, uint16_t* __restrict out, \
                                int32_t n) {                                                               \
        const float full = p.full, end = p.end;                                                            \
        for (int32_t x = 0; x < n; ++x) out[x] = Level(sum[x], lo[x], hi[x], full, end);                   \
    }                                                                                                      \
    /* The window moves down one row: the row that leaves it is the new low end tap. */                    \
    ATTR void StepRow##SUFFIX(int32_t* __restrict sum, const uint16_t* __restrict add,                     \
                              const uint16_t* __restrict leave, const uint16_t* __restrict hi,             \
                              const BoxPass& p, uint16_t* __restrict out, int32_t n) {                     \
        const float full = p.full, end = p.end;                                                            \
        for (int32_t x = 0; x < n; ++x) {                                                                  \
            const int32_t s = sum[x] + int32_t(add[x]) - int32_t(leave[x]);                                \
            sum[x] = s;                                                                                    \
            out[x] = Level(s, leave[x], hi[x], full, end);                                                 \
        }                                                                                                  \
    }                                                                                                      \
    ATTR void AddRow##SUFFIX(int32_t* __restrict sum, const uint16_t* __restrict row, int32_t n) {         \
        for (int32_t x = 0; x < n; ++x) sum[x] += row[x];                                                  \
    }                                                                                                      \
    ATTR void SubRow##SUFFIX(int32_t* __restrict sum, const uint16_t* __restrict row, int32_t n) {         \
        for (int32_t x = 0; x < n; ++x) sum[x] -= row[x];                                                  \
    }

KO_BOX_ROWS(Portable, )
#if KO_STYLE_X86
KO_BOX_ROWS(Avx2, __attribute__((target("avx2"))))
#endif

struct RowOps {
    void (*output)(const int32_t*, const uint16_t*, const uint16_t*, const BoxPass&, uint16_t*, int32_t);
    void (*step)(int32_t*, const uint16_t*, const uint16_t*, const uint16_t*, const BoxPass&, uint16_t*,
                 int32_t);
    void (*add)(int32_t*, const uint16_t*, int32_t);
    void (*sub)(int32_t*, const uint16_t*, int32_t);
};

RowOps Ops() {
#if KO_STYLE_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && !t_portableOnly) return RowOps{OutputRowAvx2, StepRowAvx2, AddRowAvx2, SubRowAvx2};
#endif
    return RowOps{OutputRowPortable, StepRowPortable, AddRowPortable, SubRowPortable};
}

}  // namespace

void BoxPassPortableOnly(bool on) {
    t_portableOnly = on;
}

void BoxPassDown(const uint16_t* in, size_t inStride, uint16_t* out, size_t outStride, int32_t w, int32_t h,
                 const BoxPass* passes, bool perRow, int32_t* sum, const uint16_t* zeros) {
    const RowOps ops = Ops();
    auto row = [&](int32_t y) { return y >= 0 && y < h ? in + size_t(y) * inStride : zeros; };
    std::memset(sum, 0, sizeof(int32_t) * size_t(w));
    // The window [lo, hi] of the rows summed; it follows each output row's
    // own reach, whichever way that moves. Where it moves by one row at each
    // end, the step is one loop over the row.
    int32_t lo = 0, hi = -1;
    for (int32_t y = 0; y < h; ++y) {
        const BoxPass& p = passes[perRow ? y : 0];
        const int32_t wantLo = y - p.r, wantHi = y + p.r;
        uint16_t* o = out + size_t(y) * outStride;
        if (wantHi == hi + 1 && wantLo == lo + 1) {
            ops.step(sum, row(wantHi), row(lo), row(wantHi + 1), p, o, w);
            lo = wantLo;
            hi = wantHi;
            continue;
        }
        while (hi < wantHi) {
            ++hi;
            if (hi >= 0 && hi < h) ops.add(sum, row(hi), w);
        }
        while (lo > wantLo) {
            --lo;
            if (lo >= 0 && lo < h) ops.add(sum, row(lo), w);
        }
        while (hi > wantHi) {
            if (hi >= 0 && hi < h) ops.sub(sum, row(hi), w);
            --hi;
        }
        while (lo < wantLo) {
            if (lo >= 0 && lo < h) ops.sub(sum, row(lo), w);
            ++lo;
        }
        ops.output(sum, row(wantLo - 1), row(wantHi + 1), p, o, w);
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
        out[x] = Level(sum, t[x - r - 1], t[x + r + 1], p.full, p.end);
        sum += int32_t(t[x + r + 1]) - int32_t(t[x - r]);
    }
}

namespace {

#if KO_STYLE_X86
// The 8 x 8 block of 16-bit values at in (rows `inStride` apart) transposed
// to out (rows `outStride` apart).
inline void Transpose8x8(const uint16_t* in, size_t inStride, uint16_t* out, size_t outStride) {
    __m128i r[8], t[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(i) * inStride));
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    // t0: 00 10 01 11 02 12 03 13, t1: 04 14 .. 07 17, t2: 20 30 ..., ...
    const __m128i u0 = _mm_unpacklo_epi32(t[0], t[2]), u1 = _mm_unpackhi_epi32(t[0], t[2]);
    const __m128i u2 = _mm_unpacklo_epi32(t[1], t[3]), u3 = _mm_unpackhi_epi32(t[1], t[3]);
    const __m128i u4 = _mm_unpacklo_epi32(t[4], t[6]), u5 = _mm_unpackhi_epi32(t[4], t[6]);
    const __m128i u6 = _mm_unpacklo_epi32(t[5], t[7]), u7 = _mm_unpackhi_epi32(t[5], t[7]);
    const __m128i o[8] = {_mm_unpacklo_epi64(u0, u4), _mm_unpackhi_epi64(u0, u4), _mm_unpacklo_epi64(u1, u5),
                          _mm_unpackhi_epi64(u1, u5), _mm_unpacklo_epi64(u2, u6), _mm_unpackhi_epi64(u2, u6),
                          _mm_unpacklo_epi64(u3, u7), _mm_unpackhi_epi64(u3, u7)};
    for (int i = 0; i < 8; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(i) * outStride), o[i]);
}
#endif

// out[x * outStride + j] = in[j * inStride + x] for j < rows, x < cols.
void Transpose(const uint16_t* in, size_t inStride, uint16_t* out, size_t outStride, int32_t rows,
               int32_t cols) {
    int32_t j0 = 0;
#if KO_STYLE_X86
    for (; j0 + 8 <= rows; j0 += 8) {
        int32_t x = 0;
        for (; x + 8 <= cols; x += 8)
            Transpose8x8(in + size_t(j0) * inStride + size_t(x), inStride,
                         out + size_t(x) * outStride + size_t(j0), outStride);
        for (; x < cols; ++x)
            for (int32_t j = j0; j < j0 + 8; ++j)
                out[size_t(x) * outStride + size_t(j)] = in[size_t(j) * inStride + size_t(x)];
    }
#endif
    for (int32_t j = j0; j < rows; ++j)
        for (int32_t x = 0; x < cols; ++x)
            out[size_t(x) * outStride + size_t(j)] = in[size_t(j) * inStride + size_t(x)];
}

}  // namespace

void RowsToStrip(const uint16_t* plane, int32_t w, int32_t k, uint16_t* strip) {
    Transpose(plane, size_t(w), strip, size_t(k), k, w);
}

void StripToRows(const uint16_t* strip, int32_t w, int32_t k, uint16_t* plane) {
    Transpose(strip, size_t(k), plane, size_t(w), w, k);
}

}  // namespace ko
