/*
 * Gives an image its size and pixel storage, and gives formats the names used in messages.
 */
#include "image/image.h"

#include <new>

namespace ko::host {

bool Image::Allocate(int32_t w, int32_t h, int ch, int bits) {
    width = w;
    height = h;
    channels = ch;
    depth = bits;
    // The old buffer goes before the new one is made, so the two are never held together. On false
    // the new size stays set but pixels is null.
    pixels.reset();
    if (w <= 0 || h <= 0) return false;
    // For example, 100 x 50 RGBA at 16 bits takes 100 * 50 * 4 * 2 = 40000 bytes.
    const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * static_cast<uint64_t>(ch) *
                           static_cast<uint64_t>(bits / 8);
    if (bytes > SIZE_MAX / 2) return false;
    pixels.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    return pixels != nullptr;
}

const char* FormatName(Format f) {
    switch (f) {
        case Format::kPng:
            return "PNG";
        case Format::kJpeg:
            return "JPEG";
        case Format::kWebp:
            return "WebP";
        case Format::kTiff:
            return "TIFF";
        case Format::kGif:
            return "GIF";
        case Format::kHeif:
            return "HEIF";
        case Format::kAvif:
            return "AVIF";
        case Format::kUnknown:
            break;
    }
    return "unknown";
}

}  // namespace ko::host
