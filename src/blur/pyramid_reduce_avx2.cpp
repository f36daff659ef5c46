// The pyramid reduction's 32-byte vector bodies.
#include "blur/pyramid_reduce_vectors.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace ko {

int32_t PyramidSumColumnsAvx2(uint16_t* cols, const uint8_t* p, size_t stride, int32_t rows, int32_t n) {
    int32_t x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i lo = _mm256_setzero_si256(), hi = lo;
        const uint8_t* q = p + x;
        for (int32_t r = 0; r < rows; ++r, q += stride) {
            lo = _mm256_add_epi16(lo,
                                  _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))));
            hi = _mm256_add_epi16(
                hi, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16))));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cols + x), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cols + x + 16), hi);
    }
    return x;
}

// Four-column block sums with 32-byte vectors: pairs of columns summed by a multiply-
// add with ones (a column sum is at most 80 x 255, within a signed 16-bit
// value), then pairs of pairs, the halves put back in order by a permute.
int32_t PyramidSumBlocks4Avx2(uint32_t* acc, const uint16_t* cols, int32_t n) {
    const __m256i ones = _mm256_set1_epi16(1);
    int32_t b = 0;
    for (; b + 8 <= n; b += 8, cols += 32) {
        const __m256i p0 =
            _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols)), ones);
        const __m256i p1 =
            _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + 16)), ones);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + b),
                            _mm256_permute4x64_epi64(_mm256_hadd_epi32(p0, p1), 0xD8));
    }
    return b;
}

}  // namespace ko
#endif
