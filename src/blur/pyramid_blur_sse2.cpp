// The pyramid rebuilder's 16-byte vector bodies.
#include "blur/pyramid_blur_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace ko {

// Sixteen bytes at a time: the even bytes are the low halves of the 16-bit
// lanes, the odd ones the high halves.
void PyramidSplitSse2(const uint8_t* row, float* even, float* odd, int32_t n) {
    const __m128i low = _mm_set1_epi16(0x00FF), zero = _mm_setzero_si128();
    int32_t c = 0;
    // Stops with fewer than 16 bytes left. c stays a multiple of 16, so c / 2 is exact and the
    // portable tail still starts on an even byte.
    for (; c + 16 <= n; c += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c));
        // Each little-endian lane is even + 256 x odd: bytes 10 and 200 load as 0xC80A, the mask
        // leaves 10 and the logical shift leaves 200.
        const __m128i e = _mm_and_si128(v, low), o = _mm_srli_epi16(v, 8);
        float* pe = even + c / 2;
        float* po = odd + c / 2;
        _mm_storeu_ps(pe, _mm_cvtepi32_ps(_mm_unpacklo_epi16(e, zero)));
        _mm_storeu_ps(pe + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(e, zero)));
        _mm_storeu_ps(po, _mm_cvtepi32_ps(_mm_unpacklo_epi16(o, zero)));
        _mm_storeu_ps(po + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(o, zero)));
    }
    PyramidSplitPortable(row + c, even + c / 2, odd + c / 2, n - c);
}

// For a multiple of 4, four rows at a time by 4 x 4 transposes.
void PyramidInterleaveSse2(int32_t* compact, const int32_t* rows, size_t stride, int32_t a, int32_t n) {
    // The transposes take rows k to k + 3 together, so with a = 6 they would read rows 6 and 7,
    // which do not belong to the group.
    if (a % 4 != 0) return PyramidInterleavePortable(compact, rows, stride, a, n);
    const size_t sa = static_cast<size_t>(a);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int32_t k = 0; k < a; k += 4) {
            // Entry i of row k lands at compact[i * a + k]. With a = 8, entry 6 of row 5 is
            // handled at i = 4, k = 4 and goes to 6 x 8 + 5 = 53.
            const int32_t* r = rows + static_cast<size_t>(k) * stride + static_cast<size_t>(i);
            const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
            const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + stride));
            const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 2 * stride));
            const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 3 * stride));
            const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
            const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
            int32_t* o = compact + static_cast<size_t>(i) * sa + static_cast<size_t>(k);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi64(t0, t2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + sa), _mm_unpackhi_epi64(t0, t2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * sa), _mm_unpacklo_epi64(t1, t3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 3 * sa), _mm_unpackhi_epi64(t1, t3));
        }
    }
    PyramidInterleavePortable(compact + static_cast<size_t>(i) * sa, rows + i, stride, a, n - i);
}

namespace {

// The mean rounded down of two rows: the rounded-up mean less the odd bit.
void BetweenSse2(const uint8_t* above, const uint8_t* below, uint8_t* out, int32_t n) {
    int32_t x = 0;
    const __m128i one = _mm_set1_epi8(1);
    for (; x + 16 <= n; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + x));
        // For 4 and 7 the rounded-up mean is 6 and the odd bit 1, giving 5. The subtraction cannot
        // wrap: a set odd bit means the bytes differ, so the mean is at least 1.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one)));
    }
    PyramidBetweenPortable(above + x, below + x, out + x, n - x);
}

}  // namespace

void PyramidExpandSse2(uint8_t* out, const int32_t* c, int32_t n) {
    int32_t j = 0;
    // Sixteen compact entries give 32 bytes; entry j + 16 is still one of
    // the row's while byte 2j + 32 is.
    for (; 2 * j + 32 < n; j += 16) {
        // The second load starts one entry later because the last odd byte, 2j + 31, is the mean
        // of entries j + 15 and j + 16.
        const __m128i* p = reinterpret_cast<const __m128i*>(c + j);
        const __m128i* p1 = reinterpret_cast<const __m128i*>(c + j + 1);
        // Both packs saturate, so entries from 0 to 255 pass unchanged; 16-byte packs also keep
        // the order, with no permute needed.
        const __m128i a = _mm_packus_epi16(_mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                           _mm_packs_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        const __m128i b = _mm_packus_epi16(_mm_packs_epi32(_mm_loadu_si128(p1), _mm_loadu_si128(p1 + 1)),
                                           _mm_packs_epi32(_mm_loadu_si128(p1 + 2), _mm_loadu_si128(p1 + 3)));
        // The mean rounded down: the rounded-up mean less the odd bit.
        const __m128i mean =
            _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
        // Entries go to even bytes and means to odd ones: entries 10 and 13 begin the row as 10,
        // 11, 13.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), _mm_unpacklo_epi8(a, mean));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j + 16), _mm_unpackhi_epi8(a, mean));
    }
    // For a non-empty row the strict loop bound leaves 1 to 32 bytes here, so the row's end is
    // always left to the portable loop.
    PyramidExpandPortable(out + 2 * j, c + j, n - 2 * j);
}

namespace {
namespace sse2 {
using Vf = __m128;
// Must equal the number of floats in Vf, since the kernel text included below is built on both.
constexpr int32_t kLanes = 4;
inline Vf VZero() {
    return _mm_setzero_ps();
}
inline Vf VSet1(float x) {
    return _mm_set1_ps(x);
}
inline Vf VLoad(const float* p) {
    return _mm_loadu_ps(p);
}
inline void VStore(float* p, Vf v) {
    _mm_storeu_ps(p, v);
}
inline Vf VAdd(Vf a, Vf b) {
    return _mm_add_ps(a, b);
}
// Rounding twice instead of once does no harm: sums reach at most 255 x 3,200 = 816,000, below
// 2^24, so floats hold these integers exactly.
inline Vf VFma(Vf acc, Vf a, Vf b) {
    return _mm_add_ps(acc, _mm_mul_ps(a, b));
}
// Truncation is the floor for these non-negative quotients. Rounding cannot lift one to the next
// integer: it lies at least 1 / 3,200 below, while floats under 256 are at most 2^-16 apart. So
// 815,999 / 3,200 gives 254. den must not be 0.
inline void VStoreQuot(int32_t* p, Vf num, Vf den) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_cvttps_epi32(_mm_div_ps(num, den)));
}
#include "blur/pyramid_kernel.inc"

}  // namespace sse2

}  // namespace

extern const PyramidKernels kPyramidSse2{&sse2::AccumulateTerms, &sse2::DivideAll,   &sse2::AddVectors,
                                         &sse2::RebuildBlocks,   &PyramidExpandSse2, &BetweenSse2,
                                         &PyramidInterleaveSse2, &PyramidSplitSse2,  sse2::kLanes};

}  // namespace ko
#endif
