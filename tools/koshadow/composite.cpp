/*
 * Works in integers on 8-bit straight-alpha RGBA buffers. A picture is reduced to a mask, the
 * shadow made from that mask comes back with a position, the position gives the canvas layout, and
 * picture and shadow are merged on that canvas. The layout must be computed from the same image
 * size and position that the merge receives, because the merge itself checks no bounds. A separate
 * blend lays a finished picture on an opaque sheet, and that one does clip.
 */
#include "composite.h"

#include <algorithm>

namespace kocli {

std::vector<uint8_t> ExtractMask(const Image& image, MaskSource source) {
    const size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    std::vector<uint8_t> mask(n);
    const uint8_t* p = image.rgba.data();
    switch (source) {
        case MaskSource::kAlpha:
            for (size_t i = 0; i < n; ++i) mask[i] = p[4 * i + 3];
            break;
        case MaskSource::kLuma:
            // Rec. 601 weights in integers, scaled by the pixel's coverage.
            for (size_t i = 0; i < n; ++i) {
                // The weights sum to 1000, so the luma stays within 0..255. White at alpha 128 has
                // luma 255 and gives (255 * 128 + 127) / 255 = 128.
                const uint32_t luma =
                    (299u * p[4 * i] + 587u * p[4 * i + 1] + 114u * p[4 * i + 2] + 500u) / 1000u;
                mask[i] = static_cast<uint8_t>((luma * p[4 * i + 3] + 127u) / 255u);
            }
            break;
        case MaskSource::kAny:
            for (size_t i = 0; i < n; ++i) {
                // Opaque black counts as background here, as does a coloured pixel with alpha 0;
                // the least trace of both colour and alpha gives a full 255.
                const bool object = p[4 * i + 3] != 0 && (p[4 * i] | p[4 * i + 1] | p[4 * i + 2]) != 0;
                mask[i] = object ? 255 : 0;
            }
            break;
    }
    return mask;
}

// Takes the union of the image's rectangle, placed at the origin, and the shadow's, then shifts it
// so that no offset is negative. Width 96 with nLeft -10 and nWidth 120 spans -10..110: the canvas
// is 120 wide, the image starts at 10 and the shadow at 0. The sums are 64-bit so that a far
// position cannot overflow.
Layout ComputeLayout(int32_t width, int32_t height, const SHADOWPOS& pos) {
    const int64_t minX = std::min<int64_t>(0, pos.nLeft), minY = std::min<int64_t>(0, pos.nTop);
    const int64_t maxX = std::max<int64_t>(width, int64_t{pos.nLeft} + pos.nWidth);
    const int64_t maxY = std::max<int64_t>(height, int64_t{pos.nTop} + pos.nHeight);
    Layout l;
    l.width = maxX - minX;
    l.height = maxY - minY;
    l.imageLeft = -minX;
    l.imageTop = -minY;
    l.shadowLeft = pos.nLeft - minX;
    l.shadowTop = pos.nTop - minY;
    return l;
}

std::vector<uint8_t> Composite(const Image& image, const std::vector<uint8_t>& shadow, const SHADOWPOS& pos,
                               const Layout& layout, const ShadowStyle& style,
                               const std::atomic<bool>* cancel) {
    // Polled on every 64th row, row 0 included, so a flag that is already set stops a pass before
    // it draws. Relaxed order is enough, since the flag guards no other data.
    auto stopped = [cancel](int32_t y) {
        return (y & 63) == 0 && cancel && cancel->load(std::memory_order_relaxed);
    };
    const size_t cw = static_cast<size_t>(layout.width), ch = static_cast<size_t>(layout.height);
    std::vector<uint8_t> out(cw * ch * 4, 0);

    // The shadow layer: colour at alpha mask x opacity x the colour's own
    // alpha, rounded; with an opaque colour this is mask x opacity / 100.
    uint8_t alphaOf[256];
    // Opacity 60 with alpha 255 weighs 15300, so mask 255 becomes (3901500 + 12750) / 25500 = 153.
    // The result fits a byte as long as opacity is within 0..100.
    const uint32_t weight = static_cast<uint32_t>(style.opacity) * style.alpha;
    for (uint32_t m = 0; m < 256; ++m) alphaOf[m] = static_cast<uint8_t>((m * weight + 12750u) / 25500u);
    for (int32_t y = 0; y < pos.nHeight; ++y) {
        if (stopped(y)) return {};
        const uint8_t* src = shadow.data() + static_cast<size_t>(y) * static_cast<size_t>(pos.nWidth);
        uint8_t* dst = out.data() + ((static_cast<size_t>(layout.shadowTop) + static_cast<size_t>(y)) * cw +
                                     static_cast<size_t>(layout.shadowLeft)) *
                                        4;
        for (int32_t x = 0; x < pos.nWidth; ++x, dst += 4) {
            dst[0] = style.rgb[0];
            dst[1] = style.rgb[1];
            dst[2] = style.rgb[2];
            dst[3] = alphaOf[src[x]];
        }
    }

    // The image over it. With straight colours c, alphas a (image i, shadow
    // s, all 0..255), the premultiplied sum scaled by 255^3 is
    //   P = ci * ai * 255 + cs * as * (255 - ai),
    // the alpha scaled by 255^2 is A = ai * 255 + as * (255 - ai), and the
    // straight result colour is P / A, alpha A / 255, both rounded.
    for (int32_t y = 0; y < image.height; ++y) {
        if (stopped(y)) return {};
        const uint8_t* src =
            image.rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width) * 4;
        uint8_t* dst = out.data() + ((static_cast<size_t>(layout.imageTop) + static_cast<size_t>(y)) * cw +
                                     static_cast<size_t>(layout.imageLeft)) *
                                        4;
        for (int32_t x = 0; x < image.width; ++x, src += 4, dst += 4) {
            const uint32_t ai = src[3], as = dst[3];
            // With the shadow hidden or absent there is nothing to mix, so the image's bytes are
            // copied exactly, without rounding.
            if (ai == 255 || as == 0) {
                std::copy(src, src + 4, dst);
                continue;
            }
            // The shadow is visible here, so it stays as it is. Skipping ai == 0 also keeps the
            // divisor a at 255 or more.
            if (ai == 0) continue;
            const uint32_t rest = as * (255u - ai);
            const uint32_t a = ai * 255u + rest;
            for (int c = 0; c < 3; ++c) {
                // White at ai 128 over black at as 153: rest is 19431, a is 52071, and the colour
                // is (8323200 + 26035) / 52071 = 160. The sum is at most 255 * a, so 32 bits are
                // enough.
                const uint32_t p = src[c] * ai * 255u + dst[c] * rest;
                dst[c] = static_cast<uint8_t>((p + a / 2) / a);
            }
            dst[3] = static_cast<uint8_t>((a + 127u) / 255u);
        }
    }
    return out;
}

// Because the canvas is opaque, the result is too, and a weighted average of the straight colours
// needs no division by a mixed alpha.
void BlendOverOpaque(std::vector<uint8_t>& dst, int32_t dw, int32_t dh, const std::vector<uint8_t>& src,
                     int32_t sw, int32_t sh, int32_t x0, int32_t y0) {
    // The columns of src that land on the canvas: sw 100 at x0 -10 with dw 80 gives 10 up to 90,
    // which are canvas columns 0..79.
    const int32_t xBegin = std::max(0, -x0), xEnd = std::min(sw, dw - x0);
    // Leaving here also keeps the row pointers below from being formed outside the buffers.
    if (xBegin >= xEnd) return;
    for (int32_t y = std::max(0, -y0); y < sh && y0 + y < dh; ++y) {
        const uint8_t* s =
            src.data() + (static_cast<size_t>(y) * static_cast<size_t>(sw) + static_cast<size_t>(xBegin)) * 4;
        uint8_t* d = dst.data() +
                     (static_cast<size_t>(y0 + y) * static_cast<size_t>(dw) + static_cast<size_t>(x0 + xBegin)) * 4;
        for (int32_t x = xBegin; x < xEnd; ++x, s += 4, d += 4) {
            // Opaque and clear pixels come out of the blend unchanged:
            // (v * 255 + 127) / 255 is v.
            const uint32_t a = s[3];
            if (a == 0) continue;
            if (a == 255) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
                continue;
            }
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>((s[c] * a + d[c] * (255u - a) + 127u) / 255u);
            d[3] = 255;
        }
    }
}

}  // namespace kocli
