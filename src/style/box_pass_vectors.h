// The round blur's row loops at each vector level (box_pass.cpp portable,
// box_pass_avx2.cpp), and the 8 x 8 transposes of box_pass_sse2.cpp, called
// by box_pass.cpp at the active vector level. Declarations only: this header
// is compiled with each set's flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ko {

// One step of all the passes down the columns at once, where each pass
// moves its window down one row: first src is widened into srcRing (when
// src is not null), then passes first .. last in turn each take the row
// add into its sums sum[k], let leave go, and give the level of the window
// with the end taps leave and hi[k] into out[k]; the last of the passes
// gives its levels as 16-bit numbers into final instead. A pass may read as
// hi the row the pass before it gave in the same step.
struct BoxSteps {
    static constexpr int32_t kMost = 5;
    const uint16_t* src = nullptr;
    int32_t* srcRing = nullptr;
    int32_t first = 0, last = -1;
    int32_t* sum[kMost] = {};
    const int32_t* add[kMost] = {};
    const int32_t* leave[kMost] = {};
    const int32_t* hi[kMost] = {};
    int32_t* out[kMost] = {};
    uint16_t* final = nullptr;  // the row of pass kMost - 1, when it takes part
    float full = 1.0f, end = 0.0f;
};

// A run of the steps [t0, t1) of all the passes down the columns in which
// nothing changes from step to step but the rows: the same passes first ..
// last take part in each step, each pass's rows to add and to let leave lie
// in the plane (addIn, leaveIn) or outside it (zeros) throughout, and each
// window has been started. Step t widens input row t + r + 1 (src, the row
// of step t0, rows srcStride apart, or none: zeros) into ring 0; pass k
// moves its window to row y = t - k (r + 1), adding ring k's row y + r and
// letting row y - r - 1 go, and gives its level with those end taps into
// ring k + 1's row y, or the last pass into final (its row of step t0, rows
// finalStride apart). Ring k's row j is at rings + k * ringLevels +
// (j & ringMask) * ringStride; pass k's sums at sums + k * sumStride. With
// single, the rings and sums hold IEEE singles of whole numbers (exact
// while 2r + 2 levels stay below 2^24), which give the same levels.
struct BoxRun {
    static constexpr int32_t kMost = BoxSteps::kMost;
    int32_t* rings = nullptr;
    size_t ringLevels = 0, ringStride = 0, ringMask = 0;
    int32_t* sums = nullptr;
    size_t sumStride = 0;
    const int32_t* zeros = nullptr;  // n zeros
    const uint16_t* src = nullptr;
    size_t srcStride = 0;
    uint16_t* final = nullptr;
    size_t finalStride = 0;
    int64_t t0 = 0, t1 = 0;
    int32_t r = 0, first = 0, last = -1;
    bool addIn[kMost] = {}, leaveIn[kMost] = {};
    bool single = false;
    float full = 1.0f, end = 0.0f;
};

// The loops of one pass down the columns; full and end are the pass's
// weights (BoxPass::full and BoxPass::end).
struct BoxRowOps {
    // out[x] = the level of the window sum sum[x] with the end taps lo[x], hi[x].
    void (*output)(const int32_t* sum, const int32_t* lo, const int32_t* hi, float full, float end,
                   int32_t* out, int32_t n);
    // The window moves down one row: add enters it, leave leaves it and is
    // the new low end tap, hi the new high one.
    void (*step)(int32_t* sum, const int32_t* add, const int32_t* leave, const int32_t* hi, float full,
                 float end, int32_t* out, int32_t n);
    void (*add)(int32_t* sum, const int32_t* row, int32_t n);
    void (*sub)(int32_t* sum, const int32_t* row, int32_t n);
    // The levels of a row as 32-bit numbers, and back.
    void (*widen)(const uint16_t* in, int32_t* out, int32_t n);
    void (*narrow)(const int32_t* in, uint16_t* out, int32_t n);
    // One BoxSteps over n columns.
    void (*steps)(const BoxSteps& s, int32_t n);
    // One BoxRun over n columns, with the widen and add of its single form.
    // Null where a level runs its steps one at a time.
    void (*run)(const BoxRun& s, int32_t n);
    void (*widenSingle)(const uint16_t* in, int32_t* out, int32_t n);
    void (*addSingle)(int32_t* sum, const int32_t* row, int32_t n);
};

BoxRowOps BoxRowOpsPortable();
BoxRowOps BoxRowOpsAvx2();

// out[x * outStride + j] = in[j * inStride + x] for the whole 8 x 8 blocks
// of rows x cols; returns the rows done (a multiple of 8); the columns past
// the last whole block of those rows are done too.
int32_t TransposeBlocksSse2(const uint16_t* in, size_t inStride, uint16_t* out, size_t outStride,
                            int32_t rows, int32_t cols);

}  // namespace ko
