// CMYK pictures (print and catalogue JPEGs) made RGB: through their ICC
// profile into sRGB with lcms2, or by the standard inversion without one.
#pragma once

#include <string>

#include "image/codec.h"

namespace ko::host {

// image holds 4 samples a pixel, C, M, Y, K at 8 bits; inverted: as Adobe
// writes them (255 no ink). Makes it 3-channel RGB in place; the CMYK
// profile, which no longer describes it, is dropped. Says in ctx.notes
// which way it went. Returns an empty string or the fault.
std::string ConvertCmyk(Image& image, bool inverted, CodecContext& ctx);

}  // namespace ko::host
