// The reflection: the object mirrored about its contact line, fading to
// nothing and softening with the distance from it, blurred on premultiplied
// colour through running column sums, so that any radius costs the same.
#pragma once

#include <cstdint>

#include "koshadow_looks.h"
#include "style/style_progress.h"

namespace ko {

// Checks the record (cbSize, flags, every bound).
bool ReflectionRecordOk(const REFLECTION& r);

// The reflection's canvas for a w x h object of 32-bit pixels: the contact
// row (-1 without content), the rows mirrored, and the canvas's size.
struct ReflectionFrame {
    int32_t contact = -1;
    int32_t rows = 1;
    int32_t margin = 0;  // columns of blur on each side
    int32_t width = 0;
};

// False when the canvas would not fit in 32 bits.
bool ReflectionFrameOf(const REFLECTION& r, const uint8_t* bgra, int32_t w, int32_t h, ReflectionFrame* out);

// The frame of a w-pixel-wide object whose contact row is `contact` (-1:
// no content), as ReflectionFrameOf gives it.
bool ReflectionFrameAt(const REFLECTION& r, int32_t w, int32_t contact, ReflectionFrame* out);

// Paints the reflection into out (frame.width x frame.rows pixels of 4
// bytes). False when memory cannot be had or the host cancels.
bool PaintReflection(const uint8_t* bgra, int32_t w, const REFLECTION& r, const ReflectionFrame& frame,
                     uint8_t* out, StyleProgress* progress);

constexpr int32_t kReflectionUnits = 32;

}  // namespace ko
