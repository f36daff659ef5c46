// The box mean's 16-byte vector bodies.
#include "blur/box_mean_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace ko {
namespace {

// Cell arithmetic is modulo 2^32, as in box_mean.cpp.

// prefix[x] += sum of in[c] - out[c] for c = 0..x, sixteen columns a step:
// the differences (at most 8 * 255 in size) summed within each group of
// eight 16-bit lanes by three shifted adds, widened, and the running total
// carried on.
template <bool kIn, bool kOut>
BoxReached UpdateSse2(uint32_t* prefix, const uint8_t* in, const uint8_t* out, size_t w) {
    const __m128i zero = _mm_setzero_si128();
    __m128i carry = zero;
    size_t x = 0;
    auto widen = [](__m128i v, bool high) {
        const __m128i twice = high ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v);
        return _mm_srai_epi32(twice, 16);
    };
    auto scan = [](__m128i v) {
        v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
        return _mm_add_epi16(v, _mm_slli_si128(v, 8));
    };
    bool still = true;  // the carry is 0
    for (; x + 16 <= w; x += 16) {
        const __m128i a = kIn ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)) : zero;
        const __m128i b = kOut ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x)) : zero;
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF) {
            // What enters equals what leaves: only the carry to add.
            for (int k = 0; k < 4 && !still; ++k) {
                __m128i* cell = reinterpret_cast<__m128i*>(prefix + x + 4 * k);
                _mm_storeu_si128(cell, _mm_add_epi32(_mm_loadu_si128(cell), carry));
            }
            continue;
        }
        __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        lo = scan(lo);
        hi = scan(hi);
        const __m128i q1 = widen(lo, true);
        const __m128i mid = _mm_shuffle_epi32(q1, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128i q3 = _mm_add_epi32(widen(hi, true), mid);
        const __m128i q[4] = {_mm_add_epi32(widen(lo, false), carry), _mm_add_epi32(q1, carry),
                              _mm_add_epi32(_mm_add_epi32(widen(hi, false), mid), carry),
                              _mm_add_epi32(q3, carry)};
        carry = _mm_add_epi32(carry, _mm_shuffle_epi32(q3, _MM_SHUFFLE(3, 3, 3, 3)));
        still = _mm_movemask_epi8(_mm_cmpeq_epi32(carry, zero)) == 0xFFFF;
        for (int k = 0; k < 4; ++k) {
            __m128i* cell = reinterpret_cast<__m128i*>(prefix + x + 4 * k);
            _mm_storeu_si128(cell, _mm_add_epi32(_mm_loadu_si128(cell), q[k]));
        }
    }
    return {x, static_cast<uint32_t>(_mm_cvtsi128_si32(carry))};
}

// o[i] = the rounded-up mean of the window sum add[i] - sub[i] over
// `count` pixels, by the float multiply of BoxMeanQuotient, for as many
// columns as whole steps of sixteen cover.
size_t MeanSse2(const uint32_t* add, const uint32_t* sub, uint8_t* o, size_t n, uint32_t bias, float inv) {
    // sum + bias + 0.5 is exact in a float (below 2^23, a half at most),
    // whichever way it is added up.
    const __m128 bh = _mm_set1_ps(static_cast<float>(bias) + 0.5f), f = _mm_set1_ps(inv);
    size_t i = 0;
    auto mean = [&](size_t at) {
        const __m128i s = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(add + at)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + at)));
        const __m128 v = _mm_add_ps(_mm_cvtepi32_ps(s), bh);
        return _mm_cvttps_epi32(_mm_mul_ps(v, f));
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i lo = _mm_packs_epi32(mean(i), mean(i + 4));
        const __m128i hi = _mm_packs_epi32(mean(i + 8), mean(i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(lo, hi));
    }
    return i;
}

// cols[x] += in[x] - out[x], sixteen 16-bit cells a step; the cells wrap
// modulo 2^16, which is exact for sums of up to 257 rows.
template <bool kIn, bool kOut>
size_t ColumnsUpdateSse2(uint16_t* cols, const uint8_t* in, const uint8_t* out, size_t w) {
    const __m128i zero = _mm_setzero_si128();
    size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i a = kIn ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)) : zero;
        const __m128i b = kOut ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x)) : zero;
        __m128i* c0 = reinterpret_cast<__m128i*>(cols + x);
        __m128i* c1 = reinterpret_cast<__m128i*>(cols + x + 8);
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        _mm_storeu_si128(c0, _mm_add_epi16(_mm_loadu_si128(c0), lo));
        _mm_storeu_si128(c1, _mm_add_epi16(_mm_loadu_si128(c1), hi));
    }
    return x;
}

// o[i] = floor((cols[i] + ... + cols[i + taps - 1] + bias) / d), sixteen
// columns a step: the window sums in 16-bit lanes, divided by a high
// multiply and a shift.
size_t WindowMeanSse2(const uint16_t* cols, int32_t taps, uint8_t* o, size_t n, uint16_t bias,
                      BoxMagic16 magic) {
    const __m128i b = _mm_set1_epi16(static_cast<int16_t>(bias));
    const __m128i m = _mm_set1_epi16(static_cast<int16_t>(magic.multiplier));
    const __m128i s = _mm_cvtsi32_si128(magic.shift);
    auto load = [](const uint16_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i lo = b, hi = b;
        const uint16_t* at = cols + i;
        for (int32_t k = 0; k < taps; ++k) {
            lo = _mm_add_epi16(lo, load(at + k));
            hi = _mm_add_epi16(hi, load(at + k + 8));
        }
        lo = _mm_srl_epi16(_mm_mulhi_epu16(lo, m), s);
        hi = _mm_srl_epi16(_mm_mulhi_epu16(hi, m), s);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(lo, hi));
    }
    return i;
}

}  // namespace

size_t BoxColumnsUpdateSse2(uint16_t* cols, const uint8_t* in, const uint8_t* out, size_t w) {
    if (in && out) return ColumnsUpdateSse2<true, true>(cols, in, out, w);
    if (in) return ColumnsUpdateSse2<true, false>(cols, in, out, w);
    return ColumnsUpdateSse2<false, true>(cols, in, out, w);
}

size_t BoxWindowMeanSse2(const uint16_t* cols, int32_t taps, uint8_t* o, size_t n, uint16_t bias,
                         BoxMagic16 magic) {
    return WindowMeanSse2(cols, taps, o, n, bias, magic);
}

BoxReached BoxUpdateSse2(uint32_t* prefix, const uint8_t* in, const uint8_t* out, size_t w) {
    if (in && out) return UpdateSse2<true, true>(prefix, in, out, w);
    if (in) return UpdateSse2<true, false>(prefix, in, out, w);
    return UpdateSse2<false, true>(prefix, in, out, w);
}

size_t BoxMeanSse2(const uint32_t* add, const uint32_t* sub, uint8_t* o, size_t n, uint32_t bias, float inv) {
    return MeanSse2(add, sub, o, n, bias, inv);
}

}  // namespace ko
#endif
