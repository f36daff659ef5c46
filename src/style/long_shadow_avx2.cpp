// The long shadow's 32-byte vector bodies: eight values a step.
#include "style/long_shadow_vectors.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace ko {

// Covers whole groups of eight and returns how many values that was, so the caller finishes the
// tail from there. The max is signed: with level null, prev 100 and add -300 give 0, not -200.
int32_t LongShadowSweepAvx2(int32_t* next, const int32_t* prev, int32_t add, const uint8_t* level,
                            int32_t gain, int32_t n) {
    const __m256i g = _mm256_set1_epi32(gain), a = _mm256_set1_epi32(add);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i v = _mm256_setzero_si256();
        if (level) {
            const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(level + i));
            v = _mm256_mullo_epi32(_mm256_cvtepu8_epi32(l), g);
        }
        if (prev)
            v = _mm256_max_epi32(
                v, _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i)), a));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(next + i), v);
    }
    return i;
}

int32_t LongShadowRoundAvx2(uint8_t* out, const int32_t* v, int32_t less, bool merge, int32_t n) {
    // One bias both takes off less and rounds to nearest: v = 98304 gives 2 with less 0, and 1
    // with less 65536.
    const __m256i bias = _mm256_set1_epi32(32768 - less);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    auto rounded = [&](int32_t at) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + at));
        // The shift keeps the sign, so a value below zero stays negative and saturates to 0.
        return _mm256_srai_epi32(_mm256_add_epi32(x, bias), 16);
    };
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        // Signed then unsigned saturation cut to 0..255; the packs work in
        // 128-bit halves, which the last step puts back in order.
        const __m256i w0 = _mm256_packs_epi32(rounded(i), rounded(i + 8));
        const __m256i w1 = _mm256_packs_epi32(rounded(i + 16), rounded(i + 24));
        // The packs leave four-byte groups 0 2 4 6 1 3 5 7; order picks them back into sequence.
        __m256i b = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w0, w1), order);
        __m256i* o = reinterpret_cast<__m256i*>(out + i);
        if (merge) b = _mm256_max_epu8(b, _mm256_loadu_si256(o));
        _mm256_storeu_si256(o, b);
    }
    // For n = 70 this is 64, leaving six bytes unwritten.
    return i;
}

}  // namespace ko
#endif
