// The round blur's row loops compiled for 32-byte vectors, and its steps of
// all passes at once, eight columns at a time through every pass.
#include "style/box_pass_vectors.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace ko {
namespace {

#include "style/box_pass_rows.inc"

inline __m256i Load(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void Store(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The levels of Level() for eight columns: the same single products and
// sums in the same order, unfused, then truncated.
inline __m256i Levels(__m256i sum, __m256i lohi, __m256 full, __m256 end) {
    const __m256 a = _mm256_mul_ps(_mm256_cvtepi32_ps(sum), full);
    const __m256 b = _mm256_mul_ps(_mm256_cvtepi32_ps(lohi), end);
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_add_ps(a, b), _mm256_set1_ps(0.5f)));
}

// Columns in blocks of kBlock vectors: a pass's levels go on to the next
// pass in registers, and the blocks' vectors are independent of each other,
// so that one pass's arithmetic overlaps the others'.
constexpr int32_t kBlock = 4;

void StepsFused(const BoxSteps& s, int32_t n) {
    const __m256 full = _mm256_set1_ps(s.full), end = _mm256_set1_ps(s.end);
    const int32_t n8 = n / (8 * kBlock) * (8 * kBlock);
    const BoxSteps c = s;  // pointers the stores cannot touch
    for (int32_t x = 0; x < n8; x += 8 * kBlock) {
        __m256i hi[kBlock];
        const int32_t first = c.first;
        for (int32_t b = 0; b < kBlock; ++b) {
            if (c.src) {
                hi[b] = _mm256_cvtepu16_epi32(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.src + x + 8 * b)));
                Store(c.srcRing + x + 8 * b, hi[b]);
            } else {
                hi[b] = Load(c.hi[first] + x + 8 * b);
            }
        }
        for (int32_t k = first; k <= c.last; ++k) {
            int32_t* sumRow = c.sum[k] + x;
            const int32_t* addRow = c.add[k] + x;
            const int32_t* leaveRow = c.leave[k] + x;
            for (int32_t b = 0; b < kBlock; ++b) {
                const __m256i leave = Load(leaveRow + 8 * b);
                const __m256i sum =
                    _mm256_sub_epi32(_mm256_add_epi32(Load(sumRow + 8 * b), Load(addRow + 8 * b)), leave);
                Store(sumRow + 8 * b, sum);
                hi[b] = Levels(sum, _mm256_add_epi32(leave, hi[b]), full, end);
            }
            if (k == BoxSteps::kMost - 1) {
                // Levels lie in [0, 65535]: the saturating pack keeps them.
                for (int32_t b = 0; b < kBlock; ++b) {
                    const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi32(hi[b], hi[b]), 0x08);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(c.final + x + 8 * b),
                                     _mm256_castsi256_si128(p));
                }
            } else {
                int32_t* outRow = c.out[k] + x;
                for (int32_t b = 0; b < kBlock; ++b) Store(outRow + 8 * b, hi[b]);
                // The next pass's high end tap is this pass's row, but for a
                // pass whose row lies past the end (zeros).
                if (k < c.last && c.hi[k + 1] != c.out[k])
                    for (int32_t b = 0; b < kBlock; ++b) hi[b] = Load(c.hi[k + 1] + x + 8 * b);
            }
        }
    }
    if (n8 == n) return;
    // The last columns a row at a time, with the pointers moved past the
    // columns done.
    BoxSteps rest = s;
    if (rest.src) {
        rest.src += n8;
        rest.srcRing += n8;
    }
    for (int32_t k = s.first; k <= s.last; ++k) {
        rest.sum[k] += n8;
        rest.add[k] += n8;
        rest.leave[k] += n8;
        rest.hi[k] += n8;
        if (rest.out[k]) rest.out[k] += n8;
    }
    if (rest.final) rest.final += n8;
    StepsByRows(rest, n - n8);
}

// The single forms: rows, sums and levels as singles of whole numbers.
inline __m256 LoadS(const int32_t* p) {
    return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
}

inline void StoreS(int32_t* p, __m256 v) {
    _mm256_storeu_ps(reinterpret_cast<float*>(p), v);
}

inline __m256 WidenS(const uint16_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

inline float LevelS(float sum, float lo, float hi, float full, float end) {
    return static_cast<float>(static_cast<int32_t>(sum * full + (lo + hi) * end + 0.5f));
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

// Level() on singles: the sum and the end taps are the same whole numbers,
// so the products and sums are the same singles, and rounding toward zero
// gives the truncated level as a single.
void StepsSingle(const BoxSteps& s, int32_t n) {
    const __m256 full = _mm256_set1_ps(s.full), end = _mm256_set1_ps(s.end), half = _mm256_set1_ps(0.5f);
    const int32_t n8 = n / (8 * kBlock) * (8 * kBlock);
    const BoxSteps c = s;
    for (int32_t x = 0; x < n8; x += 8 * kBlock) {
        __m256 hi[kBlock];
        const int32_t first = c.first;
        for (int32_t b = 0; b < kBlock; ++b) {
            if (c.src) {
                hi[b] = WidenS(c.src + x + 8 * b);
                StoreS(c.srcRing + x + 8 * b, hi[b]);
            } else {
                hi[b] = LoadS(c.hi[first] + x + 8 * b);
            }
        }
        for (int32_t k = first; k <= c.last; ++k) {
            int32_t* sumRow = c.sum[k] + x;
            const int32_t* addRow = c.add[k] + x;
            const int32_t* leaveRow = c.leave[k] + x;
            for (int32_t b = 0; b < kBlock; ++b) {
                const __m256 leave = LoadS(leaveRow + 8 * b);
                const __m256 sum =
                    _mm256_sub_ps(_mm256_add_ps(LoadS(sumRow + 8 * b), LoadS(addRow + 8 * b)), leave);
                StoreS(sumRow + 8 * b, sum);
                const __m256 v =
                    _mm256_add_ps(_mm256_mul_ps(sum, full), _mm256_mul_ps(_mm256_add_ps(leave, hi[b]), end));
                hi[b] = _mm256_round_ps(_mm256_add_ps(v, half), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            }
            if (k == BoxSteps::kMost - 1) {
                for (int32_t b = 0; b < kBlock; ++b) {
                    const __m256i o = _mm256_cvttps_epi32(hi[b]);
                    const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi32(o, o), 0x08);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(c.final + x + 8 * b),
                                     _mm256_castsi256_si128(p));
                }
            } else {
                int32_t* outRow = c.out[k] + x;
                for (int32_t b = 0; b < kBlock; ++b) StoreS(outRow + 8 * b, hi[b]);
                if (k < c.last && c.hi[k + 1] != c.out[k])
                    for (int32_t b = 0; b < kBlock; ++b) hi[b] = LoadS(c.hi[k + 1] + x + 8 * b);
            }
        }
    }
    // The last columns one at a time, pass after pass.
    for (int32_t x = n8; x < n; ++x) {
        auto at = [x](const int32_t* row) { return reinterpret_cast<const float*>(row)[x]; };
        float hi = c.src ? static_cast<float>(c.src[x]) : at(c.hi[c.first]);
        if (c.src) reinterpret_cast<float*>(c.srcRing)[x] = hi;
        for (int32_t k = c.first; k <= c.last; ++k) {
            const float leave = at(c.leave[k]);
            const float sum = (at(c.sum[k]) + at(c.add[k])) - leave;
            reinterpret_cast<float*>(c.sum[k])[x] = sum;
            hi = LevelS(sum, leave, hi, c.full, c.end);
            if (k == BoxSteps::kMost - 1) {
                c.final[x] = static_cast<uint16_t>(static_cast<int32_t>(hi));
            } else {
                reinterpret_cast<float*>(c.out[k])[x] = hi;
                if (k < c.last && c.hi[k + 1] != c.out[k]) hi = at(c.hi[k + 1]);
            }
        }
    }
}

}  // namespace

BoxRowOps BoxRowOpsAvx2() {
    return BoxRowOps{OutputRow, StepRow,    AddRow,      SubRow,    WidenRow,
                     NarrowRow, StepsFused, StepsSingle, WidenRowS, AddRowS};
}

}  // namespace ko

#endif
