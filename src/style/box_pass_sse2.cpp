// The 8 x 8 transposes of 16-bit levels between the plane's rows and a
// strip's columns, in 16-byte vectors.
#include "style/box_pass_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace ko {
namespace {

// The 8 x 8 block of 16-bit values at in (rows `inStride` apart) transposed
// to out (rows `outStride` apart).
inline void Transpose8x8(const uint16_t* in, size_t inStride, uint16_t* out, size_t outStride) {
    __m128i r[8], t[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(i) * inStride));
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    // t0: 00 10 01 11 02 12 03 13, t1: 04 14 .. 07 17, t2: 20 30 ..., ...
    const __m128i u0 = _mm_unpacklo_epi32(t[0], t[2]), u1 = _mm_unpackhi_epi32(t[0], t[2]);
    const __m128i u2 = _mm_unpacklo_epi32(t[1], t[3]), u3 = _mm_unpackhi_epi32(t[1], t[3]);
    const __m128i u4 = _mm_unpacklo_epi32(t[4], t[6]), u5 = _mm_unpackhi_epi32(t[4], t[6]);
    const __m128i u6 = _mm_unpacklo_epi32(t[5], t[7]), u7 = _mm_unpackhi_epi32(t[5], t[7]);
    const __m128i o[8] = {_mm_unpacklo_epi64(u0, u4), _mm_unpackhi_epi64(u0, u4), _mm_unpacklo_epi64(u1, u5),
                          _mm_unpackhi_epi64(u1, u5), _mm_unpacklo_epi64(u2, u6), _mm_unpackhi_epi64(u2, u6),
                          _mm_unpacklo_epi64(u3, u7), _mm_unpackhi_epi64(u3, u7)};
    for (int i = 0; i < 8; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(i) * outStride), o[i]);
}

}  // namespace

int32_t TransposeBlocksSse2(const uint16_t* in, size_t inStride, uint16_t* out, size_t outStride,
                            int32_t rows, int32_t cols) {
    // The side whose rows lie far apart (a plane's rows, often a multiple
    // of 4 KiB apart, which share the first-level cache's sets) is taken 8
    // rows at a time along kTile levels of them, while the other side's
    // kTile short rows stay near the core.
    constexpr int32_t kTile = 256;
    const int32_t j1 = rows / 8 * 8, x1 = cols / 8 * 8;
    if (inStride >= outStride) {
        for (int32_t xt = 0; xt < x1; xt += kTile)
            for (int32_t j0 = 0; j0 < j1; j0 += 8)
                for (int32_t x = xt; x < xt + kTile && x < x1; x += 8)
                    Transpose8x8(in + size_t(j0) * inStride + size_t(x), inStride,
                                 out + size_t(x) * outStride + size_t(j0), outStride);
    } else {
        for (int32_t jt = 0; jt < j1; jt += kTile)
            for (int32_t x = 0; x < x1; x += 8)
                for (int32_t j0 = jt; j0 < jt + kTile && j0 < j1; j0 += 8)
                    Transpose8x8(in + size_t(j0) * inStride + size_t(x), inStride,
                                 out + size_t(x) * outStride + size_t(j0), outStride);
    }
    for (int32_t x = x1; x < cols; ++x)
        for (int32_t j = 0; j < j1; ++j)
            out[size_t(x) * outStride + size_t(j)] = in[size_t(j) * inStride + size_t(x)];
    return j1;
}

}  // namespace ko

#endif
