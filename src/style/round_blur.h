// The round blur: kBoxPasses extended boxes down the columns and as many
// across the rows, a Gaussian of sigma = radius / 2 to within a fraction of
// a level, at a cost per pixel that does not depend on the radius.
#pragma once

#include <cstdint>

#include "style/box_pass.h"
#include "style/style_plane.h"
#include "style/style_progress.h"

namespace ko {

// Progress units one blur of a w x h plane counts.
constexpr int32_t kRoundBlurUnits = 2 * kBoxPasses;

// Blurs *plane in place with the same pass on every row and column: down
// strips of columns, then across strips of rows run as the columns of their
// transpose. Returns 0 when memory cannot be had or the host cancels
// (nothing reported here beyond the cancel itself).
int32_t RoundBlurPlane(Plane* plane, const BoxPass& pass, StyleProgress* progress);
// The same with one pass across the rows and another down the columns;
// with equal passes it gives the bytes of the one above.
int32_t RoundBlurPlane(Plane* plane, const BoxPass& across, const BoxPass& down, StyleProgress* progress);

// Blurs *plane in place with passes[y] for row y, down to each output row
// and then across each row: a blur that changes smoothly from row to row. With
// one pass for all rows it gives the bytes of RoundBlurPlane.
int32_t GradedBlurPlane(Plane* plane, const BoxPass* passes, StyleProgress* progress);

// Whether RoundBlurRows serves a pw x ph padded plane with these passes:
// both blur, the passes down take their steady form, and their rings over
// the whole width are small or hold at most half the plane.
bool RoundBlurRowsFits(int32_t pw, int32_t ph, const BoxPass& across, const BoxPass& down);

// The w x h 8-bit mask padded by mx zeros left and right and my above and
// below, blurred by across and down, each row's levels scaled by gain
// (ScaleLevels) and packed (PackLevels with RoundingBiases(y, dither)) into
// out, (w + 2 mx) x (h + 2 my) bytes: the bytes of PadMaskIntoPlane,
// RoundBlurPlane, ScaleLevels and PackLevels, holding a band of rows and
// the passes' rings rather than the plane. Counts kRoundBlurUnits. Only
// where RoundBlurRowsFits; returns 0 when memory cannot be had or the host
// cancels.
int32_t RoundBlurRows(const uint8_t* mask, int32_t w, int32_t h, int32_t mx, int32_t my,
                      const BoxPass& across, const BoxPass& down, uint32_t gain, bool dither, uint8_t* out,
                      StyleProgress* progress);

// Pads the w x h 8-bit mask by `margin` zeros on every side into *plane, in
// the planes' fixed point.
bool PadMaskIntoPlane(const uint8_t* mask, int32_t w, int32_t h, int32_t margin, Plane* plane);
// The same with `mx` zeros left and right and `my` above and below.
bool PadMaskIntoPlane(const uint8_t* mask, int32_t w, int32_t h, int32_t mx, int32_t my, Plane* plane);

}  // namespace ko
