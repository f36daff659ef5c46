// The reflection's vector bodies, one file per instruction set
// (reflection_sse2.cpp, reflection_avx2.cpp), called by reflection.cpp at
// the active vector level. Declarations only: this header is compiled with
// each set's flags.
#pragma once

#include <cstdint>

namespace ko {

// cols[4x + k] += the premultiplied channels of pixel x of the BGRA row
// `add` (blue, green and red times alpha, alpha times 255) and -= those of
// the row `take`, modulo 2^32, either row left out when null, for as many of
// the w pixels as whole vector steps cover; returns how many.
int32_t ReflectionColumnsSse2(uint32_t* cols, const uint8_t* add, const uint8_t* take, int32_t w);

// One output row from the running sums S (4 channels of w + 1 corners):
// pixel X's box is S[x1] - S[x0], x0 = X - margin - radius and x1 = X -
// margin + radius + 1 cut to [0, w]. Its alpha is (sum of alpha * fade +
// half) / divisor and its colour (sum * 255 + sum of alpha / 2) / sum of
// alpha, rounded down, at most 255, all 0 where the alpha is 0. Writes the
// first of the n pixels, as many as whole vector steps cover, and returns
// how many.
struct ReflectionRow {
    const uint32_t* sums;
    int32_t w, margin, radius;
    double fade, divisor, half;
};
int32_t ReflectionPixelsSse2(const ReflectionRow& row, uint8_t* out, int32_t n);
int32_t ReflectionPixelsAvx2(const ReflectionRow& row, uint8_t* out, int32_t n);

}  // namespace ko
