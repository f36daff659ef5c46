// Painting a list of shadow layers, and the object between them, onto one
// canvas at 16 bits a channel, premultiplied, then 8 bits a channel
// straight (optionally dithered).
#pragma once

#include <cstdint>

#include "style/shadow_layer.h"

namespace ko {

struct PaintLayer {
    const ShadowLayer* layer;  // its place relative to the mask's frame
    uint32_t colour;           // 0x00RRGGBB
};

struct StackPicture {
    const PaintLayer* layers;  // in painting order, bottom first
    int32_t count;
    int32_t objectAt;     // the object is painted before layers[objectAt]; count or more: last
    const uint8_t* mask;  // the object's coverage, maskWidth x maskHeight
    int32_t maskWidth, maskHeight;
    const uint8_t* object;  // its colours (blue, green, red first), or null: no object
    int32_t objectBytes;    // 3 or 4 bytes a pixel
    bool dither;
};

// Paints the picture onto the w x h 32-bit canvas `out` whose top-left
// pixel lies at (left, top) of the mask's frame. Returns 0 when work
// memory cannot be had.
int32_t PaintStack(const StackPicture& s, int64_t left, int64_t top, int32_t w, int32_t h, uint8_t* out);

}  // namespace ko
