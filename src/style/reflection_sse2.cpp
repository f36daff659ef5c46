// The reflection's 16-byte vector bodies: four pixels of running sums a
// step, and two of quotients, in doubles.
#include "style/reflection_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace ko {
namespace {

// floor(num / den) from the estimate num * inverse, one exact step each way
// (see reflection.cpp). The estimate is made whole by adding and taking
// away 1.5 * 2^52, which rounds it to an integer in any rounding mode and
// leaves it at most one off.
inline __m128d Quotient(__m128d num, __m128d den, __m128d inverse, __m128d one) {
    const __m128d whole = _mm_set1_pd(6755399441055744.0);
    __m128d q = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(num, inverse), whole), whole);
    q = _mm_sub_pd(q, _mm_and_pd(_mm_cmpgt_pd(_mm_mul_pd(q, den), num), one));
    return _mm_add_pd(q, _mm_and_pd(_mm_cmple_pd(_mm_mul_pd(_mm_add_pd(q, one), den), num), one));
}

// The premultiplied channels of two BGRA pixels as 16-bit products, each at
// most 255 * 255.
inline __m128i Premultiplied(__m128i two, __m128i colour, __m128i full) {
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(two, 0xFF), 0xFF);
    return _mm_mullo_epi16(_mm_or_si128(_mm_and_si128(two, colour), full), alpha);
}

// The unsigned 32-bit lanes 0 and 1 of v as doubles.
inline __m128d Low(__m128i v, __m128i sign, __m128d bias) {
    return _mm_add_pd(_mm_cvtepi32_pd(_mm_xor_si128(v, sign)), bias);
}

inline int32_t Clamp(int32_t v, int32_t hi) {
    return v < 0 ? 0 : v > hi ? hi : v;
}

}  // namespace

int32_t ReflectionColumnsSse2(uint32_t* cols, const uint8_t* add, const uint8_t* take, int32_t w) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i full = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    int32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        __m128i* c = reinterpret_cast<__m128i*>(cols + 4 * x);
        __m128i s[4] = {zero, zero, zero, zero};
        if (add) {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + 4 * x));
            const __m128i a0 = Premultiplied(_mm_unpacklo_epi8(in, zero), colour, full);
            const __m128i a1 = Premultiplied(_mm_unpackhi_epi8(in, zero), colour, full);
            s[0] = _mm_unpacklo_epi16(a0, zero);
            s[1] = _mm_unpackhi_epi16(a0, zero);
            s[2] = _mm_unpacklo_epi16(a1, zero);
            s[3] = _mm_unpackhi_epi16(a1, zero);
        }
        if (take) {
            const __m128i out = _mm_loadu_si128(reinterpret_cast<const __m128i*>(take + 4 * x));
            const __m128i t0 = Premultiplied(_mm_unpacklo_epi8(out, zero), colour, full);
            const __m128i t1 = Premultiplied(_mm_unpackhi_epi8(out, zero), colour, full);
            s[0] = _mm_sub_epi32(s[0], _mm_unpacklo_epi16(t0, zero));
            s[1] = _mm_sub_epi32(s[1], _mm_unpackhi_epi16(t0, zero));
            s[2] = _mm_sub_epi32(s[2], _mm_unpacklo_epi16(t1, zero));
            s[3] = _mm_sub_epi32(s[3], _mm_unpackhi_epi16(t1, zero));
        }
        for (int i = 0; i < 4; ++i) _mm_storeu_si128(c + i, _mm_add_epi32(_mm_loadu_si128(c + i), s[i]));
    }
    return x;
}

int32_t ReflectionPixelsSse2(const ReflectionRow& row, uint8_t* out, int32_t n) {
    const __m128d one = _mm_set1_pd(1.0), zero = _mm_setzero_pd(), top = _mm_set1_pd(255.0);
    const __m128d fade = _mm_set1_pd(row.fade), divisor = _mm_set1_pd(row.divisor);
    const __m128d half = _mm_set1_pd(row.half), inverse = _mm_div_pd(one, divisor);
    const __m128i sign = _mm_set1_epi32(INT32_MIN);
    const __m128d bias = _mm_set1_pd(2147483648.0);
    const int32_t lo = -row.margin - row.radius, hi = -row.margin + row.radius + 1;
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
        const __m128i channel[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                    _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
        __m128i px[2];
        for (int h = 0; h < 2; ++h) {
            auto lanes = [&](__m128i v) { return Low(h ? _mm_shuffle_epi32(v, 0x0E) : v, sign, bias); };
            const __m128d sum = lanes(channel[3]);
            const __m128d alpha =
                _mm_min_pd(top, Quotient(_mm_add_pd(_mm_mul_pd(sum, fade), half), divisor, inverse, one));
            const __m128d on = _mm_cmpgt_pd(alpha, zero);
            const __m128d some = _mm_cmpgt_pd(sum, zero);
            const __m128d den = _mm_or_pd(_mm_and_pd(some, sum), _mm_andnot_pd(some, one));
            const __m128d share = _mm_div_pd(one, den);
            const __m128i halved = _mm_srli_epi32(channel[3], 1);
            const __m128d halfSum = _mm_cvtepi32_pd(h ? _mm_shuffle_epi32(halved, 0x0E) : halved);
            auto colour = [&](__m128i v) {
                const __m128d num = _mm_add_pd(_mm_mul_pd(lanes(v), top), halfSum);
                return _mm_cvttpd_epi32(_mm_and_pd(on, _mm_min_pd(top, Quotient(num, den, share, one))));
            };
            __m128i p = colour(channel[0]);
            p = _mm_or_si128(p, _mm_slli_epi32(colour(channel[1]), 8));
            p = _mm_or_si128(p, _mm_slli_epi32(colour(channel[2]), 16));
            px[h] = _mm_or_si128(p, _mm_slli_epi32(_mm_cvttpd_epi32(alpha), 24));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_unpacklo_epi64(px[0], px[1]));
    }
    return x;
}

}  // namespace ko
#endif
