// The byte transpose's vector bodies, one file per instruction set
// (byte_transpose_sse2.cpp, byte_transpose_avx2.cpp), called by
// byte_transpose.cpp at the active vector level. Declarations only: this
// header is compiled with each set's flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ko {

// Turns the 16 x 16 tile at `from` (rows `fromStride` bytes apart) into the
// tile at `to` (rows `toStride` bytes apart).
void TransposeTile16Sse2(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride);
void TransposeTile16Avx2(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride);

}  // namespace ko
