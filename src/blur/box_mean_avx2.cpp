// The box mean's 32-byte vector bodies.
#include "blur/box_mean_vectors.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace ko {
namespace {

// Cell arithmetic is modulo 2^32, as in box_mean.cpp.

// Sixteen columns of UpdateAvx2 from x: the differences a - b summed
// within each half of eight 16-bit lanes by three shifted adds, widened,
// and the carry added; returns the carry past them. The total of each
// step is found apart from the carry, so that the carry is one add a step.
inline __m256i Step16(uint32_t* prefix, __m128i a, __m128i b, __m256i carry, __m256i last) {
    __m256i* c0 = reinterpret_cast<__m256i*>(prefix);
    __m256i* c1 = reinterpret_cast<__m256i*>(prefix + 8);
    const __m256i v0 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(a), _mm256_cvtepu8_epi16(b));
    __m256i v = _mm256_add_epi16(v0, _mm256_slli_si256(v0, 2));
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi16(v, _mm256_slli_si256(v, 8));
    const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v));
    const __m256i hi = _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)),
                                        _mm256_permutevar8x32_epi32(lo, last));
    _mm256_storeu_si256(c0, _mm256_add_epi32(_mm256_loadu_si256(c0), _mm256_add_epi32(lo, carry)));
    _mm256_storeu_si256(c1, _mm256_add_epi32(_mm256_loadu_si256(c1), _mm256_add_epi32(hi, carry)));
    return _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(hi, last));
}

// UpdateSse2 in 32-byte vectors. Where what enters equals what leaves over
// a block of 64 columns (flat parts of a mask) only the carry is added;
// the test is made a block at a time, so that on textured rows, where it
// seldom holds, it costs little and its branch is seldom mispredicted.
template <bool kIn, bool kOut>
BoxReached UpdateAvx2(uint32_t* prefix, const uint8_t* in, const uint8_t* out, size_t w) {
    const __m256i last = _mm256_set1_epi32(7);
    __m256i carry = _mm256_setzero_si256();
    auto load = [](const uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); };
    size_t x = 0;
    for (; x + 64 <= w; x += 64) {
        const __m256i a0 = kIn ? load(in + x) : _mm256_setzero_si256();
        const __m256i a1 = kIn ? load(in + x + 32) : _mm256_setzero_si256();
        const __m256i b0 = kOut ? load(out + x) : _mm256_setzero_si256();
        const __m256i b1 = kOut ? load(out + x + 32) : _mm256_setzero_si256();
        const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi8(a0, b0), _mm256_cmpeq_epi8(a1, b1));
        if (_mm256_movemask_epi8(same) == -1) {
            if (!_mm256_testz_si256(carry, carry)) {
                for (size_t q = 0; q < 64; q += 8) {
                    __m256i* c = reinterpret_cast<__m256i*>(prefix + x + q);
                    _mm256_storeu_si256(c, _mm256_add_epi32(_mm256_loadu_si256(c), carry));
                }
            }
            continue;
        }
        carry = Step16(prefix + x, _mm256_castsi256_si128(a0), _mm256_castsi256_si128(b0), carry, last);
        carry = Step16(prefix + x + 16, _mm256_extracti128_si256(a0, 1), _mm256_extracti128_si256(b0, 1),
                       carry, last);
        carry = Step16(prefix + x + 32, _mm256_castsi256_si128(a1), _mm256_castsi256_si128(b1), carry, last);
        carry = Step16(prefix + x + 48, _mm256_extracti128_si256(a1, 1), _mm256_extracti128_si256(b1, 1),
                       carry, last);
    }
    for (; x + 16 <= w; x += 16) {
        const __m128i a =
            kIn ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)) : _mm_setzero_si128();
        const __m128i b =
            kOut ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x)) : _mm_setzero_si128();
        carry = Step16(prefix + x, a, b, carry, last);
    }
    return {x, static_cast<uint32_t>(_mm256_cvtsi256_si32(carry))};
}

// Eight window sums of MeanAvx2.
inline __m256i SumOf8(const uint32_t* add, const uint32_t* sub) {
    return _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(add)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sub)));
}

// Their rounded-up means. The sum is exact in a float (below 2^24), and so
// is sum + bias + 0.5 (below 2^23, a half at most): adding bias + 0.5 at
// once gives the float of BoxMeanQuotient.
inline __m256i MeanOf8(__m256i sum, __m256 biasHalf, __m256 inv) {
    const __m256 v = _mm256_add_ps(_mm256_cvtepi32_ps(sum), biasHalf);
    return _mm256_cvttps_epi32(_mm256_mul_ps(v, inv));
}

// 32 rounded-up means from their four window sums.
inline void Mean32(const __m256i* sum, uint8_t* o, __m256 bh, __m256 f, __m256i order) {
    const __m256i ab = _mm256_packs_epi32(MeanOf8(sum[0], bh, f), MeanOf8(sum[1], bh, f));
    const __m256i cd = _mm256_packs_epi32(MeanOf8(sum[2], bh, f), MeanOf8(sum[3], bh, f));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order));
}

// MeanSse2 in 32-byte vectors, 64 columns a step. Blocks whose windows are
// all 0 or all 255 (the flat parts of a mask) are stored without dividing;
// the first eight windows are tested first, so that on textured rows,
// where they are seldom flat, the test costs little.
size_t MeanAvx2(const uint32_t* add, const uint32_t* sub, uint8_t* o, size_t n, uint32_t bias, float inv) {
    const __m256 bh = _mm256_set1_ps(static_cast<float>(bias) + 0.5f), f = _mm256_set1_ps(inv);
    const __m256i full = _mm256_set1_epi32(static_cast<int32_t>(255 * (bias + 1)));  // 255 * count
    // packs and packus work within 16-byte halves; this puts the bytes back
    // in column order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m256i sum[8];
        for (size_t q = 0; q < 8; ++q) sum[q] = SumOf8(add + i + 8 * q, sub + i + 8 * q);
        const bool firstZero = _mm256_testz_si256(sum[0], sum[0]);
        if (firstZero || _mm256_movemask_epi8(_mm256_cmpeq_epi32(sum[0], full)) == -1) {
            const __m256i want = firstZero ? _mm256_setzero_si256() : full;
            __m256i same = _mm256_set1_epi8(-1);
            for (size_t q = 1; q < 8; ++q) same = _mm256_and_si256(same, _mm256_cmpeq_epi32(sum[q], want));
            if (_mm256_movemask_epi8(same) == -1) {
                const __m256i bytes = firstZero ? _mm256_setzero_si256() : _mm256_set1_epi8(-1);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), bytes);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i + 32), bytes);
                continue;
            }
        }
        Mean32(sum, o + i, bh, f, order);
        Mean32(sum + 4, o + i + 32, bh, f, order);
    }
    for (; i + 32 <= n; i += 32) {
        const __m256i sum[4] = {SumOf8(add + i, sub + i), SumOf8(add + i + 8, sub + i + 8),
                                SumOf8(add + i + 16, sub + i + 16), SumOf8(add + i + 24, sub + i + 24)};
        Mean32(sum, o + i, bh, f, order);
    }
    return i;
}

// ColumnsUpdateSse2 in 32-byte vectors.
template <bool kIn, bool kOut>
size_t ColumnsUpdateAvx2(uint16_t* cols, const uint8_t* in, const uint8_t* out, size_t w) {
    auto widen = [](const uint8_t* at) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    };
    size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        __m256i* c = reinterpret_cast<__m256i*>(cols + x);
        __m256i v = _mm256_loadu_si256(c);
        if (kIn) v = _mm256_add_epi16(v, widen(in + x));
        if (kOut) v = _mm256_sub_epi16(v, widen(out + x));
        _mm256_storeu_si256(c, v);
    }
    return x;
}

// WindowMeanSse2 in 32-byte vectors, 32 columns a step.
size_t WindowMeanAvx2(const uint16_t* cols, int32_t taps, uint8_t* o, size_t n, uint16_t bias,
                      BoxMagic16 magic) {
    const __m256i b = _mm256_set1_epi16(static_cast<int16_t>(bias));
    const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(magic.multiplier));
    const __m128i s = _mm_cvtsi32_si128(magic.shift);
    auto load = [](const uint16_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); };
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i lo = b, hi = b;
        const uint16_t* at = cols + i;
        for (int32_t k = 0; k < taps; ++k) {
            lo = _mm256_add_epi16(lo, load(at + k));
            hi = _mm256_add_epi16(hi, load(at + k + 16));
        }
        lo = _mm256_srl_epi16(_mm256_mulhi_epu16(lo, m), s);
        hi = _mm256_srl_epi16(_mm256_mulhi_epu16(hi, m), s);
        // packus works within 16-byte halves: the quarters back in order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), bytes);
    }
    return i;
}

}  // namespace

size_t BoxColumnsUpdateAvx2(uint16_t* cols, const uint8_t* in, const uint8_t* out, size_t w) {
    if (in && out) return ColumnsUpdateAvx2<true, true>(cols, in, out, w);
    if (in) return ColumnsUpdateAvx2<true, false>(cols, in, out, w);
    return ColumnsUpdateAvx2<false, true>(cols, in, out, w);
}

size_t BoxWindowMeanAvx2(const uint16_t* cols, int32_t taps, uint8_t* o, size_t n, uint16_t bias,
                         BoxMagic16 magic) {
    return WindowMeanAvx2(cols, taps, o, n, bias, magic);
}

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
