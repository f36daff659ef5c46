// The floor renderer's 32-byte vector bodies. Each lane takes the very
// additions, multiplications and division of the portable loop in the same
// order, so the doubles are the same, and truncation of a value that fits
// gives the same int32.
#include "floor/floor_render_vectors.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace ko {
namespace {

// The 32 bytes at p, each compared with the pattern's.
inline __m256i Same32(const uint8_t* p, __m256i pattern) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), pattern);
}

}  // namespace

int32_t FloorIndexFromUAvx2(double k, double c, double den, bool ortho, const double* u, int32_t n,
                            double wm1, int32_t* out) {
    const __m256d kk = _mm256_set1_pd(k), one = _mm256_set1_pd(1.0), wv = _mm256_set1_pd(wm1),
                  half = _mm256_set1_pd(0.5);
    const __m256d cc = _mm256_set1_pd(c), dd = _mm256_set1_pd(den);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d up = _mm256_loadu_pd(u + i);
        if (!ortho) up = _mm256_div_pd(_mm256_mul_pd(cc, up), dd);
        const __m256d f = _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(kk, up), one), wv), half);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvttpd_epi32(f));
    }
    return i;
}

bool FloorAllEqualAvx2(const uint8_t* p, size_t n, uint8_t v) {
    const __m256i pattern = _mm256_set1_epi8(static_cast<char>(v));
    size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        const __m256i all =
            _mm256_and_si256(_mm256_and_si256(Same32(p + i, pattern), Same32(p + i + 32, pattern)),
                             _mm256_and_si256(Same32(p + i + 64, pattern), Same32(p + i + 96, pattern)));
        if (_mm256_movemask_epi8(all) != -1) return false;
    }
    for (; i + 32 <= n; i += 32)
        if (_mm256_movemask_epi8(Same32(p + i, pattern)) != -1) return false;
    // The last 32 bytes, overlapping those already seen.
    return _mm256_movemask_epi8(Same32(p + (n - 32), pattern)) == -1;
}

}  // namespace ko
#endif
