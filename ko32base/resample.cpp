// ko32BufferResampleEx: area averaging when shrinking, a triangle filter when
// enlarging, chosen per axis. The filters never leave 0..255 in 8 bits (the
// triangle filter cannot overshoot), and pixel centres are aligned, so a
// silhouette centred in its buffer stays centred.
#include <cstring>

#include "buffer_table.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#else
#pragma GCC diagnostic ignored "-Wpragmas"
#endif
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

using namespace ko32base;

namespace {

stbir_filter FilterFor(int32_t from, int32_t to) { return to < from ? STBIR_FILTER_BOX : STBIR_FILTER_TRIANGLE; }

}  // namespace

extern "C" KO32BASE_API int32_t KO32BASE_CALL ko32BufferResampleEx(const int32_t* pNewWH, HKOBUF hSrc,
                                                                   HKOBUF* phNew, int32_t, int32_t, int32_t) {
    if (ShouldFail(BUF32_OP_RESAMPLE) || !pNewWH || !phNew) return 0;
    BufferRef src = Find(hSrc);
    if (!src) return 0;
    const int32_t w = pNewWH[0], h = pNewWH[1];
    BufferRef b = MakeBuffer(src->bitCount, w, h, src->kind);
    if (!b) return 0;
    if (w == src->width && h == src->height) {
        std::memcpy(b->pixels.get(), src->pixels.get(), src->bytes);
    } else if (!stbir_resize(src->pixels.get(), src->width, src->height, static_cast<int>(src->rowBytes),
                             b->pixels.get(), w, h, static_cast<int>(b->rowBytes), STBIR_TYPE_UINT8,
                             src->bytesPerPixel, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                             FilterFor(src->width, w), FilterFor(src->height, h), STBIR_COLORSPACE_LINEAR,
                             nullptr)) {
        return 0;
    }
    const HKOBUF handle = Insert(std::move(b));
    if (!handle) return 0;
    *phNew = handle;
    return 1;
}
