// The spaced Gaussian pass: working storage, the row loop, and the fast form
// of a row.
//
// The fast form reads the seven source rows through their addresses (taps
// that fall on the same row share it) and splits the 49-tap sum by column
// tap: V_j(c) = sum over i of w(j, i) * row_i[c] is worked out once per
// source column, a tile of columns at a time, and output pixel x adds V_j at
// its seven columns. The column of tap j is x + o_j truncated and clamped to
// the row; that is x + floor(o_j) clamped, which is checked for every column
// and tap once per pass. The column sums are padded past both ends of the
// row with those of the first and last column, so that every pixel, the
// border ones included, is seven contiguous loads. Should the check fail (a
// double sum that rounds to the next whole number), each column is worked
// out as written. Integer sums are exact in any order, so this gives the
// same bytes as one product-table look-up per tap.
#include "blur/spaced_gauss.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KO_GAUSS_AVX2 1
#endif

#include "blur/gauss_kernel.h"
#include "blur/soft_blur_divide.h"
#include "blur/spaced_gauss_rows.h"
#include "core/int_math.h"
#include "core/progress.h"
#include "core/work_memory.h"
#include "services/buffer_service.h"
#include "services/error_service.h"

namespace ko::gauss_detail {

namespace {

constexpr double kMaxSpacing = 16777216.0;  // 2^24 pixels
// Weights and their total stay at most 2^23, so that a sum of 255 * total
// plus the rounding stays below 2^31.
constexpr int64_t kMaxWeightSum = int64_t{1} << 23;

// Column sums V_j of a tile live on the stack: four arrays of a
// mirror-symmetric kernel over tiles of 1024 columns, or seven over tiles of
// 384, each array reaching kReach columns beyond the tile on either side.
constexpr int32_t kReach = 160;  // largest |floor(o_j)| served from the tile
constexpr int32_t kPairedTile = 1024;
constexpr int32_t kGeneralTile = 384;
constexpr int32_t kStore = 4 * (kPairedTile + 2 * kReach + 4);
static_assert(7 * (kGeneralTile + 2 * kReach + 4) <= kStore);

// The column of a tap at x + o, truncated toward zero and clamped:
// trunc(v) < 0 exactly when v <= -1 (and (-1, 0) truncates to 0), and
// trunc(v) >= width - 1 exactly when v >= width - 1.
inline int32_t TapColumn(int32_t x, double o, int32_t width) {
    const double v = static_cast<double>(x) + o;
    if (v >= static_cast<double>(width - 1)) return width - 1;
    if (v < 0.0) return 0;
    return static_cast<int32_t>(v);
}

// Two sums that flat parts of a mask give over and over, and their bytes.
struct FlatSums {
    uint32_t zero = 0, full = 0;  // all taps 0, all taps 255 (rounding term included)
    uint8_t zeroByte = 0, fullByte = 0;
};

struct FastPlan {
    int32_t w[KERNEL_MAX][KERNEL_MAX];  // w[j][i]: column tap j, tap row i
    // The soft blur's kernels are mirror-symmetric about the centre row and
    // column, and every weight is near 2^20 / 49: then V_j = V_(6-j), tap
    // rows i and 6 - i can be added before they are weighted, and the
    // products fit 16-bit multiplies with 32-bit sums.
    bool paired = false;
    int32_t tile = kGeneralTile;
    int32_t stride = kGeneralTile + 2 * kReach + 4;
    int32_t d[KERNEL_MAX];  // floor(o_j)
    int32_t dmin = 0, dmax = 0;
    bool tiled = false;
    bool full = false;  // every tap j of every column x sits at x + d[j], clamped
    // The arrays of column sums, and the nearest and farthest offsets d[j]
    // of the taps that read each of them.
    int64_t weightSum = 0;  // of all 49 weights, at most 2^23
    int32_t arrays = KERNEL_MAX;
    int32_t arrayOf[KERNEL_MAX];
    int32_t nearest[KERNEL_MAX], farthest[KERNEL_MAX];
    SoftVectors level = SoftVectors::kNone;
    FlatSums flat;
};

// The flat sums of the pass's kernel and their bytes, as a row divides them.
void SetFlatSums(FastPlan* plan, const ExactDivisor& div, int32_t total) {
    const uint32_t bias = static_cast<uint32_t>(total - 1);
    plan->flat.zero = bias;
    plan->flat.full = static_cast<uint32_t>(255 * plan->weightSum) + bias;
    plan->flat.zeroByte = static_cast<uint8_t>(std::min<uint32_t>(255, div.Divide(plan->flat.zero)));
    plan->flat.fullByte = static_cast<uint8_t>(std::min<uint32_t>(255, div.Divide(plan->flat.full)));
}

void MakePlan(const Pass& p, FastPlan* plan) {
    plan->level = SoftVectorLevel();
    for (int32_t j = 0; j < KERNEL_MAX; ++j)
        for (int32_t i = 0; i < KERNEL_MAX; ++i) plan->w[j][i] = p.weight[KERNEL_MAX * j + i];
    plan->weightSum = 0;
    for (int32_t t = 0; t < kTaps; ++t) plan->weightSum += p.weight[t];
    plan->paired = true;
    for (int32_t j = 0; j < KERNEL_MAX; ++j) {
        for (int32_t i = 0; i < KERNEL_MAX; ++i) {
            const int32_t w = plan->w[j][i];
            if (w > 32767 || w != plan->w[KERNEL_MAX - 1 - j][i] || w != plan->w[j][KERNEL_MAX - 1 - i])
                plan->paired = false;
        }
    }
    if (plan->paired) {
        plan->tile = kPairedTile;
        plan->stride = kPairedTile + 2 * kReach + 4;
    }
    int32_t reach = 0;
    for (int32_t j = 0; j < KERNEL_MAX; ++j) {
        plan->d[j] = static_cast<int32_t>(std::floor(p.offset[j]));
        reach = std::max(reach, std::abs(plan->d[j]));
    }
    plan->arrays = plan->paired ? 4 : KERNEL_MAX;
    for (int32_t a = 0; a < KERNEL_MAX; ++a) {
        plan->nearest[a] = std::numeric_limits<int32_t>::max();
        plan->farthest[a] = std::numeric_limits<int32_t>::min();
    }
    for (int32_t j = 0; j < KERNEL_MAX; ++j) {
        const int32_t a = plan->paired ? std::min(j, KERNEL_MAX - 1 - j) : j;
        plan->arrayOf[j] = a;
        plan->nearest[a] = std::min(plan->nearest[a], plan->d[j]);
        plan->farthest[a] = std::max(plan->farthest[a], plan->d[j]);
    }
    plan->dmin = *std::min_element(plan->d, plan->d + KERNEL_MAX);
    plan->dmax = *std::max_element(plan->d, plan->d + KERNEL_MAX);
    plan->tiled = reach <= kReach;
    if (!plan->tiled) return;
    // Tap j of column x reads column x + d[j], clamped to the row: a clamp
    // also stands for the truncation toward zero of a tap just left of
    // column 0, which lands on column 0 as well. Checked for every column
    // and tap, since a double sum may round to the next whole number.
    plan->full = true;
    for (int32_t x = 0; x < p.width && plan->full; ++x) {
        for (int32_t j = 0; j < KERNEL_MAX; ++j) {
            const int32_t want = std::clamp(x + plan->d[j], 0, p.width - 1);
            if (TapColumn(x, p.offset[j], p.width) != want) {
                plan->full = false;  // a rounding the shortcut would miss: every column as written
                break;
            }
        }
    }
}

#if defined(__SSE2__)
// V_j for column taps j = 0..3 of a mirror-symmetric kernel with 16-bit
// weights, eight source columns a step (r[k] already at the first of them);
// returns the columns done.
size_t PairedColumnsSse2(const FastPlan& plan, const uint8_t* const* r, size_t n, int32_t* const* v) {
    size_t c = 0;
    const __m128i zero = _mm_setzero_si128();
    __m128i wa[4], wb[4];
    auto pair = [](int32_t lo, int32_t hi) {
        return _mm_set1_epi32(
            static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | static_cast<uint32_t>(lo)));
    };
    for (int32_t j = 0; j < 4; ++j) {
        wa[j] = pair(plan.w[j][0], plan.w[j][1]);
        wb[j] = pair(plan.w[j][2], plan.w[j][3]);
    }
    auto load = [&](int32_t k) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r[k] + c)), zero);
    };
    for (; c + 8 <= n; c += 8) {
        const __m128i p0 = _mm_add_epi16(load(0), load(6));
        const __m128i p1 = _mm_add_epi16(load(1), load(5));
        const __m128i p2 = _mm_add_epi16(load(2), load(4));
        const __m128i p3 = load(3);
        const __m128i aLo = _mm_unpacklo_epi16(p0, p1), aHi = _mm_unpackhi_epi16(p0, p1);
        const __m128i bLo = _mm_unpacklo_epi16(p2, p3), bHi = _mm_unpackhi_epi16(p2, p3);
        for (int32_t j = 0; j < 4; ++j) {
            const __m128i lo = _mm_add_epi32(_mm_madd_epi16(aLo, wa[j]), _mm_madd_epi16(bLo, wb[j]));
            const __m128i hi = _mm_add_epi32(_mm_madd_epi16(aHi, wa[j]), _mm_madd_epi16(bHi, wb[j]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v[j] + c), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v[j] + c + 4), hi);
        }
    }
    return c;
}

// floor(n / d) for four sums n below 2^31, by the multiply and shift of
// ExactDivisor: 32 x 32 -> 64-bit products of the even and the odd lanes.
inline __m128i DivideSse2(__m128i n, __m128i m, __m128i s) {
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(n, m), s);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), m), s);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// The interior of a row: o[i] = (sum of the seven column sums at i + bias)
// divided and clamped to 255, sixteen columns a step; returns the columns
// done. Quotients are below 2^31, so the saturating packs clamp them.
size_t InteriorSse2(const int32_t* const* v, uint8_t* o, size_t n, uint32_t bias, const ExactDivisor& div) {
    const __m128i b = _mm_set1_epi32(static_cast<int32_t>(bias));
    const __m128i m = _mm_set1_epi32(static_cast<int32_t>(div.multiplier()));
    const __m128i s = _mm_cvtsi32_si128(static_cast<int32_t>(div.shift()));
    size_t i = 0;
    auto quotient = [&](size_t at) {
        __m128i sum = b;
        for (int32_t j = 0; j < KERNEL_MAX; ++j)
            sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[j] + at)));
        return DivideSse2(sum, m, s);
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i lo = _mm_packs_epi32(quotient(i), quotient(i + 4));
        const __m128i hi = _mm_packs_epi32(quotient(i + 8), quotient(i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(lo, hi));
    }
    return i;
}
#endif

#if defined(KO_GAUSS_AVX2)
// Sixteen columns of PairedColumnsAvx2, from column c.
__attribute__((target("avx2"))) inline void PairedColumns16Avx2(const uint8_t* const* r, size_t c,
                                                                int32_t* const* v, const __m256i* wa,
                                                                const __m256i* wb) {
    auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    const __m256i p0 = _mm256_permute4x64_epi64(
        _mm256_add_epi16(_mm256_cvtepu8_epi16(load(r[0] + c)), _mm256_cvtepu8_epi16(load(r[6] + c))), 0xD8);
    const __m256i p1 = _mm256_permute4x64_epi64(
        _mm256_add_epi16(_mm256_cvtepu8_epi16(load(r[1] + c)), _mm256_cvtepu8_epi16(load(r[5] + c))), 0xD8);
    const __m256i p2 = _mm256_permute4x64_epi64(
        _mm256_add_epi16(_mm256_cvtepu8_epi16(load(r[2] + c)), _mm256_cvtepu8_epi16(load(r[4] + c))), 0xD8);
    const __m256i p3 = _mm256_permute4x64_epi64(_mm256_cvtepu8_epi16(load(r[3] + c)), 0xD8);
    const __m256i aLo = _mm256_unpacklo_epi16(p0, p1), aHi = _mm256_unpackhi_epi16(p0, p1);
    const __m256i bLo = _mm256_unpacklo_epi16(p2, p3), bHi = _mm256_unpackhi_epi16(p2, p3);
    for (int32_t j = 0; j < 4; ++j) {
        const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(aLo, wa[j]), _mm256_madd_epi16(bLo, wb[j]));
        const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(aHi, wa[j]), _mm256_madd_epi16(bHi, wb[j]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v[j] + c), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v[j] + c + 8), hi);
    }
}

// PairedColumnsSse2 in 32-byte vectors, sixteen columns a step. The 16-bit
// sums are put in the order 0-3, 8-11, 4-7, 12-15, so that the pairs of
// tap rows that the multiply-adds take come out in column order.
__attribute__((target("avx2"))) size_t PairedColumnsAvx2(const FastPlan& plan, const uint8_t* const* r,
                                                         size_t n, int32_t* const* v) {
    size_t c = 0;
    __m256i wa[4], wb[4];
    for (int32_t j = 0; j < 4; ++j) {
        wa[j] = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(plan.w[j][1]) << 16) |
                                                       static_cast<uint32_t>(plan.w[j][0])));
        wb[j] = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(plan.w[j][3]) << 16) |
                                                       static_cast<uint32_t>(plan.w[j][2])));
    }
    // A block where all seven rows are 0, or all 255 (the flat parts of a
    // mask), has the column sums of that value: 0, or these. The check runs
    // 32 columns at a time, so that it costs little where nothing is flat.
    __m256i full[4];
    for (int32_t j = 0; j < 4; ++j)
        full[j] = _mm256_set1_epi32(510 * (plan.w[j][0] + plan.w[j][1] + plan.w[j][2]) + 255 * plan.w[j][3]);
    const __m256i ones = _mm256_set1_epi8(-1);
    const uint8_t* const rows[KERNEL_MAX] = {r[0], r[1], r[2], r[3], r[4], r[5], r[6]};
    int32_t* const out[4] = {v[0], v[1], v[2], v[3]};
    for (; c + 32 <= n; c += 32) {
        __m256i b[KERNEL_MAX];
        for (int32_t k = 0; k < KERNEL_MAX; ++k)
            b[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + c));
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(b[0], b[1]), _mm256_or_si256(b[2], b[3])),
                            _mm256_or_si256(_mm256_or_si256(b[4], b[5]), b[6]));
        const __m256i all =
            _mm256_and_si256(_mm256_and_si256(_mm256_and_si256(b[0], b[1]), _mm256_and_si256(b[2], b[3])),
                             _mm256_and_si256(_mm256_and_si256(b[4], b[5]), b[6]));
        const bool zero = _mm256_testz_si256(any, any), saturated = _mm256_testc_si256(all, ones);
        if (zero || saturated) {
            for (int32_t j = 0; j < 4; ++j) {
                const __m256i value = zero ? _mm256_setzero_si256() : full[j];
                for (int32_t q = 0; q < 32; q += 8)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[j] + c + q), value);
            }
            continue;
        }
        PairedColumns16Avx2(rows, c, out, wa, wb);
        PairedColumns16Avx2(rows, c + 16, out, wa, wb);
    }
    for (; c + 16 <= n; c += 16) PairedColumns16Avx2(rows, c, out, wa, wb);
    return c;
}

// The sum of the seven column sums at `at`, and the rounding term.
__attribute__((target("avx2"))) inline __m256i SumAvx2(const int32_t* const* v, size_t at, __m256i b) {
    __m256i sum = b;
    for (int32_t j = 0; j < KERNEL_MAX; ++j)
        sum = _mm256_add_epi32(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v[j] + at)));
    return sum;
}

// DivideSse2 in 32-byte vectors.
__attribute__((target("avx2"))) inline __m256i DivideAvx2(__m256i n, __m256i m, __m128i s) {
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(n, m), s);
    const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), m), s);
    return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

// InteriorSse2 in 32-byte vectors, 32 columns a step. Where all 32 sums are
// one of the flat sums, the division is skipped and its byte stored.
__attribute__((target("avx2"))) size_t InteriorAvx2(const int32_t* const* v, uint8_t* o, size_t n,
                                                    uint32_t bias, const ExactDivisor& div,
                                                    const FlatSums& flat) {
    const __m256i b = _mm256_set1_epi32(static_cast<int32_t>(bias));
    const __m256i m = _mm256_set1_epi32(static_cast<int32_t>(div.multiplier()));
    const __m128i s = _mm_cvtsi32_si128(static_cast<int32_t>(div.shift()));
    const __m256i zero = _mm256_set1_epi32(static_cast<int32_t>(flat.zero));
    const __m256i full = _mm256_set1_epi32(static_cast<int32_t>(flat.full));
    const __m256i zeroBytes = _mm256_set1_epi8(static_cast<char>(flat.zeroByte));
    const __m256i fullBytes = _mm256_set1_epi8(static_cast<char>(flat.fullByte));
    // packs and packus work within 16-byte halves; this puts the bytes back
    // in column order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i s0 = SumAvx2(v, i, b), s1 = SumAvx2(v, i + 8, b), s2 = SumAvx2(v, i + 16, b),
                      s3 = SumAvx2(v, i + 24, b);
        __m256i* at = reinterpret_cast<__m256i*>(o + i);
        const __m256i isZero =
            _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi32(s0, zero), _mm256_cmpeq_epi32(s1, zero)),
                             _mm256_and_si256(_mm256_cmpeq_epi32(s2, zero), _mm256_cmpeq_epi32(s3, zero)));
        if (_mm256_movemask_epi8(isZero) == -1) {
            _mm256_storeu_si256(at, zeroBytes);
            continue;
        }
        const __m256i isFull =
            _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi32(s0, full), _mm256_cmpeq_epi32(s1, full)),
                             _mm256_and_si256(_mm256_cmpeq_epi32(s2, full), _mm256_cmpeq_epi32(s3, full)));
        if (_mm256_movemask_epi8(isFull) == -1) {
            _mm256_storeu_si256(at, fullBytes);
            continue;
        }
        const __m256i ab = _mm256_packs_epi32(DivideAvx2(s0, m, s), DivideAvx2(s1, m, s));
        const __m256i cd = _mm256_packs_epi32(DivideAvx2(s2, m, s), DivideAvx2(s3, m, s));
        _mm256_storeu_si256(at, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order));
    }
    return i;
}
#endif

#if defined(KO_GAUSS_AVX2)
__attribute__((target("avx2"))) void FillAvx2(int32_t* from, int32_t* to, int32_t value) {
    const __m256i v = _mm256_set1_epi32(value);
    for (; from + 8 <= to; from += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(from), v);
    for (; from < to; ++from) *from = value;
}
#endif

// Sets the cells from `from` up to `to` (exclusive) to value.
void FillCells(SoftVectors level, int32_t* from, int32_t* to, int32_t value) {
#if defined(KO_GAUSS_AVX2)
    if (level == SoftVectors::kAvx2) return FillAvx2(from, to, value);
#endif
    (void)level;
    std::fill(from, to, value);
}

// V_j for column taps j = 0..3 of a mirror-symmetric kernel with 16-bit
// weights, over n source columns (r[k] already at the first of them).
void PairedColumns(const FastPlan& plan, const uint8_t* const* r, size_t n, int32_t* const* v) {
    size_t c = 0;
#if defined(KO_GAUSS_AVX2)
    if (plan.level == SoftVectors::kAvx2) c = PairedColumnsAvx2(plan, r, n, v);
#endif
#if defined(__SSE2__)
    if (plan.level == SoftVectors::kSse2) c = PairedColumnsSse2(plan, r, n, v);
#endif
    for (; c < n; ++c) {
        const int32_t p0 = r[0][c] + r[6][c], p1 = r[1][c] + r[5][c], p2 = r[2][c] + r[4][c], p3 = r[3][c];
        for (int32_t j = 0; j < 4; ++j)
            v[j][c] = plan.w[j][0] * p0 + plan.w[j][1] * p1 + plan.w[j][2] * p2 + plan.w[j][3] * p3;
    }
}

// The interior of a row, where tap j of column x reads v[j][x] (the
// pointers already moved by the taps' offsets).
void Interior([[maybe_unused]] const FastPlan& plan, const int32_t* const* v, uint8_t* o, size_t n, uint32_t bias,
              const ExactDivisor& div) {
    size_t i = 0;
#if defined(KO_GAUSS_AVX2)
    if (plan.level == SoftVectors::kAvx2) i = InteriorAvx2(v, o, n, bias, div, plan.flat);
#endif
#if defined(__SSE2__)
    if (plan.level == SoftVectors::kSse2) i = InteriorSse2(v, o, n, bias, div);
#endif
    const uint32_t m = div.multiplier(), s = div.shift();
    const int32_t *v0 = v[0], *v1 = v[1], *v2 = v[2], *v3 = v[3], *v4 = v[4], *v5 = v[5], *v6 = v[6];
    for (; i < n; ++i) {
        const uint32_t sum =
            static_cast<uint32_t>(v0[i] + v1[i] + v2[i] + v3[i] + v4[i] + v5[i] + v6[i]) + bias;
        const uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(sum) * m) >> s);
        o[i] = static_cast<uint8_t>(q < 255 ? q : 255);
    }
}

bool FastRow(const Pass& p, const FastPlan& plan, const ExactDivisor& div, RowAddresses* rows,
             RowKinds* kinds, int32_t y) {
    const uint8_t* r[KERNEL_MAX];
    int32_t zeros = 0, fulls = 0;
    for (int32_t k = 0; k < KERNEL_MAX; ++k) {
        const int32_t at = SourceRow(p, y, k);
        r[k] = rows->Row(at);
        if (!r[k]) return false;
        const RowKinds::Kind kind = kinds->Of(at, r[k], static_cast<size_t>(p.width));
        zeros += kind == RowKinds::kZero;
        fulls += kind == RowKinds::kFull;
    }
    // Seven rows all 0 or all 255: every pixel has the sum of that value.
    if (zeros == KERNEL_MAX || fulls == KERNEL_MAX) {
        std::fill(p.out, p.out + p.width, zeros == KERNEL_MAX ? plan.flat.zeroByte : plan.flat.fullByte);
        return true;
    }
    const int32_t width = p.width;
    const uint32_t bias = static_cast<uint32_t>(p.total - 1);
    int32_t store[kStore];
    // Tap j reads array arrayOf[j]; with a mirror-symmetric kernel V_j =
    // V_(6-j), so four arrays serve the seven taps.
    int32_t* v[KERNEL_MAX];
    for (int32_t j = 0; j < KERNEL_MAX; ++j) v[j] = store + plan.arrayOf[j] * plan.stride;
    const int32_t arrays = plan.arrays;
    int32_t prevLo = 0, prevHi = -1;  // the columns the arrays hold, from the tile before
    for (int32_t t0 = 0; t0 < width; t0 += plan.tile) {
        const int32_t t1 = std::min(width, t0 + plan.tile);
        // Columns the tile's taps can reach, some of them beyond the row;
        // those hold the column sums of the first or last column, where the
        // taps that fall outside the row read.
        int32_t lo = 0, hi = -1;
        if (plan.tiled) {
            lo = t0 + plan.dmin - 1;
            hi = t1 + plan.dmax;
            const int32_t rl = std::max(0, lo), rh = std::min(width - 1, hi);
            // The columns this tile shares with the one before move to the
            // front (less than a tile from where they were: no overlap).
            int32_t from = rl;
            if (t0 > 0 && prevHi >= lo) {
                for (int32_t j = 0; j < arrays; ++j)
                    std::copy(v[j] + (lo - prevLo), v[j] + (prevHi - prevLo) + 1, v[j]);
                from = std::max(rl, prevHi + 1);
            }
            if (from <= rh) {
                const size_t n = static_cast<size_t>(rh - from + 1);
                const uint8_t* at[KERNEL_MAX];
                for (int32_t k = 0; k < KERNEL_MAX; ++k) at[k] = r[k] + from;
                int32_t* into[KERNEL_MAX];
                for (int32_t j = 0; j < KERNEL_MAX; ++j) into[j] = v[j] + (from - lo);
                if (plan.paired) {
                    PairedColumns(plan, at, n, into);
                } else {
                    for (int32_t j = 0; j < KERNEL_MAX; ++j) {
                        const int32_t* w = plan.w[j];
                        int32_t* vj = into[j];
                        for (size_t c = 0; c < n; ++c) {
                            vj[c] = w[0] * at[0][c] + w[1] * at[1][c] + w[2] * at[2][c] + w[3] * at[3][c] +
                                    w[4] * at[4][c] + w[5] * at[5][c] + w[6] * at[6][c];
                        }
                    }
                }
            }
            // Beyond the row: as far as the taps that read each array reach.
            for (int32_t a = 0; plan.full && a < arrays; ++a) {
                int32_t* va = store + a * plan.stride;
                const int32_t first = (t0 - lo) + plan.nearest[a], last = (t1 - 1 - lo) + plan.farthest[a];
                if (first < rl - lo) FillCells(plan.level, va + first, va + (rl - lo), va[rl - lo]);
                if (last > rh - lo) FillCells(plan.level, va + (rh - lo) + 1, va + last + 1, va[rh - lo]);
            }
            prevLo = lo;
            prevHi = hi;
        }
        if (plan.full) {
            const int32_t* shifted[KERNEL_MAX];
            for (int32_t j = 0; j < KERNEL_MAX; ++j) shifted[j] = v[j] + (t0 - lo) + plan.d[j];
            Interior(plan, shifted, p.out + t0, static_cast<size_t>(t1 - t0), bias, div);
            continue;
        }
        for (int32_t x = t0; x < t1; ++x) {
            int32_t sum = 0;
            for (int32_t j = 0; j < KERNEL_MAX; ++j) {
                const int32_t cx = TapColumn(x, p.offset[j], width);
                if (cx >= lo && cx <= hi) {
                    sum += v[j][cx - lo];
                } else {
                    for (int32_t i = 0; i < KERNEL_MAX; ++i) sum += plan.w[j][i] * r[i][cx];
                }
            }
            p.out[x] =
                static_cast<uint8_t>(std::min<uint32_t>(255, div.Divide(static_cast<uint32_t>(sum) + bias)));
        }
    }
    return true;
}

// ERR_FAIL when the arguments or the kernel tables cannot be used, else 0.
int32_t CheckPass(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing, int32_t centre) {
    if (width < 1 || height < 1 || centre < 0 || centre >= KERNEL_MAX) return ERR_FAIL;
    if (!std::isfinite(spacing) || std::fabs(spacing) > kMaxSpacing) return ERR_FAIL;
    int64_t sum = 0;
    for (int32_t i = 0; i < KERNEL_MAX; ++i) {
        for (int32_t j = 0; j < KERNEL_MAX; ++j) {
            if (g_aWeight[i][j] < 0) return ERR_FAIL;
            sum += g_aWeight[i][j];
        }
    }
    if (sum > kMaxWeightSum || g_nWeightTotal < 1 || g_nWeightTotal > kMaxWeightSum) return ERR_FAIL;
    BUFINFO info;
    if (!buf32GetInfo(src, &info) || info.nBitCount != 8 || info.nWidth != width || info.nHeight != height)
        return ERR_FAIL;
    if (!buf32GetInfo(dst, &info) || info.nBitCount != 8 || info.nWidth != width || info.nHeight != height)
        return ERR_FAIL;
    return 0;
}

int32_t RunRows(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing, int32_t centre,
                const PROGRESSINFO* progress, bool plain) {
    if (CheckPass(src, dst, width, height, spacing, centre)) return ERR_FAIL;
    // One source row of an 8-bit mask is width bytes.
    const size_t row = static_cast<size_t>(width);
    int64_t ringBytes = 0;
    if (!CheckedMul(KERNEL_MAX, width, &ringBytes,
                    static_cast<int64_t>(std::numeric_limits<size_t>::max() / 2)))
        return ERR_FAIL;
    FixedBlock out(row);
    if (!out.ok()) return ERR_FAIL;
    FixedBlock ring(static_cast<size_t>(ringBytes));
    if (!ring.ok()) return ERR_FAIL;

    Pass p;
    p.src = src;
    p.width = width;
    p.height = height;
    p.centre = centre;
    p.spacing = spacing;
    p.total = g_nWeightTotal;
    p.ring = ring.get();
    p.out = out.get();
    for (int32_t i = 0; i < KERNEL_MAX; ++i)
        for (int32_t j = 0; j < KERNEL_MAX; ++j) p.weight[KERNEL_MAX * i + j] = g_aWeight[i][j];
    uint8_t classOf[kTaps], firstOf[kTaps];
    const int32_t classes = GroupEqualWeights(p.weight, classOf, firstOf, kTaps);

    // One table of 256 products per distinct weight.
    GlobalMovableBlock products(static_cast<size_t>(classes) * 1024 + 4);
    if (!products.ok()) return ERR_FAIL;
    int32_t* table = products.get<int32_t>();
    for (int32_t c = 0; c < classes; ++c) {
        const int32_t w = p.weight[firstOf[c]];
        for (int32_t v = 0; v < 256; ++v) table[256 * c + v] = w * v;
    }
    LocalMovableBlock tapTable(512);
    if (!tapTable.ok()) return ERR_FAIL;
    int32_t** taps = tapTable.get<int32_t*>();
    for (int32_t t = 0; t < kTaps; ++t) taps[t] = table + 256 * classOf[t];
    p.taps = taps;

    // The caller holds its own lock on dst; the rows are written through
    // buf32Line either way, so the pass goes on without this one, and gives
    // back only a lock it got.
    BufferLock dstLock(dst, BUF32_LOCK_LINES);

    for (int32_t k = 0; k < KERNEL_MAX; ++k) p.offset[k] = static_cast<double>(k - centre) * spacing;
    FastPlan plan;
    if (!plain) MakePlan(p, &plan);
    const ExactDivisor div(static_cast<uint32_t>(p.total));
    if (!plain) SetFlatSums(&plan, div, p.total);
    RowAddresses rows(src, width, height);
    RowKinds kinds;

    for (int32_t y = 0; y < height; ++y) {
        if (!ReportProgress(progress, Add32(g_nProgressBase, y), g_nProgressTotal, &g_nLastPercent))
            return ERR_CANCELLED;
        g_nProgressBase = Add32(g_nProgressBase, g_nRowExtra);
        const bool ok = plain ? PlainRow(p, y) : FastRow(p, plan, div, &rows, &kinds, y);
        if (!ok || !buf32Line(dst, y, BUF32_LINE_WRITE, p.out)) return ERR_FAIL;
    }
    return 0;
}

}  // namespace

int32_t SourceRow(const Pass& p, int32_t y, int32_t k) {
    double v;
    if (k == p.centre) return y;
    if (k == 0) {
        v = static_cast<double>(y) - static_cast<double>(p.centre) * p.spacing;
    } else {
        v = p.offset[k] + static_cast<double>(y);
    }
    if (v < 0.0) return 0;
    if (v >= static_cast<double>(p.height)) return p.height - 1;
    return static_cast<int32_t>(v);
}

int32_t RunPass(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing, int32_t centre,
                const PROGRESSINFO* progress, bool plain) {
    const int32_t code = RunRows(src, dst, width, height, spacing, centre, progress, plain);
    if (code) ReportError(code, kGroupInternal, 5);
    return code;
}

}  // namespace ko::gauss_detail

namespace ko {

int32_t SpacedGaussFilter(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing,
                          int32_t centre, const PROGRESSINFO* progress) {
    return gauss_detail::RunPass(src, dst, width, height, spacing, centre, progress, false);
}

}  // namespace ko
