// The long shadow: the object's coverage carried along one direction for a
// stated length, fading linearly, as the largest value over the digital
// line behind each pixel.
#pragma once

#include <cstdint>

#include "koshadow_looks.h"
#include "style/style_plane.h"
#include "style/style_progress.h"

namespace ko {

// A long shadow record turned into steps: the shadow runs along the major
// axis (x, or y when transposed) in the direction of its signs, moving
// along the minor axis by the slope, in 1/65536 of a pixel a step.
struct LongShadowSteps {
    bool transpose = false;  // the major axis is y
    bool flipX = false;      // the shadow runs towards smaller x
    bool flipY = false;      // the shadow runs towards smaller y
    int32_t steps = 0;       // the length along the major axis
    int32_t slope = 0;       // minor over major, 0..65536
    int32_t gain = 0;        // coverage 255 is 255 * gain, 16.16 fixed point
    int32_t fade = 0;        // taken off the value at each step
    int32_t blur = 0;        // the box's half width along the lines, in steps
};

// Checks the record (cbSize, flags, every bound); false when out of bounds.
bool ResolveLongShadow(const LONGSHADOW& s, LongShadowSteps* out);
// The same for a blurred long shadow, its blur checked and kept.
bool ResolveLongShadowBlurred(const LONGSHADOWBLUR& s, LongShadowSteps* out);

// The shadow canvas's size and the source's place on it.
struct LongShadowFrame {
    int32_t width = 0, height = 0;
    int32_t srcLeft = 0, srcTop = 0;
};

// The frame of a w x h source; false when it would not fit in 32 bits.
bool LongShadowFrameOf(const LongShadowSteps& s, int32_t w, int32_t h, LongShadowFrame* out);

// Paints the long shadow of the w x h 8-bit mask into `out` (frame.width x
// frame.height bytes, rows without gaps), box-blurred along its lines when
// s.blur is above 0. Returns false when memory cannot be had or the host
// cancels.
bool PaintLongShadow(const uint8_t* mask, int32_t w, int32_t h, const LongShadowSteps& s,
                     const LongShadowFrame& frame, uint8_t* out, StyleProgress* progress);

// Progress units of one long shadow.
constexpr int32_t kLongShadowUnits = 64;

}  // namespace ko
