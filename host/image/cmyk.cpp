#include "image/cmyk.h"

#include <cstring>
#include <memory>
#include <new>

#if KOSHADOW_WITH_LCMS2
#include <lcms2.h>
#endif

namespace ko::host {
namespace {

#if KOSHADOW_WITH_LCMS2
struct ProfileClose {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformFree {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileClose>;
using Transform = std::unique_ptr<void, TransformFree>;

// The transform of the profile's CMYK into sRGB; null when the profile is
// not a CMYK one lcms2 can use.
Transform ProfileTransform(const std::vector<uint8_t>& icc, bool inverted) {
    if (icc.empty()) return nullptr;
    Profile cmyk(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!cmyk || cmsGetColorSpace(cmyk.get()) != cmsSigCmykData) return nullptr;
    Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return nullptr;
    return Transform(cmsCreateTransform(cmyk.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb.get(),
                                        TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
}
#else
using Transform = std::unique_ptr<void, void (*)(void*)>;
Transform ProfileTransform(const std::vector<uint8_t>&, bool) {
    return Transform(nullptr, [](void*) {});
}
#endif

}  // namespace

std::string ConvertCmyk(Image& image, bool inverted, CodecContext& ctx) {
    if (image.channels != 4 || image.depth != 8) return "not a CMYK picture";
    const Transform transform = ProfileTransform(image.meta.icc, inverted);
    const size_t w = static_cast<size_t>(image.width);
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[w * 4]);
    if (!row) return NoMemoryFor(image.width, image.height);
    // Rows shrink from 4 samples a pixel to 3 in place: row y is read from
    // a copy, and written where no later row lies.
    uint8_t* base = image.pixels.get();
    for (int32_t y = 0; y < image.height; ++y) {
        std::memcpy(row.get(), base + static_cast<size_t>(y) * w * 4, w * 4);
        uint8_t* out = base + static_cast<size_t>(y) * w * 3;
#if KOSHADOW_WITH_LCMS2
        if (transform) {
            cmsDoTransform(transform.get(), row.get(), out, static_cast<cmsUInt32Number>(w));
            continue;
        }
#endif
        // Each colour is what its ink and the black leave of the light.
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* p = row.get() + x * 4;
            const unsigned k = inverted ? p[3] : 255u - p[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned v = inverted ? p[c] : 255u - p[c];
                out[x * 3 + static_cast<size_t>(c)] = static_cast<uint8_t>((v * k + 127) / 255);
            }
        }
    }
    image.channels = 3;
    ctx.notes.push_back(transform
                            ? "a CMYK JPEG: converted to sRGB through its ICC profile"
                            : "a CMYK JPEG without a CMYK ICC profile: converted to RGB by the standard "
                              "inversion");
    image.meta.icc.clear();
    return {};
}

}  // namespace ko::host
