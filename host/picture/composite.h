// From a picture to an object mask, and from a picture and its shadow mask
// to the finished picture on a canvas that holds both, made row by row at
// the picture's own depth.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "request/shadow_request.h"
#include "image/codec.h"
#include "image/image.h"
#include "koshadow.h"

namespace ko::host {

// The object mask of an image, one byte per pixel. For kKey, key is the
// background colour (8-bit RGB) and tolerance how far from it a pixel may
// lie and still be background; the edge ramps over kKeyRamp more levels.
// With shadowDepth (percent) the key darkened by up to that much is
// background too: the shadow the object cast on its backdrop. Once *cancel
// turns true (polled between groups of rows) the mask is left unfinished:
// the caller sees the flag.
std::vector<uint8_t> ExtractMask(const Image& image, MaskSource source, const uint8_t key[3] = nullptr,
                                 int tolerance = 0, int shadowDepth = 0,
                                 const std::atomic<bool>* cancel = nullptr);
constexpr int kKeyRamp = 48;

// Row y of the image (any depth and channels) as 8-bit straight-alpha
// RGBA, 16-bit samples rounded; out holds 4 x width bytes.
void Rgba8Row(const Image& image, int32_t y, uint8_t* out);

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

// How the shadow meets what lies under it on a flattened picture: drawn
// over it, or multiplying it, so that it takes the surface's colour.
enum class ShadowBlend { kNormal, kMultiply };

struct ShadowStyle {
    uint8_t rgb[3] = {0, 0, 0};
    int32_t opacity = 60;  // percent
    uint8_t alpha = 255;   // the colour's own alpha, scaling the opacity
};

// Everything the rows of the finished picture are made from. The image
// and the masks are read where their owner keeps them and must outlive the
// rows.
struct CompositePlan {
    ImageView image;
    const uint8_t* shadow = nullptr;  // pos.nWidth x pos.nHeight bytes
    SHADOWPOS pos{};
    Layout layout;
    ShadowStyle style;
    bool flatten = false;  // lay the result on an opaque background
    uint8_t background[3] = {0, 0, 0};
    // The image's alpha comes from this mask (image.width x image.height),
    // and the key colour is taken out of its half-covered edge pixels.
    const uint8_t* keyAlpha = nullptr;
    uint8_t key[3] = {255, 255, 255};
    // When flattening: a picture (layout.width x layout.height RGB, 8-bit)
    // under everything instead of the background colour, the shadow's
    // blend, and blending in linear light (the sRGB curve decoded and
    // encoded again through exact tables).
    const uint8_t* backdrop = nullptr;
    ShadowBlend blend = ShadowBlend::kNormal;
    bool linear = false;
    // The shadow's own colour at each of its pixels (pos.nWidth x
    // pos.nHeight RGB, 8-bit) instead of the style's: a tinted shadow.
    const uint8_t* shadowRgb = nullptr;
    // When set, the image's rows are fetched from here (row y into out,
    // image.RowBytes() bytes) instead of read from image.pixels, which may
    // then be null: a picture decoded again as its rows are written. Called
    // from several threads at once.
    std::function<void(int32_t y, uint8_t* out)> imageRows;
};

// The channels of the finished picture: grey while the image is grey and
// the shadow (and background) colour is grey, alpha unless flattened.
int OutputChannels(const CompositePlan& plan);

// The finished picture as rows: the image laid over its shadow (the mask in
// the style's colour at its opacity). The blend is done on premultiplied
// colours, so half-transparent edges of the image keep their colour instead
// of darkening.
RowSource CompositeRows(const CompositePlan& plan);

// The whole finished picture of an 8-bit plan at once as straight-alpha
// RGBA (alpha 255 when flattened) into out, 4 x layout.width x
// layout.height bytes of the caller's. Returns false, the picture unfinished,
// once *cancel turns true.
bool CompositeRgba(const CompositePlan& plan, uint8_t* out, const std::atomic<bool>* cancel = nullptr);

// The whole finished picture of an 8-bit image and its shadow (pos.nWidth x
// pos.nHeight bytes) at once, straight-alpha RGBA. Once *cancel turns true
// the work stops and the result is empty.
std::vector<uint8_t> Composite(const ImageView& image, const uint8_t* shadow, const SHADOWPOS& pos,
                               const Layout& layout, const ShadowStyle& style,
                               const std::atomic<bool>* cancel = nullptr);

// Lays the straight-alpha RGBA picture src (sw x sh) over the opaque RGB
// canvas dst (dw x dh, RGBA with alpha 255) at (x, y), clipped.
void BlendOverOpaque(std::vector<uint8_t>& dst, int32_t dw, int32_t dh, const std::vector<uint8_t>& src,
                     int32_t sw, int32_t sh, int32_t x, int32_t y);

// The rows of the straight-alpha RGBA picture (8 or 16 bits) as they are
// (4 channels), or laid on the opaque RGB background (3 channels) with the
// blend of BlendOverOpaque when background is given. The picture must
// outlive the rows.
RowSource RgbaRows(const Image& picture, const uint8_t* background);

// Whether every pixel of the RGBA picture (8 or 16 bits) is grey (R = G = B), and
// the background, when given, too.
bool IsGreyPicture(const Image& picture, const uint8_t* background);

// The rows of such a grey picture as grey with alpha (2 channels), or laid
// on the background as grey (1 channel), blended as RgbaRows blends.
RowSource GreyRows(const Image& picture, const uint8_t* background);

}  // namespace ko::host
