// The passes of the round blur: an extended box (a box of 2r + 1 taps and a
// fractional tap at each end) whose repeated application is close to a
// Gaussian. Sums are exact integers; each output level is the sum's product
// with one IEEE single reciprocal, rounded, so every instruction set gives
// the same levels.
#pragma once

#include <cstdint>

namespace ko {

// Identical passes per axis. Five keep the 25 % contour of a blurred disc
// round to about 1 % and the levels within half a level of a Gaussian.
constexpr int32_t kBoxPasses = 5;

struct BoxPass {
    int32_t r = 0;      // half-width of the full-weight taps
    int32_t edge = 0;   // weight of the two end taps, in 1/scale
    int32_t scale = 1;  // weight of a full tap
    float inv = 1.0f;   // 1 / (scale * (2r + 1) + 2 * edge)
};

// The pass of which kBoxPasses per axis give a Gaussian of standard
// deviation sigma (0 or less: the identity pass).
BoxPass BoxPassForSigma(double sigma);

// The pass for a CSS blur radius (sigma = radius / 2).
inline BoxPass BoxPassForRadius(double radius) { return BoxPassForSigma(radius / 2.0); }

// How far kBoxPasses of p reach beyond a pixel on each side.
inline int32_t BoxReach(const BoxPass& p) { return kBoxPasses * (p.r + (p.edge > 0 ? 1 : 0)); }

// One output row: out[x] = round((scale * sum[x] + edge * (lo[x] + hi[x])) * inv).
void BoxOutputRow(const int32_t* sum, const uint16_t* lo, const uint16_t* hi, const BoxPass& p, uint16_t* out,
                  int32_t n);

// sum[x] += row[x], and sum[x] -= row[x].
void AddRow(int32_t* sum, const uint16_t* row, int32_t n);
void SubRow(int32_t* sum, const uint16_t* row, int32_t n);

// One pass down the columns of the w x h plane in (rows outside it count as
// zero) into out. passes[y] is the pass of output row y, or passes[0] for
// every row when perRow is false. sum holds w ints; zeros holds w zeros.
void BoxPassDown(const uint16_t* in, uint16_t* out, int32_t w, int32_t h, const BoxPass* passes, bool perRow,
                 int32_t* sum, const uint16_t* zeros);

// One pass along a row of n levels (outside counts as zero) into out, which
// may be the row itself. scratch holds n + 2 * (p.r + 2) levels.
void BoxPassAlong(const uint16_t* in, uint16_t* out, int32_t n, const BoxPass& p, uint16_t* scratch);

// out (h x w) = the transpose of in (w x h).
void TransposePlane(const uint16_t* in, uint16_t* out, int32_t w, int32_t h);

}  // namespace ko
