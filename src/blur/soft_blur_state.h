// Tables and progress counters shared by the soft blur's passes.
//
// The kernel tables are filled by BuildGaussKernel and read by the spaced
// Gaussian pass; the progress counters are set by SoftBlur so that its three
// passes report on one scale. Each thread has its own copy, so two threads
// can each run a soft blur at the same time; within a thread every call
// rebuilds what it reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/flat_runs.h"
#include "koshadow.h"
#include "services/buffer_service.h"

namespace ko {

// Capacity of the kernel tables in each dimension; the Gaussian pass is laid
// out for exactly 7 x 7 taps with the middle tap at index 3.
constexpr int32_t kKernelMax = 7;

// Defined here, inline, rather than extern with one definition elsewhere:
// GCC's sanitizer builds misread extern thread_local arrays from other files.
inline thread_local double t_kernel[kKernelMax][kKernelMax];   // density samples, row i, column j
inline thread_local double t_kernelSum;                        // sum of the samples, in row order
inline thread_local int32_t t_weight[kKernelMax][kKernelMax];  // integer weights, summing to just under 2^20
inline thread_local int32_t t_weightTotal;                     // sum of the integer weights

inline thread_local int32_t t_progressTotal;  // length of the whole operation's progress scale
inline thread_local int32_t t_progressBase;   // position of the current pass's row 0 on that scale
inline thread_local int32_t t_lastPercent;    // last percent handed to the host
inline thread_local int32_t t_rowExtra;       // units the Gaussian pass adds after each row's step

// Row addresses of a locked 8-bit buffer of `height` rows of `width` bytes.
// A locked buffer's pixels do not move and its rows follow each other
// without gaps, so when the first and the last row lie where that layout
// puts them, every row's address is worked out from the first, sparing a
// call to the buffer service for every row; otherwise each row is asked of
// the service.
class RowAddresses {
  public:
    RowAddresses(HKOBUF buffer, int32_t width, int32_t height)
        : buffer_(buffer), width_(static_cast<size_t>(width)), height_(height) {}
    // The rows of a ring of `ringRows` rows at `ring` standing for a buffer
    // of `height` rows: row y lives at ring row y modulo ringRows, stride
    // bytes apart (at least width), so only the last ringRows rows written
    // are held.
    RowAddresses(uint8_t* ring, int32_t height, int32_t ringRows, size_t stride)
        : buffer_(0), width_(stride), height_(height), ring_(ringRows), probed_(true), base_(ring) {}
    // The address of pixel (0, y); null when y lies outside the buffer or
    // the service refuses the row.
    uint8_t* Row(int32_t y) {
        if (y < 0 || y >= height_) return nullptr;
        if (ring_) return base_ + static_cast<size_t>(y % ring_) * width_;
        if (!probed_) {
            if (!GapFreeRowBase(buffer_, width_, height_, &base_)) return nullptr;
            probed_ = true;
        }
        return base_ ? base_ + static_cast<size_t>(y) * width_ : buf32PointAddr(buffer_, 0, y);
    }

    // Whether every row's address follows from the first, worked out now:
    // then Row makes no call to the buffer service and may be called from
    // several threads at once.
    bool Known() {
        if (!probed_) {
            if (!GapFreeRowBase(buffer_, width_, height_, &base_)) return false;
            probed_ = true;
        }
        return base_ != nullptr;
    }

  private:
    HKOBUF buffer_;
    size_t width_;  // bytes from one row to the next
    int32_t height_;
    int32_t ring_ = 0;  // rows of the ring, 0: a buffer
    bool probed_ = false;
    uint8_t* base_ = nullptr;
};

// Whether a row of a mask is all 0, all 255 or neither (flat rows are common
// in shadow masks, and whole output rows follow from them), worked out once
// per row and kept by row number modulo kRows: the rows that one output row
// of a pass reads span fewer than that, so each is scanned once.
class RowKinds {
  public:
    using Kind = FlatKind;
    static constexpr Kind kMixed = FlatKind::kMixed, kZero = FlatKind::kZero, kFull = FlatKind::kFull;
    RowKinds() { std::fill(row_, row_ + kRows, -1); }
    Kind Of(int32_t y, const uint8_t* p, size_t w) {
        const size_t slot = static_cast<uint32_t>(y) & (kRows - 1);
        if (row_[slot] != y) {
            row_[slot] = y;
            kind_[slot] = KindOfBytes(p, w);
        }
        return kind_[slot];
    }

  private:
    static constexpr size_t kRows = 256;
    int32_t row_[kRows];
    Kind kind_[kRows] = {};
};

}  // namespace ko
