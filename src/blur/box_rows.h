// The fast box mean's rows one after another: a running prefix row of the
// window rows, shared by the box mean filter and by the soft blur's passes
// run together over a band.
#pragma once

#include <cstdint>

#include "blur/box_mean_vectors.h"
#include "blur/soft_blur_state.h"
#include "core/simd_level.h"

namespace ko {

// The columns near the left and right borders, whose windows are clipped:
// their counts stay the same from row to row while the number of window rows
// does, so their rounding terms and reciprocals are kept.
constexpr int32_t kEdgeColumns = 256;
struct Edges {
    int32_t rows = 0;  // the number of window rows the tables are for, 0: none
    uint32_t bias[kEdgeColumns];
    float inv[kEdgeColumns];
};

// Windows of at most this many pixels inside the buffer, and at most
// 2 * kBoxColumnsMaxRadius + 1 columns wide, are summed from 16-bit column
// sums: a window's sum and its rounding term, 256 * count - 1 at most, stay
// below 2^16, and a column's sum over at most 257 rows does too.
constexpr int32_t kBoxColumnsMaxCount = 256;
constexpr int32_t kBoxColumnsMaxRadius = 7;

// The multiplier and shift of a 16-bit high multiply that gives floor(n /
// count) for every n from 0 to 256 * count - 1; false when there is none
// (count 1, and a few counts near the top of the range). With m =
// ceil(2^k / count) = (2^k + e) / count, n * m / 2^k = n / count + n * e /
// (count * 2^k), which stays below the next whole number when n * e < 2^k.
bool BoxColumnsMagic(uint32_t count, BoxMagic16* magic);

// The rows of one band in turn: the prefix row of the window rows and the
// kinds of the rows summed, kept from band to band when the next band
// starts where the last one ended, and built afresh for any other. Narrow
// windows keep 16-bit sums of each column's window rows in the prefix row's
// place instead, and add the window's columns directly.
class BoxRows {
  public:
    BoxRows(SimdLevel level, int32_t width, int32_t height, int32_t radius, uint32_t* prefix)
        : BoxRows(level, width, height, radius, radius, prefix) {}
    // Windows of 2 * radiusX + 1 columns by 2 * radiusY + 1 rows.
    BoxRows(SimdLevel level, int32_t width, int32_t height, int32_t radiusX, int32_t radiusY,
            uint32_t* prefix)
        : level_(level),
          width_(width),
          height_(height),
          radius_(radiusY),
          radiusX_(radiusX),
          prefix_(prefix) {
        ChooseColumns();
    }

    // Rows [begin, end) of the output; false when a row address is refused.
    bool Run(RowAddresses& src, RowAddresses& dst, int32_t begin, int32_t end);

  private:
    // Whether the windows are summed from column sums, and the division of
    // each row count's windows if they are.
    void ChooseColumns();
    void ColumnsMeanRow(uint8_t* out, int32_t rows);

    // How many of the summed rows are all 0 and all 255: when all of them
    // are, so is every window of the row.
    void Count(int32_t row, const uint8_t* at, int32_t sign) {
        const RowKinds::Kind kind = kinds_.Of(row, at, static_cast<size_t>(width_));
        zeroRows_ += kind == RowKinds::kZero ? sign : 0;
        fullRows_ += kind == RowKinds::kFull ? sign : 0;
    }

    SimdLevel level_;
    int32_t width_, height_, radius_;  // radius_: of the window rows
    int32_t radiusX_;                  // of the window columns
    uint32_t* prefix_;
    int32_t next_ = -1;
    int32_t haveLast_ = -1, haveBefore_ = -1;  // the rows (haveBefore_, haveLast_] are summed
    int32_t zeroRows_ = 0, fullRows_ = 0;
    RowKinds kinds_;
    Edges edges_;
    bool columns_ = false;
    BoxMagic16 magic_[kBoxColumnsMaxCount / 3 + 1];  // by the window's rows, for columns_
};

}  // namespace ko
