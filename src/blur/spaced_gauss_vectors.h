// The spaced Gaussian pass's vector bodies, one file per instruction set
// (spaced_gauss_sse2.cpp, spaced_gauss_avx2.cpp), called by spaced_gauss.cpp
// at the active vector level. Declarations only: this header is
// compiled with each set's flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ko {

constexpr int32_t kGaussTaps = 7;  // taps of the kernel in each dimension

// Two sums that flat parts of a mask give over and over, and their bytes.
struct GaussFlatSums {
    uint32_t zero, full;  // all taps 0, all taps 255 (rounding term included)
    uint8_t zeroByte, fullByte;
};

// V_j for column taps j = 0..3 of a mirror-symmetric kernel with 16-bit
// weights w[j][i] (column tap j, tap row i), r[k] already at the first of
// the n source columns; returns the columns done.
size_t GaussPairedColumnsSse2(const int32_t (*w)[kGaussTaps], const uint8_t* const* r, size_t n,
                              int32_t* const* v);
size_t GaussPairedColumnsAvx2(const int32_t (*w)[kGaussTaps], const uint8_t* const* r, size_t n,
                              int32_t* const* v);

// How the interior divides a sum of the seven column sums, bias added, by
// the weights' total d. As a rule by the multiply and shift of
// ExactDivisor. When nearPowerOfTwo is set, d = 2^20 - shortfall with shortfall at
// most 4096, the weights add up to d and bias is 2^20 - 1 (the true
// rounding term d - 1 plus shortfall): then with q0 = n >> 20 the quotient
// is (n + q0 * shortfall) >> 20, as shown beside SetFlatSums.
struct GaussDivide {
    uint32_t bias;
    uint32_t multiplier, shift;
    bool nearPowerOfTwo;
    uint32_t shortfall;
};

// The interior of a row: o[i] = the sum of the seven column sums at i,
// divided as `divide` says and clamped to 255; returns the columns done.
// The AVX2 body stores the flat bytes without dividing where a whole step
// is one of the flat sums (which include divide.bias).
size_t GaussInteriorSse2(const int32_t* const* v, uint8_t* o, size_t n, const GaussDivide& divide);
size_t GaussInteriorAvx2(const int32_t* const* v, uint8_t* o, size_t n, const GaussDivide& divide,
                         const GaussFlatSums& flat);

// Sets the cells from `from` up to `to` (exclusive) to value.
void GaussFillAvx2(int32_t* from, int32_t* to, int32_t value);

}  // namespace ko
