// The spaced 7 x 7 Gaussian pass of the soft blur: a convolution whose taps
// lie `spacing` pixels apart (not necessarily a whole number), weighted by
// the integer kernel of BuildGaussKernel.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// Convolves the 8-bit mask src into dst (two different 8-bit buffers of
// width x height, src locked by the caller; src only read, every row of dst
// written on success) with the kernel in t_weight / t_weightTotal, which
// BuildGaussKernel must have built with r = 3. Tap (i, j) reads source row
// y + (i - centre) * spacing and column x + (j - centre) * spacing, both
// truncated toward zero and clamped to the buffer. Progress is reported once
// per row at t_progressBase + y of t_progressTotal, and t_progressBase
// grows by t_rowExtra after each step.
//
// Returns 0, ERR_CANCELLED (rows above the cancelled one written) or
// ERR_FAIL: working memory not had, a row the buffer service does not read
// or write, buffers that are not 8-bit masks of width x height, a centre
// outside 0..6, a spacing that is not a finite number of at most 2^24
// pixels, or kernel tables that were never built. Every failure is reported
// at site 5 of group 999, and every block and lock taken is given back.
int32_t SpacedGaussFilter(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing,
                          int32_t centre, const PROGRESSINFO* progress);

// The same pass in its reference form: seven source rows copied into the ring
// with buf32Line for every output row, and one product-table look-up per tap
// and pixel. Same bytes, same working storage, same failures; the reference
// the fast form is tested against.
int32_t SpacedGaussFilterReference(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing,
                                   int32_t centre, const PROGRESSINFO* progress);

// The pass with its tap rows spacingY apart and its column taps spacingX
// apart, in the fast form or (reference) the reference one; with equal
// spacings the bytes of the two above.
int32_t SpacedGaussFilterXY(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacingX,
                            double spacingY, int32_t centre, const PROGRESSINFO* progress, bool reference);

}  // namespace ko
