// Rows of 16 bits a sample narrowed to 8 through the library's ordered
// dither (KSF_DITHER): the 8 x 8 threshold pattern by the pixel's place on
// the canvas, so that a 16-bit picture of stacked shadows written to an
// 8-bit format shows no bands in wide shadows, as the library's own 8-bit
// stacked picture does not.
#pragma once

#include "image/codec.h"

namespace ko::host {

// rows (depth 16) as 8-bit rows; rows of depth 8 are given back as they are.
// The rows may be asked for from several threads at once, as rows may.
RowSource DitheredRows8(const RowSource& rows);

}  // namespace ko::host
