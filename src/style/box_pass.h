// The passes of the round blur: an extended box (a box of 2r + 1 taps and a
// fractional tap at each end) whose repeated application is close to a
// Gaussian. Sums are exact integers; each output level is the full taps'
// sum and the end taps' sum times their IEEE single weights, added and
// rounded in that order, so every instruction set gives the same levels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ko {

// The most rows the passes along the rows take at once.
constexpr int32_t kStripRows = 64;

// Identical passes per axis. Five keep the 25 % contour of a blurred disc
// round to about 1 % and the levels within half a level of a Gaussian.
constexpr int32_t kBoxPasses = 5;

struct BoxPass {
    int32_t r = 0;      // half-width of the full-weight taps
    int32_t edge = 0;   // weight of each end tap, in 1/scale of a full one
    int32_t scale = 1;  // weight of a full tap
    float full = 1.0f;  // scale / (scale * (2r + 1) + 2 * edge)
    float end = 0.0f;   // edge / (scale * (2r + 1) + 2 * edge)
};

// The pass of which kBoxPasses per axis give a Gaussian of standard
// deviation sigma (0 or less: the identity pass).
BoxPass BoxPassForSigma(double sigma);

// The pass for a CSS blur radius (sigma = radius / 2).
inline BoxPass BoxPassForRadius(double radius) {
    return BoxPassForSigma(radius / 2.0);
}

// How far kBoxPasses of p reach beyond a pixel on each side.
inline int32_t BoxReach(const BoxPass& p) {
    return kBoxPasses * (p.r + (p.edge > 0 ? 1 : 0));
}

// The rows of the passes run at the library's active vector level (see
// core/simd_level.h); every level gives the same levels.

// The rows of the ring a pass down h rows keeps of its input when no pass
// reaches further than `reach` rows: a power of two, at least
// 2 * reach + 3 or else at least h (no row then comes round again).
size_t BoxRingRows(int32_t reach, int32_t h);

// All kBoxPasses down the w columns of h rows at `at` (rows `stride` apart;
// rows outside count as zero), in place. Each pass follows the one before it
// reach + 1 rows behind, reading its input from a ring of
// BoxRingRows(reach, h) rows, so that the work stays in the cache whatever the
// height. passes[y] is the pass of output row y, or passes[0] for every row
// when perRow is false; no pass's r exceeds reach. The rings keep the levels
// as 32-bit numbers: rings holds BoxRingLevels(reach, w, h) of them, sums
// kBoxPasses * w, zeros w zeros.
void BoxPassesDown(uint16_t* at, size_t stride, int32_t w, int32_t h, const BoxPass* passes, bool perRow,
                   int32_t reach, int32_t* rings, int32_t* sums, const int32_t* zeros);
// Rows of levels: row j of [first, end) at base + (j - first) * stride.
struct LevelRows {
    uint16_t* base = nullptr;
    int64_t first = 0, end = 0;
    size_t stride = 0;
    uint16_t* Row(int64_t j) const { return base + size_t(j - first) * stride; }
};

// Whether BoxPassesDown of p on every row of h rows takes its steady form,
// in BoxSteadySteps(p, h) steps, which BoxStepsDown runs a share at a time.
inline bool BoxSteady(const BoxPass& p, int32_t h) {
    return int64_t{p.r} + 1 < h;
}
inline int64_t BoxSteadySteps(const BoxPass& p, int32_t h) {
    return int64_t{h} + int64_t{kBoxPasses - 1} * (p.r + 1);
}

// The steps [t0, t1) of BoxPassesDown with p on every row (BoxSteady), its
// input rows read from `in` and its output rows written to `out`: step t
// reads input row t + p.r + 1 (and rows 0 .. p.r too when t is 0) and
// gives output row t - (kBoxPasses - 1) * (p.r + 1), where those are rows
// of [0, h). rings and sums, as BoxPassesDown takes them with reach p.r,
// carry the passes from one share of the steps to the next; running all
// the steps in shares gives the bytes of BoxPassesDown.
void BoxStepsDown(const LevelRows& in, const LevelRows& out, int32_t w, int32_t h, const BoxPass& p,
                  int64_t t0, int64_t t1, int32_t* rings, int32_t* sums, const int32_t* zeros);

// The rings' rows lie BoxRingStride(w) levels apart and the rings
// BoxRingRows * BoxRingStride + kBoxRingGap apart: rows and rings a multiple
// of 4 KiB apart would share the first-level cache's sets.
inline size_t BoxRingStride(int32_t w) {
    return (size_t(w) + 15) / 16 * 16 + 8;
}
constexpr size_t kBoxRingGap = 40;
inline size_t BoxRingLevels(int32_t reach, int32_t w, int32_t h) {
    return size_t(kBoxPasses) * (BoxRingRows(reach, h) * BoxRingStride(w) + kBoxRingGap) + BoxRingStride(w);
}

// One pass along a row of n levels (outside counts as zero) into out, which
// may be the row itself. scratch holds n + 2 * (p.r + 2) levels. The form
// of rows whose passes differ from row to row.
void BoxPassAlong(const uint16_t* in, uint16_t* out, int32_t n, const BoxPass& p, uint16_t* scratch);

// All kBoxPasses of p along each of the k rows of n levels at `at` (rows
// `stride` apart; outside counts as zero), in place, where BoxSteady(p, n):
// the passes down the columns of the rows' transpose, a share of the steps
// at a time, each share's columns transposed into buf and its output back
// out of it, so that a few hundred columns are held rather than all n.
// buf holds BoxAlongLevels(p, k) levels; rings, sums and zeros are
// BoxStepsDown's for k columns of n rows. The bytes of BoxPassesDown on
// the whole transpose.
void BoxPassesAlong(uint16_t* at, size_t stride, int32_t n, int32_t k, const BoxPass& p, uint16_t* buf,
                    int32_t* rings, int32_t* sums, const int32_t* zeros);
size_t BoxAlongLevels(const BoxPass& p, int32_t k);

// The rows y0 .. y0 + k - 1 of the w-wide plane (k <= kStripRows) as the
// columns of strip (w rows of k levels), and back.
void RowsToStrip(const uint16_t* plane, int32_t w, int32_t k, uint16_t* strip);
void StripToRows(const uint16_t* strip, int32_t w, int32_t k, uint16_t* plane);

}  // namespace ko
