// A list of shadow masks and the object between them painted onto one
// canvas at 16 bits a channel, premultiplied, then straight: the picture of
// a list of shadows for an image that has 16 bits to keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "koshadow.h"

namespace ko::host {

// One shadow as its mask (pos.nWidth x pos.nHeight levels, its opacity in
// them) in the image's frame, painted in one colour.
struct PaintedLayer {
    const uint8_t* mask = nullptr;
    SHADOWPOS pos{};
    uint8_t rgb[3] = {0, 0, 0};
};

struct LayeredPlan {
    const Image* image = nullptr;       // the object's colours, 16-bit
    const uint8_t* coverage = nullptr;  // the object's coverage, image.width x image.height
    // Where the coverage is the image's own alpha rounded to 8 bits, the
    // 16-bit alpha is taken instead.
    bool ownAlpha = false;
    std::vector<PaintedLayer> layers;  // in painting order, bottom first
    size_t objectAt = 0;               // the object is painted before layers[objectAt]
    SHADOWPOS canvas{};                // the canvas in the image's frame
};

// Paints the plan into picture: canvas.nWidth x canvas.nHeight, 16-bit
// straight-alpha RGBA. False when its memory cannot be had.
bool PaintLayers16(const LayeredPlan& plan, Image& picture);

}  // namespace ko::host
