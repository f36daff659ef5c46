// Internals of the spaced Gaussian pass shared by its fast and reference forms.
#pragma once

#include <cstdint>

#include "blur/soft_blur_divide.h"
#include "blur/soft_blur_state.h"
#include "blur/spaced_gauss_vectors.h"
#include "core/simd_level.h"
#include "koshadow.h"

namespace ko::gauss_detail {

constexpr int32_t kTaps = kKernelMax * kKernelMax;

// What one pass works with. Tap t = 7j + i is tap row i of column tap j;
// its weight is weight[t] and its product table taps[t] (256 entries).
struct Pass {
    HKOBUF src = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t centre = 0;
    double spacing = 0.0;
    double offset[kKernelMax] = {};     // (k - centre) * spacing, of the column taps
    double spacingY = 0.0;              // of the tap rows, spacing but for a blur of its own down
    double rowOffset[kKernelMax] = {};  // (k - centre) * spacingY
    int32_t weight[kTaps] = {};
    int32_t total = 0;  // t_weightTotal
    int32_t* const* taps = nullptr;
    uint8_t* ring = nullptr;  // seven rows of width bytes
    uint8_t* out = nullptr;   // one row of width bytes
};

// Column sums V_j of a tile live on the stack: four arrays of a
// mirror-symmetric kernel over tiles of 1024 columns, or seven over tiles of
// 384, each array reaching kReach columns beyond the tile on either side.
constexpr int32_t kReach = 160;  // largest |floor(o_j)| served from the tile
constexpr int32_t kPairedTile = 1024;
constexpr int32_t kGeneralTile = 384;
constexpr int32_t kStore = 4 * (kPairedTile + 2 * kReach + 4);
static_assert(7 * (kGeneralTile + 2 * kReach + 4) <= kStore);

static_assert(kGaussTaps == kKernelMax);

struct FastPlan {
    int32_t w[kKernelMax][kKernelMax];  // w[j][i]: column tap j, tap row i
    // The soft blur's kernels are mirror-symmetric about the centre row and
    // column, and every weight is near 2^20 / 49: then V_j = V_(6-j), tap
    // rows i and 6 - i can be added before they are weighted, and the
    // products fit 16-bit multiplies with 32-bit sums.
    bool paired = false;
    int32_t tile = kGeneralTile;
    int32_t stride = kGeneralTile + 2 * kReach + 4;
    int32_t d[kKernelMax];  // floor(o_j)
    int32_t dmin = 0, dmax = 0;
    bool tiled = false;
    bool full = false;  // every tap j of every column x sits at x + d[j], clamped
    // The arrays of column sums, and the nearest and farthest offsets d[j]
    // of the taps that read each of them.
    int64_t weightSum = 0;  // of all 49 weights, at most 2^23
    int32_t arrays = kKernelMax;
    int32_t arrayOf[kKernelMax];
    int32_t nearest[kKernelMax], farthest[kKernelMax];
    SimdLevel level = SimdLevel::kPortable;
    GaussFlatSums flat{};
    GaussDivide divide{};  // of the interior's vector bodies
};

// The fast form's plan for a pass whose offsets and weights are set.
void MakePlan(const Pass& p, FastPlan* plan);
// The flat sums of the pass's kernel and their bytes, as a row divides
// them, and the division of the interior's vector bodies.
void SetFlatSums(FastPlan* plan, const ExactDivisor& div, int32_t total);
// Output row y into p.out the fast way, its seven source rows read through
// rows; false when a source row's address is refused.
bool FastRow(const Pass& p, const FastPlan& plan, const ExactDivisor& div, RowAddresses* rows,
             RowKinds* kinds, int32_t y);
// Sets the pass's geometry, offsets and weights from the kernel tables; the
// tap rows spacingY apart when it is given.
void FillPass(Pass* p, HKOBUF src, int32_t width, int32_t height, double spacing, int32_t centre);
void FillPass(Pass* p, HKOBUF src, int32_t width, int32_t height, double spacing, double spacingY,
              int32_t centre);

// The source row that ring row k reads for output row y, truncated toward
// zero and clamped to the buffer.
int32_t SourceRow(const Pass& p, int32_t y, int32_t k);

// The whole pass, in the fast form or the reference one.
int32_t RunPass(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing, double spacingY,
                int32_t centre, const PROGRESSINFO* progress, bool reference);

// Computes output row y into p.out the reference way; false when a source row
// cannot be read.
bool ReferenceRow(const Pass& p, int32_t y);

}  // namespace ko::gauss_detail
