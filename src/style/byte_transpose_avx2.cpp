// The byte transpose's 32-byte vector body.
#include "style/byte_transpose_vectors.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace ko {

// Rows i and i + 8 share a vector, one in each 128-bit half. Three rounds
// interleave the vectors pairwise at 1, 2 and 4 bytes within the halves;
// after them vector k holds columns c and c + 1 (c = 0, 8, 4, 12, 2, 10, 6,
// 14 for k = 0 .. 7) of the top rows in its low half and of the bottom rows
// in its high half, which one 64-bit shuffle turns into the two columns.
void TransposeTile16Avx2(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride) {
    __m256i a[8], b[8];
    for (int i = 0; i < 8; ++i)
        a[i] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * fromStride))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + (i + 8) * fromStride)), 1);
    for (int i = 0; i < 4; ++i) {
        b[i] = _mm256_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
        b[i + 4] = _mm256_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
        a[i] = _mm256_unpacklo_epi16(b[2 * i], b[2 * i + 1]);
        a[i + 4] = _mm256_unpackhi_epi16(b[2 * i], b[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
        b[i] = _mm256_unpacklo_epi32(a[2 * i], a[2 * i + 1]);
        b[i + 4] = _mm256_unpackhi_epi32(a[2 * i], a[2 * i + 1]);
    }
    static constexpr int kColumn[8] = {0, 8, 4, 12, 2, 10, 6, 14};
    for (int k = 0; k < 8; ++k) {
        const __m256i two = _mm256_permute4x64_epi64(b[k], 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + kColumn[k] * toStride), _mm256_castsi256_si128(two));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (kColumn[k] + 1) * toStride),
                         _mm256_extracti128_si256(two, 1));
    }
}

}  // namespace ko
#endif
