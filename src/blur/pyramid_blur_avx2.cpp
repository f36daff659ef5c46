// The pyramid rebuilder's 32-byte vector bodies (with fused multiply-adds,
// which change nothing: every product and sum is an exact integer).
#include "blur/pyramid_blur_vectors.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace ko {
namespace {

void BetweenAvx2(const uint8_t* above, const uint8_t* below, uint8_t* out, int32_t n) {
    int32_t x = 0;
    const __m256i one = _mm256_set1_epi8(1);
    for (; x + 32 <= n; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + x));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + x),
            _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one)));
    }
    PyramidBetweenPortable(above + x, below + x, out + x, n - x);
}

// Sixteen compact entries in order as bytes: the packs work within each
// 16-byte half, and a permute of 4-byte groups puts them back in order.
inline __m256i PackEntries(const int32_t* c) {
    const __m256i* p = reinterpret_cast<const __m256i*>(c);
    const __m256i b =
        _mm256_packus_epi16(_mm256_packs_epi32(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1)),
                            _mm256_packs_epi32(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3)));
    return _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

void ExpandAvx2(uint8_t* out, const int32_t* c, int32_t n) {
    int32_t j = 0;
    // Thirty-two entries give 64 bytes; entry j + 32 is still one of the
    // row's while byte 2j + 64 is.
    for (; 2 * j + 64 < n; j += 32) {
        const __m256i a = PackEntries(c + j), b = PackEntries(c + j + 1);
        const __m256i mean = _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                                             _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
        const __m256i lo = _mm256_unpacklo_epi8(a, mean), hi = _mm256_unpackhi_epi8(a, mean);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j + 32),
                            _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    PyramidExpandSse2(out + 2 * j, c + j, n - 2 * j);
}

namespace avx2 {
using Vf = __m256;
constexpr int32_t kLanes = 8;
inline Vf VZero() {
    return _mm256_setzero_ps();
}
inline Vf VSet1(float x) {
    return _mm256_set1_ps(x);
}
inline Vf VLoad(const float* p) {
    return _mm256_loadu_ps(p);
}
inline void VStore(float* p, Vf v) {
    _mm256_storeu_ps(p, v);
}
inline Vf VAdd(Vf a, Vf b) {
    return _mm256_add_ps(a, b);
}
inline Vf VFma(Vf acc, Vf a, Vf b) {
    return _mm256_fmadd_ps(a, b, acc);
}
inline void VStoreQuot(int32_t* p, Vf num, Vf den) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_cvttps_epi32(_mm256_div_ps(num, den)));
}
#include "blur/pyramid_kernel.inc"
}  // namespace avx2
}  // namespace

// The interleave and the split have no 32-byte form; the 16-byte ones serve.
extern const PyramidKernels kPyramidAvx2{&avx2::AccumulateTerms, &avx2::DivideAll,  &avx2::AddVectors,
                                         &avx2::RebuildBlocks,   &ExpandAvx2,       &BetweenAvx2,
                                         &PyramidInterleaveSse2, &PyramidSplitSse2, avx2::kLanes};

}  // namespace ko
#endif
