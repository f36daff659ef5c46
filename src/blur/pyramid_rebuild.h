// The second stage of the pyramid blur: full-size rows rebuilt from the five
// reduced rows around them.
//
// A rebuilt pixel (x, y) is the weighted mean of the 5 x 5 reduced pixels
// around its block (b = x / A, j = y / Ay, blocks being A wide and Ay high:
// Ay = A but for a scale down of its own), each reduced pixel standing for
// the source point at the centre of its block:
//
//   V(x, y) = sum w(dx, dy) Rd(r, c) / sum w(dx, dy),  r = j-2..j+2, c = b-2..b+2
//
// over the rows and columns that exist, truncated. Only even columns (and
// the last one of an even width) of even rows (and the last one of an even
// height) are rebuilt this way; the pixels in between are the mean of their
// two rebuilt neighbours, rounded down.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blur/pyramid_reduce.h"

namespace ko {

// What one rebuilt row is made from: the window of reduced rows (window[2]
// is the row of the band, null entries are rows that do not exist) and the
// row's place within its band, py = y - j * Ay.
struct PyramidRowInput {
    const PyramidState* state;
    uint8_t* const* window;
    int32_t width;  // W, output pixels
    int32_t py;
};

// V(x, y) computed term by term: the reference definition.
inline uint8_t PyramidRebuiltValue(const PyramidRowInput& in, int32_t x) {
    const PyramidState& st = *in.state;
    const int32_t a = st.block;
    const int32_t b = x / a;
    uint32_t num = 0, den = 0;
    for (int32_t m = 0; m < 5; ++m) {
        const uint8_t* row = in.window[m];
        if (!row) continue;
        const int32_t dy = in.py + st.reachY - m * st.blockY;
        for (int32_t k = 0; k < 5; ++k) {
            const int32_t c = b - 2 + k;
            if (c < 0 || c >= st.reducedWidth) continue;
            const int32_t dx = (x - b * a) + st.reach - k * a;
            const uint32_t w = static_cast<uint32_t>(PyramidWeight(st, dx, dy));
            num += w * row[c];
            den += w;
        }
    }
    // den >= 47: the pixel's own block always exists and lies within half a
    // block of it.
    return static_cast<uint8_t>(num / den);
}

// The in-between columns of a row whose rebuilt columns are in place: odd x
// from the even neighbours, then, for an even width of 4 or more, column
// W - 2 from V(W - 2) and V(W - 1).
inline void PyramidFillBetweenColumns(uint8_t* out, int32_t width) {
    for (int32_t x = 1; x + 1 < width; x += 2)
        out[x] = static_cast<uint8_t>((static_cast<uint32_t>(out[x - 1]) + out[x + 1]) >> 1);
    if (width % 2 == 0 && width >= 4)
        out[width - 2] = static_cast<uint8_t>((static_cast<uint32_t>(out[width - 2]) + out[width - 1]) >> 1);
}

// The in-between row: the mean of the rebuilt rows above and below, rounded
// down.
inline void PyramidBetweenRow(const uint8_t* above, const uint8_t* below, uint8_t* out, int32_t width) {
    for (int32_t x = 0; x < width; ++x)
        out[x] = static_cast<uint8_t>((static_cast<uint32_t>(above[x]) + below[x]) >> 1);
}

// Rebuilds one output row into out (W bytes), pixel by pixel from the
// definition: the reference that the fast rebuilder must match byte for byte.
void RebuildRowReference(const PyramidRowInput& in, uint8_t* out);

// The reference rebuilder in the shape the pass expects: no scratch memory,
// nothing kept between rows.
struct ReferenceRebuilder {
    static bool ScratchBytes(int32_t /*fx*/, int32_t /*fy*/, int32_t /*width*/, size_t* bytes) {
        *bytes = 0;
        return true;
    }
    bool Begin(uint8_t* /*scratch*/, const PyramidState& /*st*/, int32_t /*width*/) { return true; }
    void NewRows(uint8_t* const* /*window*/, bool /*first*/) {}
    void Rebuild(const PyramidRowInput& in, uint8_t* out) { RebuildRowReference(in, out); }
    static bool RowAddresses() { return false; }
    static void Between(const uint8_t* above, const uint8_t* below, uint8_t* out, int32_t n) {
        PyramidBetweenRow(above, below, out, n);
    }
};

}  // namespace ko
