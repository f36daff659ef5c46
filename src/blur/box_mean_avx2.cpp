// The box mean's 32-byte vector bodies.
#include "blur/box_mean_vectors.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace ko {
namespace {

// Cell arithmetic is modulo 2^32, as in box_mean.cpp.

// UpdateSse2 in 32-byte vectors. The total of each step of sixteen is found
// apart from the carry, so that the carry is one add a step.
template <bool kIn, bool kOut>
BoxReached UpdateAvx2(uint32_t* prefix, const uint8_t* in, const uint8_t* out, size_t w) {
    const __m256i last = _mm256_set1_epi32(7);
    __m256i carry = _mm256_setzero_si256();
    bool still = true;  // the carry is 0
    size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i a =
            kIn ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)) : _mm_setzero_si128();
        const __m128i b =
            kOut ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x)) : _mm_setzero_si128();
        __m256i* c0 = reinterpret_cast<__m256i*>(prefix + x);
        __m256i* c1 = reinterpret_cast<__m256i*>(prefix + x + 8);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF) {
            // What enters equals what leaves (flat parts of a mask): only
            // the carry to add.
            if (!still) {
                _mm256_storeu_si256(c0, _mm256_add_epi32(_mm256_loadu_si256(c0), carry));
                _mm256_storeu_si256(c1, _mm256_add_epi32(_mm256_loadu_si256(c1), carry));
            }
            continue;
        }
        const __m256i v0 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(a), _mm256_cvtepu8_epi16(b));
        // Prefix sums within each half of eight columns.
        __m256i v = _mm256_add_epi16(v0, _mm256_slli_si256(v0, 2));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 8));
        const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v));
        const __m256i hi = _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)),
                                            _mm256_permutevar8x32_epi32(lo, last));
        _mm256_storeu_si256(c0, _mm256_add_epi32(_mm256_loadu_si256(c0), _mm256_add_epi32(lo, carry)));
        _mm256_storeu_si256(c1, _mm256_add_epi32(_mm256_loadu_si256(c1), _mm256_add_epi32(hi, carry)));
        carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(hi, last));
        still = _mm256_testz_si256(carry, carry);
    }
    return {x, static_cast<uint32_t>(_mm256_cvtsi256_si32(carry))};
}

// Eight window sums of MeanAvx2.
inline __m256i SumOf8(const uint32_t* add, const uint32_t* sub) {
    return _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(add)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sub)));
}

// Their rounded-up means.
inline __m256i MeanOf8(__m256i sum, __m256i bias, __m256 half, __m256 inv) {
    const __m256 v = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(sum, bias)), half);
    return _mm256_cvttps_epi32(_mm256_mul_ps(v, inv));
}

// MeanSse2 in 32-byte vectors, 32 columns a step. Runs of windows that are
// all 0 or all 255 (the flat parts of a mask) are stored without dividing.
size_t MeanAvx2(const uint32_t* add, const uint32_t* sub, uint8_t* o, size_t n, uint32_t bias, float inv) {
    const __m256i b = _mm256_set1_epi32(static_cast<int32_t>(bias));
    const __m256 half = _mm256_set1_ps(0.5f), f = _mm256_set1_ps(inv);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi32(static_cast<int32_t>(255 * (bias + 1)));  // 255 * count
    const __m256i fullBytes = _mm256_set1_epi8(-1);
    // packs and packus work within 16-byte halves; this puts the bytes back
    // in column order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i s0 = SumOf8(add + i, sub + i), s1 = SumOf8(add + i + 8, sub + i + 8),
                      s2 = SumOf8(add + i + 16, sub + i + 16), s3 = SumOf8(add + i + 24, sub + i + 24);
        __m256i* at = reinterpret_cast<__m256i*>(o + i);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(s0, s1), _mm256_or_si256(s2, s3));
        if (_mm256_testz_si256(any, any)) {
            _mm256_storeu_si256(at, zero);
            continue;
        }
        const __m256i isFull =
            _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi32(s0, full), _mm256_cmpeq_epi32(s1, full)),
                             _mm256_and_si256(_mm256_cmpeq_epi32(s2, full), _mm256_cmpeq_epi32(s3, full)));
        if (_mm256_movemask_epi8(isFull) == -1) {
            _mm256_storeu_si256(at, fullBytes);
            continue;
        }
        const __m256i ab = _mm256_packs_epi32(MeanOf8(s0, b, half, f), MeanOf8(s1, b, half, f));
        const __m256i cd = _mm256_packs_epi32(MeanOf8(s2, b, half, f), MeanOf8(s3, b, half, f));
        _mm256_storeu_si256(at, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order));
    }
    return i;
}

}  // namespace

BoxReached BoxUpdateAvx2(uint32_t* prefix, const uint8_t* in, const uint8_t* out, size_t w) {
    if (in && out) return UpdateAvx2<true, true>(prefix, in, out, w);
    if (in) return UpdateAvx2<true, false>(prefix, in, out, w);
    return UpdateAvx2<false, true>(prefix, in, out, w);
}

size_t BoxMeanAvx2(const uint32_t* add, const uint32_t* sub, uint8_t* o, size_t n, uint32_t bias, float inv) {
    return MeanAvx2(add, sub, o, n, bias, inv);
}

}  // namespace ko
#endif
