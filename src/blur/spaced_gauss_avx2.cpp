// The spaced Gaussian pass's 32-byte vector bodies.
#include "blur/spaced_gauss_vectors.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace ko {

// Sixteen columns of PairedColumnsAvx2, from column c.
static inline void PairedColumns16Avx2(const uint8_t* const* r, size_t c, int32_t* const* v,
                                       const __m256i* wa, const __m256i* wb) {
    auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    const __m256i p0 = _mm256_permute4x64_epi64(
        _mm256_add_epi16(_mm256_cvtepu8_epi16(load(r[0] + c)), _mm256_cvtepu8_epi16(load(r[6] + c))), 0xD8);
    const __m256i p1 = _mm256_permute4x64_epi64(
        _mm256_add_epi16(_mm256_cvtepu8_epi16(load(r[1] + c)), _mm256_cvtepu8_epi16(load(r[5] + c))), 0xD8);
    const __m256i p2 = _mm256_permute4x64_epi64(
        _mm256_add_epi16(_mm256_cvtepu8_epi16(load(r[2] + c)), _mm256_cvtepu8_epi16(load(r[4] + c))), 0xD8);
    const __m256i p3 = _mm256_permute4x64_epi64(_mm256_cvtepu8_epi16(load(r[3] + c)), 0xD8);
    const __m256i aLo = _mm256_unpacklo_epi16(p0, p1), aHi = _mm256_unpackhi_epi16(p0, p1);
    const __m256i bLo = _mm256_unpacklo_epi16(p2, p3), bHi = _mm256_unpackhi_epi16(p2, p3);
    for (int32_t j = 0; j < 4; ++j) {
        const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(aLo, wa[j]), _mm256_madd_epi16(bLo, wb[j]));
        const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(aHi, wa[j]), _mm256_madd_epi16(bHi, wb[j]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v[j] + c), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v[j] + c + 8), hi);
    }
}

// GaussPairedColumnsSse2 in 32-byte vectors, sixteen columns a step. The 16-bit
// sums are put in the order 0-3, 8-11, 4-7, 12-15, so that the pairs of
// tap rows that the multiply-adds take come out in column order.
size_t GaussPairedColumnsAvx2(const int32_t (*w)[kGaussTaps], const uint8_t* const* r, size_t n,
                              int32_t* const* v) {
    size_t c = 0;
    __m256i wa[4], wb[4];
    for (int32_t j = 0; j < 4; ++j) {
        wa[j] = _mm256_set1_epi32(
            static_cast<int32_t>((static_cast<uint32_t>(w[j][1]) << 16) | static_cast<uint32_t>(w[j][0])));
        wb[j] = _mm256_set1_epi32(
            static_cast<int32_t>((static_cast<uint32_t>(w[j][3]) << 16) | static_cast<uint32_t>(w[j][2])));
    }
    // A block where all seven rows are 0, or all 255 (the flat parts of a
    // mask), has the column sums of that value: 0, or these. The check runs
    // 32 columns at a time, the middle row first, so that it costs little
    // where nothing is flat.
    __m256i full[4];
    for (int32_t j = 0; j < 4; ++j)
        full[j] = _mm256_set1_epi32(510 * (w[j][0] + w[j][1] + w[j][2]) + 255 * w[j][3]);
    const __m256i ones = _mm256_set1_epi8(-1);
    const uint8_t* const rows[kGaussTaps] = {r[0], r[1], r[2], r[3], r[4], r[5], r[6]};
    int32_t* const out[4] = {v[0], v[1], v[2], v[3]};
    for (; c + 32 <= n; c += 32) {
        const __m256i middle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[3] + c));
        if (!_mm256_testz_si256(middle, middle) && !_mm256_testc_si256(middle, ones)) {
            PairedColumns16Avx2(rows, c, out, wa, wb);
            PairedColumns16Avx2(rows, c + 16, out, wa, wb);
            continue;
        }
        __m256i b[kGaussTaps];
        for (int32_t k = 0; k < kGaussTaps; ++k)
            b[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + c));
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(b[0], b[1]), _mm256_or_si256(b[2], b[3])),
                            _mm256_or_si256(_mm256_or_si256(b[4], b[5]), b[6]));
        const __m256i all =
            _mm256_and_si256(_mm256_and_si256(_mm256_and_si256(b[0], b[1]), _mm256_and_si256(b[2], b[3])),
                             _mm256_and_si256(_mm256_and_si256(b[4], b[5]), b[6]));
        const bool zero = _mm256_testz_si256(any, any), saturated = _mm256_testc_si256(all, ones);
        if (zero || saturated) {
            for (int32_t j = 0; j < 4; ++j) {
                const __m256i value = zero ? _mm256_setzero_si256() : full[j];
                for (int32_t q = 0; q < 32; q += 8)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[j] + c + q), value);
            }
            continue;
        }
        PairedColumns16Avx2(rows, c, out, wa, wb);
        PairedColumns16Avx2(rows, c + 16, out, wa, wb);
    }
    for (; c + 16 <= n; c += 16) PairedColumns16Avx2(rows, c, out, wa, wb);
    return c;
}

// The sum of the seven column sums at `at`, and the rounding term.
static inline __m256i SumAvx2(const int32_t* const* v, size_t at, __m256i b) {
    __m256i sum = b;
    for (int32_t j = 0; j < kGaussTaps; ++j)
        sum = _mm256_add_epi32(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v[j] + at)));
    return sum;
}

// DivideSse2 in 32-byte vectors.
static inline __m256i DivideAvx2(__m256i n, __m256i m, __m128i s) {
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(n, m), s);
    const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), m), s);
    return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

// NearSse2 in 32-byte vectors.
static inline __m256i NearAvx2(__m256i n, __m256i shortfall) {
    return _mm256_srli_epi32(_mm256_add_epi32(n, _mm256_madd_epi16(_mm256_srli_epi32(n, 20), shortfall)), 20);
}

// 32 bytes of GaussInteriorAvx2 from their four sums.
template <bool kNear>
static inline void Interior32(const __m256i* sum, uint8_t* o, __m256i m, __m128i s, __m256i e,
                              __m256i order) {
    auto q = [&](__m256i n) { return kNear ? NearAvx2(n, e) : DivideAvx2(n, m, s); };
    const __m256i ab = _mm256_packs_epi32(q(sum[0]), q(sum[1]));
    const __m256i cd = _mm256_packs_epi32(q(sum[2]), q(sum[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order));
}

// GaussInteriorSse2 in 32-byte vectors, 64 columns a step. Where all 64
// sums are one of the flat sums, the division is skipped and its byte
// stored. The first eight sums are tested first, so that on textured rows,
// where they are seldom flat, the test costs two compares a step.
template <bool kNear>
static size_t InteriorAvx2(const int32_t* const* v, uint8_t* o, size_t n, const GaussDivide& divide,
                           const GaussFlatSums& flat) {
    const __m256i b = _mm256_set1_epi32(static_cast<int32_t>(divide.bias));
    const __m256i m = _mm256_set1_epi32(static_cast<int32_t>(divide.multiplier));
    const __m128i s = _mm_cvtsi32_si128(static_cast<int32_t>(divide.shift));
    const __m256i e = _mm256_set1_epi32(static_cast<int32_t>(divide.shortfall));
    const __m256i zero = _mm256_set1_epi32(static_cast<int32_t>(flat.zero));
    const __m256i full = _mm256_set1_epi32(static_cast<int32_t>(flat.full));
    // packs and packus work within 16-byte halves; this puts the bytes back
    // in column order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m256i sum[8];
        for (size_t q = 0; q < 8; ++q) sum[q] = SumAvx2(v, i + 8 * q, b);
        const bool firstZero = _mm256_movemask_epi8(_mm256_cmpeq_epi32(sum[0], zero)) == -1;
        if (firstZero || _mm256_movemask_epi8(_mm256_cmpeq_epi32(sum[0], full)) == -1) {
            const __m256i want = firstZero ? zero : full;
            __m256i same = _mm256_set1_epi8(-1);
            for (size_t q = 1; q < 8; ++q) same = _mm256_and_si256(same, _mm256_cmpeq_epi32(sum[q], want));
            if (_mm256_movemask_epi8(same) == -1) {
                const __m256i bytes =
                    _mm256_set1_epi8(static_cast<char>(firstZero ? flat.zeroByte : flat.fullByte));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), bytes);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i + 32), bytes);
                continue;
            }
        }
        Interior32<kNear>(sum, o + i, m, s, e, order);
        Interior32<kNear>(sum + 4, o + i + 32, m, s, e, order);
    }
    for (; i + 32 <= n; i += 32) {
        const __m256i sum[4] = {SumAvx2(v, i, b), SumAvx2(v, i + 8, b), SumAvx2(v, i + 16, b),
                                SumAvx2(v, i + 24, b)};
        Interior32<kNear>(sum, o + i, m, s, e, order);
    }
    return i;
}

size_t GaussInteriorAvx2(const int32_t* const* v, uint8_t* o, size_t n, const GaussDivide& divide,
                         const GaussFlatSums& flat) {
    return divide.nearPowerOfTwo ? InteriorAvx2<true>(v, o, n, divide, flat)
                                 : InteriorAvx2<false>(v, o, n, divide, flat);
}

void GaussFillAvx2(int32_t* from, int32_t* to, int32_t value) {
    const __m256i v = _mm256_set1_epi32(value);
    for (; from + 8 <= to; from += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(from), v);
    for (; from < to; ++from) *from = value;
}

}  // namespace ko
#endif
