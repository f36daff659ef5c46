// From a picture to an object mask, and from a picture and its shadow mask
// to the finished picture on a canvas that holds both.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "args.h"
#include "koshadow.h"
#include "png_io.h"

namespace kocli {

// The object mask of an image, one byte per pixel.
std::vector<uint8_t> ExtractMask(const Image& image, MaskSource source);

// Where the image and its shadow lie on a canvas just large enough for
// both: the image's top-left pixel at (imageLeft, imageTop), the shadow
// mask's at (shadowLeft, shadowTop).
struct Layout {
    int64_t width = 0;
    int64_t height = 0;
    int64_t imageLeft = 0;
    int64_t imageTop = 0;
    int64_t shadowLeft = 0;
    int64_t shadowTop = 0;
};

// The canvas for a width x height image whose shadow lies at pos.
Layout ComputeLayout(int32_t width, int32_t height, const SHADOWPOS& pos);

struct ShadowStyle {
    uint8_t rgb[3] = {0, 0, 0};
    int32_t opacity = 60;  // percent
    uint8_t alpha = 255;   // the colour's own alpha, scaling the opacity
};

// The image laid over its shadow (the mask in the style's colour at its
// opacity) on the layout's canvas; straight-alpha RGBA. The blend is done
// on premultiplied colours, so half-transparent edges of the image keep
// their colour instead of darkening. Once *cancel turns true the work
// stops and the result is empty.
std::vector<uint8_t> Composite(const Image& image, const std::vector<uint8_t>& shadow, const SHADOWPOS& pos,
                               const Layout& layout, const ShadowStyle& style,
                               const std::atomic<bool>* cancel = nullptr);

// Lays the straight-alpha RGBA picture src (sw x sh) over the opaque RGB
// canvas dst (dw x dh, RGBA with alpha 255) at (x, y), clipped.
void BlendOverOpaque(std::vector<uint8_t>& dst, int32_t dw, int32_t dh, const std::vector<uint8_t>& src,
                     int32_t sw, int32_t sh, int32_t x, int32_t y);

}  // namespace kocli
