// The sRGB transfer curve as two tables of 16-bit codes, for blending in
// linear light: decoding follows the curve's formula in fixed-order double
// arithmetic (roots by Newton's method, no library power), and encoding is
// the table's own inverse, so the bytes are the same on every platform.
#pragma once

#include <cstdint>

namespace ko::host {

struct SrgbTables {
    uint16_t linear[65536];   // an sRGB code to linear light
    uint16_t encoded[65536];  // linear light to the nearest sRGB code
};

// The tables, made once on first use (thread-safe).
const SrgbTables& Srgb();

}  // namespace ko::host
