// The reflection's 32-byte vector body: four pixels a step, in doubles.
#include "style/reflection_vectors.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace ko {
namespace {

// floor(num / den) from the estimate num * inverse, within 2^-43 of the
// true quotient (see reflection.cpp): less 2^-20 and rounded down it is the
// quotient or one below, and one exact step up fixes it. Products and sums
// are rounded one at a time: no fused multiply-add is asked for, and the
// build does not contract them.
inline __m256d Quotient(__m256d num, __m256d den, __m256d inverse, __m256d one) {
    const __m256d below = _mm256_set1_pd(1.0 / 1048576.0);
    const __m256d q = _mm256_floor_pd(_mm256_sub_pd(_mm256_mul_pd(num, inverse), below));
    return _mm256_add_pd(
        q, _mm256_and_pd(_mm256_cmp_pd(_mm256_mul_pd(_mm256_add_pd(q, one), den), num, _CMP_LE_OQ), one));
}

inline int32_t Clamp(int32_t v, int32_t hi) {
    return v < 0 ? 0 : v > hi ? hi : v;
}

}  // namespace

int32_t ReflectionPixelsAvx2(const ReflectionRow& row, uint8_t* out, int32_t n) {
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd(), top = _mm256_set1_pd(255.0);
    const __m256d fade = _mm256_set1_pd(row.fade), divisor = _mm256_set1_pd(row.divisor);
    const __m256d half = _mm256_set1_pd(row.half), inverse = _mm256_div_pd(one, divisor);
    const __m128i sign = _mm_set1_epi32(INT32_MIN);
    const __m256d bias = _mm256_set1_pd(2147483648.0);
    const int32_t lo = -row.margin - row.radius, hi = -row.margin + row.radius + 1;
    auto lanes = [&](__m128i v) { return _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(v, sign)), bias); };
    int32_t x = 0;
    for (; x + 4 <= n; x += 4) {
        // Inside the object both ends of the four boxes step one pixel at
        // a time; at its sides they are cut to it.
        const bool inside = x + lo >= 0 && x + 3 + hi <= row.w;
        __m128i box[4];
        for (int i = 0; i < 4; ++i) {
            const uint32_t* a = row.sums + 4 * (inside ? x + i + hi : Clamp(x + i + hi, row.w));
            const uint32_t* b = row.sums + 4 * (inside ? x + i + lo : Clamp(x + i + lo, row.w));
            box[i] = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        }
        // Four boxes without alpha make four pixels of nothing.
        const __m128i any = _mm_or_si128(_mm_or_si128(box[0], box[1]), _mm_or_si128(box[2], box[3]));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_si128(any, 12), _mm_setzero_si128())) & 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_setzero_si128());
            continue;
        }
        // Pixel-major to channel-major: blue, green, red and alpha of the four.
        const __m128i t0 = _mm_unpacklo_epi32(box[0], box[1]), t1 = _mm_unpacklo_epi32(box[2], box[3]);
        const __m128i t2 = _mm_unpackhi_epi32(box[0], box[1]), t3 = _mm_unpackhi_epi32(box[2], box[3]);
        const __m128i alphas = _mm_unpackhi_epi64(t2, t3);
        const __m256d sum = lanes(alphas);
        const __m256d alpha = _mm256_min_pd(
            top, Quotient(_mm256_add_pd(_mm256_mul_pd(sum, fade), half), divisor, inverse, one));
        const __m256d on = _mm256_cmp_pd(alpha, zero, _CMP_GT_OQ);
        const __m256d den = _mm256_blendv_pd(one, sum, _mm256_cmp_pd(sum, zero, _CMP_GT_OQ));
        const __m256d share = _mm256_div_pd(one, den);
        const __m256d halfSum = _mm256_cvtepi32_pd(_mm_srli_epi32(alphas, 1));
        auto colour = [&](__m128i v) {
            const __m256d num = _mm256_add_pd(_mm256_mul_pd(lanes(v), top), halfSum);
            return _mm256_cvttpd_epi32(_mm256_and_pd(on, _mm256_min_pd(top, Quotient(num, den, share, one))));
        };
        __m128i px = colour(_mm_unpacklo_epi64(t0, t1));
        px = _mm_or_si128(px, _mm_slli_epi32(colour(_mm_unpackhi_epi64(t0, t1)), 8));
        px = _mm_or_si128(px, _mm_slli_epi32(colour(_mm_unpacklo_epi64(t2, t3)), 16));
        px = _mm_or_si128(px, _mm_slli_epi32(_mm256_cvttpd_epi32(alpha), 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), px);
    }
    return x;
}

}  // namespace ko
#endif
