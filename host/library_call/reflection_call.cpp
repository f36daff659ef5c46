/*
 * Lays an image over its mirrored reflection in one 8-bit RGBA picture, and can work out that
 * picture's size beforehand. WithReflection copies the image into a library buffer, has
 * koReflection make the mirror, copies that into the output and blends the image on top.
 * PlaceReflection finds the contact line itself and asks koPredictReflection for the same
 * placement, so the size formula and limit in both functions must change together.
 */
#include "library_call/reflection_call.h"

#include <algorithm>
#include <vector>

#include "ko32base.h"
#include "ko32comm.h"
#include "picture/composite.h"
#include "picture/owned_buffer.h"

namespace ko::host {

std::string WithReflection(const Image& image, const REFLECTION& look, Image& out, int32_t* imageLeft) {
    const size_t w = static_cast<size_t>(image.width);
    OwnedBuffer object;
    uint8_t* bits = nullptr;
    if (!buf32Alloc(object.Out(), 32, image.width, image.height, 0, nullptr) ||
        !buf32Lock(object.Get(), BUF32_LOCK_WRITE, &bits) || !bits)
        return "out of memory for the reflection";
    // The library's pixels are blue, green, red, alpha.
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t* row = bits + static_cast<size_t>(y) * w * 4;
        Rgba8Row(image, y, row);
        for (size_t x = 0; x < w; ++x) std::swap(row[4 * x], row[4 * x + 2]);
    }
    buf32Unlock(object.Get());
    // Earlier reports on this thread are cleared here, so that those read after a failure below
    // come from this call.
    c32ClearDLLErrInfo();
    OwnedBuffer mirror;
    SHADOWPOS pos{};
    if (!koReflection(object.Get(), &look, mirror.Out(), &pos, nullptr))
        return "the library could not make the reflection";
    // The output's column 0 is the reflection's left edge, so the image starts -nLeft columns in:
    // nLeft -10 puts it at column 10.
    const int32_t left = -pos.nLeft;
    const int64_t width = int64_t{pos.nWidth},
                  height = std::max<int64_t>(image.height, int64_t{pos.nTop} + pos.nHeight);
    // The product is taken in 64 bits, and the limit keeps the picture's four bytes per pixel
    // within INT32_MAX.
    if (width * height > INT32_MAX / 4 ||
        !out.Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height), 4, 8))
        return "out of memory for the reflection";
    out.meta = image.meta;
    out.format = image.format;
    // The reflection covers only its own rows, and the blend below reads what is already in the
    // output, so the rest must start as clear pixels.
    std::fill(out.pixels.get(), out.pixels.get() + out.RowBytes() * static_cast<size_t>(height), 0);
    uint8_t* m = nullptr;
    if (!buf32Lock(mirror.Get(), BUF32_LOCK_READ, &m) || !m) return "out of memory for the reflection";
    for (int32_t y = 0; y < pos.nHeight; ++y) {
        const uint8_t* s = m + static_cast<size_t>(y) * static_cast<size_t>(pos.nWidth) * 4;
        uint8_t* d = out.Row(pos.nTop + y);
        for (int32_t x = 0; x < pos.nWidth; ++x, s += 4, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
        }
    }
    buf32Unlock(mirror.Get());
    // The object over its reflection: below its contact line it is clear,
    // so where both are, the object's pixel is transparent or whole.
    std::vector<uint8_t> row(w * 4);
    for (int32_t y = 0; y < image.height; ++y) {
        Rgba8Row(image, y, row.data());
        uint8_t* d = out.Row(y) + static_cast<size_t>(left) * 4;
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* s = &row[4 * x];
            if (s[3] == 0) continue;
            // Source-over with straight alpha. For a = 128 over alpha 200, b = 200 * 127 / 255 =
            // 99 and total = 227; a colour of 100 over 50 gives (12800 + 4950 + 113) / 227 = 78.
            // As a is at least 1 here, total is never zero, and it cannot pass 255.
            const uint32_t a = s[3], b = d[4 * x + 3] * (255u - a) / 255u, total = a + b;
            for (int k = 0; k < 3; ++k)
                d[4 * x + k] = static_cast<uint8_t>((s[k] * a + d[4 * x + k] * b + total / 2) / total);
            d[4 * x + 3] = static_cast<uint8_t>(total);
        }
    }
    *imageLeft = left;
    return {};
}

std::string PlaceReflection(const Image& image, const REFLECTION& look, int32_t* imageLeft, int32_t* width,
                            int32_t* height) {
    // The contact line: the lowest row with any alpha, as the library finds
    // it in the pixels WithReflection hands it.
    const size_t w = static_cast<size_t>(image.width);
    std::vector<uint8_t> row(w * 4);
    int32_t contact = -1;
    for (int32_t y = image.height - 1; y >= 0 && contact < 0; --y) {
        Rgba8Row(image, y, row.data());
        for (size_t x = 0; x < w; ++x)
            if (row[4 * x + 3]) {
                contact = y;
                break;
            }
    }
    // The right and bottom edges are exclusive, hence contact + 1. An image without any alpha
    // leaves contact at -1 and gives the empty rectangle 0, 0, 0, 0.
    const RECT content{0, 0, contact < 0 ? 0 : image.width, contact + 1};
    SHADOWPOS pos{};
    if (!koPredictReflection(&look, image.width, image.height, &content, &pos))
        return "the library could not make the reflection";
    const int64_t across = int64_t{pos.nWidth},
                  down = std::max<int64_t>(image.height, int64_t{pos.nTop} + pos.nHeight);
    if (across * down > INT32_MAX / 4) return "out of memory for the reflection";
    *imageLeft = -pos.nLeft;
    *width = static_cast<int32_t>(across);
    *height = static_cast<int32_t>(down);
    return {};
}

}  // namespace ko::host
