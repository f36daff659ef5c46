// Internals of the spaced Gaussian pass shared by its fast and reference forms.
#pragma once

#include <cstdint>

#include "blur/soft_blur_state.h"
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
    double offset[kKernelMax] = {};  // (k - centre) * spacing
    int32_t weight[kTaps] = {};
    int32_t total = 0;  // t_weightTotal
    int32_t* const* taps = nullptr;
    uint8_t* ring = nullptr;  // seven rows of width bytes
    uint8_t* out = nullptr;   // one row of width bytes
};

// The source row that ring row k reads for output row y, truncated toward
// zero and clamped to the buffer.
int32_t SourceRow(const Pass& p, int32_t y, int32_t k);

// The whole pass, in the fast form or the reference one.
int32_t RunPass(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing, int32_t centre,
                const PROGRESSINFO* progress, bool reference);

// Computes output row y into p.out the reference way; false when a source row
// cannot be read.
bool ReferenceRow(const Pass& p, int32_t y);

}  // namespace ko::gauss_detail
