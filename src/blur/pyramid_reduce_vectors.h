// The pyramid reduction's vector bodies, one file per instruction set
// (pyramid_reduce_sse2.cpp, pyramid_reduce_avx2.cpp), called by
// pyramid_reduce.cpp at the active vector level. Declarations only:
// this header is compiled with each set's flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ko {

// cols[x] = the sum over `rows` rows (stride bytes apart, from p) of byte x,
// for as many columns x < n as whole vector steps cover; returns the columns
// done. A sum is at most 80 x 255 = 20,400, within 16 bits.
int32_t PyramidSumColumnsSse2(uint16_t* cols, const uint8_t* p, size_t stride, int32_t rows, int32_t n);
int32_t PyramidSumColumnsAvx2(uint16_t* cols, const uint8_t* p, size_t stride, int32_t rows, int32_t n);

// acc[b] = the sum of the four column sums of block b, for as many of the
// n blocks as whole steps of eight cover; returns the blocks done.
int32_t PyramidSumBlocks4Avx2(uint32_t* acc, const uint16_t* cols, int32_t n);

}  // namespace ko
