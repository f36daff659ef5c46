// The spaced Gaussian pass's 16-byte vector bodies.
#include "blur/spaced_gauss_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace ko {

// V_j for column taps j = 0..3 of a mirror-symmetric kernel with 16-bit
// weights, eight source columns a step (r[k] already at the first of them);
// returns the columns done.
size_t GaussPairedColumnsSse2(const int32_t (*w)[kGaussTaps], const uint8_t* const* r, size_t n,
                              int32_t* const* v) {
    size_t c = 0;
    const __m128i zero = _mm_setzero_si128();
    __m128i wa[4], wb[4];
    auto pair = [](int32_t lo, int32_t hi) {
        return _mm_set1_epi32(
            static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | static_cast<uint32_t>(lo)));
    };
    for (int32_t j = 0; j < 4; ++j) {
        wa[j] = pair(w[j][0], w[j][1]);
        wb[j] = pair(w[j][2], w[j][3]);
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
static inline __m128i DivideSse2(__m128i n, __m128i m, __m128i s) {
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(n, m), s);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), m), s);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// floor(n / (2^20 - shortfall)) for four sums n that carry the shortfall
// in their rounding term (GaussDivide's nearPowerOfTwo form).
static inline __m128i NearSse2(__m128i n, __m128i shortfall) {
    return _mm_srli_epi32(_mm_add_epi32(n, _mm_madd_epi16(_mm_srli_epi32(n, 20), shortfall)), 20);
}

// The interior of a row: o[i] = (sum of the seven column sums at i + bias)
// divided and clamped to 255, sixteen columns a step; returns the columns
// done. Quotients are below 2^31, so the saturating packs clamp them.
template <bool kNear>
size_t InteriorSse2(const int32_t* const* v, uint8_t* o, size_t n, const GaussDivide& divide) {
    const __m128i b = _mm_set1_epi32(static_cast<int32_t>(divide.bias));
    const __m128i m = _mm_set1_epi32(static_cast<int32_t>(divide.multiplier));
    const __m128i s = _mm_cvtsi32_si128(static_cast<int32_t>(divide.shift));
    const __m128i e = _mm_set1_epi32(static_cast<int32_t>(divide.shortfall));
    size_t i = 0;
    auto quotient = [&](size_t at) {
        __m128i sum = b;
        for (int32_t j = 0; j < kGaussTaps; ++j)
            sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(v[j] + at)));
        return kNear ? NearSse2(sum, e) : DivideSse2(sum, m, s);
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i lo = _mm_packs_epi32(quotient(i), quotient(i + 4));
        const __m128i hi = _mm_packs_epi32(quotient(i + 8), quotient(i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(lo, hi));
    }
    return i;
}

size_t GaussInteriorSse2(const int32_t* const* v, uint8_t* o, size_t n, const GaussDivide& divide) {
    return divide.nearPowerOfTwo ? InteriorSse2<true>(v, o, n, divide) : InteriorSse2<false>(v, o, n, divide);
}

}  // namespace ko
#endif
