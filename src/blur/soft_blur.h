// The soft blur engine: box mean, spaced 7 x 7 Gaussian, box mean.
#pragma once

#include <cstddef>
#include <cstdint>

#include "koshadow.h"

namespace ko {

// Softens the 8-bit mask src into dst (same size, fully overwritten on
// success) by `softness` (1..150). Returns 1 on success, 0 on failure or
// cancel (reported, site 6 of group 999, after the inner reports).
//
// src is only read and dst written; neither is freed. Softness 0 copies src
// (a box of radius 0); a softness outside 0..kSoftMaxSoftness, buffers that
// are not 8-bit masks of one size, and a work array whose size does not fit
// fail with ERR_FAIL. The work array (width x 4 bytes; width x height x 4
// in the reference form) and, from softness 3, one intermediate buffer are
// all the memory a call takes beyond a few rows, and both are given back on
// every path. On several threads the fast form takes no intermediate
// buffer: each worker keeps rings of rows of the passes in its scratch. The
// passes run one after another instead when that scratch cannot be had, or
// when the mask is so short beside the taps' reach that the bands would
// work out much of it twice.
int32_t SoftBlur(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress);

// Softens src into dst by softnessX across and softnessY down (each
// 0..kSoftMaxSoftness), as SoftBlur does: equal values are SoftBlur's
// bytes; otherwise each axis takes the box radius and the Gaussian spacing
// of its own softness, and a transposed mask gives the transposed result.
int32_t SoftBlurXY(HKOBUF src, HKOBUF dst, int32_t softnessX, int32_t softnessY,
                   const PROGRESSINFO* progress);

constexpr int32_t kSoftMaxSoftness = 150;

// The passes' parameters for a softness: the distance in pixels between the
// Gaussian pass's taps, the radius of both box passes, and the Gaussian's
// standard deviation.
double SoftSpacing(int32_t softness);
int32_t SoftBoxRadius(int32_t softness);
double SoftSigma(int32_t softness);

// The size in bytes of the box passes' work array for a buffer of width x
// height pixels (4 bytes a pixel); false when it does not fit in memory
// that one block can address.
bool SoftWorkArrayBytes(int32_t width, int32_t height, size_t* bytes);

// Makes SoftBlur on the calling thread run the reference forms of its passes
// (true) or the fast forms (false, the default). Both give the same bytes;
// the reference forms are the reference for tests and for comparing the two.
// Only in the test variant of the library's objects (the tests and the
// benchmarks link it); the shipped library runs the fast forms.
void SetSoftBlurReferenceForm(bool reference);

}  // namespace ko
