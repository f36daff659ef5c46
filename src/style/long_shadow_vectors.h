// The long shadow's vector bodies, one file per instruction set
// (long_shadow_avx2.cpp), called by long_shadow.cpp at the active vector
// level. Declarations only: this header is compiled with each set's flags.
#pragma once

#include <cstdint>

namespace ko {

// next[i] = the larger of level[i] * gain (0 where level is null) and
// prev[i] + add, or level[i] * gain alone where prev is null, for as many of
// the n values as whole vector steps cover; returns how many.
int32_t LongShadowSweepAvx2(int32_t* next, const int32_t* prev, int32_t add, const uint8_t* level,
                            int32_t gain, int32_t n);

// out[i] = (v[i] - less + 32768) >> 16 cut to 0..255, or the larger of that
// and out[i] when `merge`, likewise.
int32_t LongShadowRoundAvx2(uint8_t* out, const int32_t* v, int32_t less, bool merge, int32_t n);

}  // namespace ko
