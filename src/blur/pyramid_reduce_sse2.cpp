// The pyramid reduction's 16-byte vector bodies.
#include "blur/pyramid_reduce_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace ko {

// Sums one strip of 16 columns down all the rows before moving right, so cols is written once per
// strip; for n = 40 it returns 32 and leaves cols[32..39] untouched.
int32_t PyramidSumColumnsSse2(uint16_t* cols, const uint8_t* p, size_t stride, int32_t rows, int32_t n) {
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i lo = zero, hi = zero;
        const uint8_t* q = p + x;
        for (int32_t r = 0; r < rows; ++r, q += stride) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            // Interleaving with zero widens the bytes to 16 bits in column order; the adds wrap,
            // so rows must not exceed 257 (257 x 255 = 65,535).
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cols + x), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cols + x + 8), hi);
    }
    return x;
}

}  // namespace ko
#endif
