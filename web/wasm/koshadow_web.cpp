// The WebAssembly face of koShadow: flat functions over the module's memory
// for web/koshadow.mjs, which hands in masks and pictures as byte arrays and
// reads the answers from small integer records.
//
// Every call clears the error service first and, when it fails, leaves the
// report it made for kw_last_error. Result pixels are copied into memory of
// malloc that the caller gives back with free.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "composite.h"
#include "ko32base.h"
#include "ko32comm.h"
#include "koshadow.h"

// The host's progress callback, set per call on the module object
// (Module.onProgress(code, value)); a false answer cancels.
EM_JS(int32_t, kw_progress_js, (int32_t code, int32_t value), {
    const f = Module["onProgress"];
    return f ? (f(code, value) ? 1 : 0) : 1;
});

namespace {

int32_t Progress(int32_t code, int32_t value, int32_t, intptr_t) {
    return kw_progress_js(code, value);
}

// A buffer of the buffer service holding the w x h mask; 0 when it cannot
// be had (the service has reported why).
HKOBUF MaskBuffer(const uint8_t* mask, int32_t w, int32_t h) {
    HKOBUF hBuf = 0;
    if (!buf32Alloc(&hBuf, 8, w, h, 0, nullptr)) return 0;
    uint8_t* bits = nullptr;
    if (!buf32Lock(hBuf, BUF32_LOCK_WRITE, &bits)) {
        buf32Free(hBuf);
        return 0;
    }
    std::memcpy(bits, mask, static_cast<size_t>(w) * static_cast<size_t>(h));
    buf32Unlock(hBuf);
    return hBuf;
}

// Copies the 8-bit buffer's pixels into new malloc memory and frees the
// buffer. Null when the copy cannot be had.
uint8_t* TakePixels(HKOBUF hBuf) {
    BUFINFO info{};
    uint8_t* bits = nullptr;
    uint8_t* out = nullptr;
    if (buf32GetInfo(hBuf, &info) && buf32Lock(hBuf, BUF32_LOCK_READ, &bits)) {
        const size_t n = static_cast<size_t>(info.nRowBytes) * static_cast<size_t>(info.nHeight);
        out = static_cast<uint8_t*>(std::malloc(n ? n : 1));
        if (out) std::memcpy(out, bits, n);
        buf32Unlock(hBuf);
    }
    buf32Free(hBuf);
    return out;
}

SHADOWPARAM ParamOf(const int32_t* p) {
    return SHADOWPARAM{static_cast<int32_t>(sizeof(SHADOWPARAM)), p[0], p[1], p[2], p[3], p[4]};
}

}  // namespace

extern "C" {

// The first report of the last failed call: (code, group, site) into out[3].
// Returns 0 when there is none.
EMSCRIPTEN_KEEPALIVE int32_t kw_last_error(int32_t* out) {
    int32_t r[6] = {};
    if (c32GetDLLErrCount() < 1 || !c32GetDLLErrInfo(0, r)) return 0;
    out[0] = r[1];
    out[1] = r[4];
    out[2] = r[5];
    return 1;
}

// A shadow of the w x h mask. param: type, x, y, scale, softness.
// floorLimit > 0 makes it through koCreateFloorShadow with that limit,
// otherwise through koCreateShadow. On success stores the placement in
// pos[4] (left, top, width, height) and the pixels in *pixels.
EMSCRIPTEN_KEEPALIVE int32_t kw_shadow(const uint8_t* mask, int32_t w, int32_t h, const int32_t* param,
                                       int32_t harden, int32_t softBlur, int32_t floorLimit,
                                       int32_t withProgress, int32_t* pos, uint8_t** pixels) {
    c32ClearDLLErrInfo();
    const HKOBUF hMask = MaskBuffer(mask, w, h);
    if (!hMask) return 0;
    const SHADOWPARAM p = ParamOf(param);
    const PROGRESSINFO progress{0, &Progress, 0, 0, 100};
    const PROGRESSINFO* pProgress = withProgress ? &progress : nullptr;
    HKOBUF hResult = 0;
    SHADOWPOS sp{};
    const int32_t ok = floorLimit > 0 ? koCreateFloorShadow(hMask, &p, &hResult, &sp, harden, softBlur,
                                                            floorLimit, pProgress)
                                      : koCreateShadow(hMask, &p, &hResult, &sp, harden, softBlur, pProgress);
    buf32Free(hMask);
    if (!ok) return 0;
    *pixels = TakePixels(hResult);
    if (!*pixels) return 0;
    pos[0] = sp.nLeft;
    pos[1] = sp.nTop;
    pos[2] = sp.nWidth;
    pos[3] = sp.nHeight;
    return 1;
}

// The placement koCreateFloorShadow will deliver, into pos[4].
EMSCRIPTEN_KEEPALIVE int32_t kw_predict(const uint8_t* mask, int32_t w, int32_t h, const int32_t* param,
                                        int32_t floorLimit, int32_t* pos) {
    c32ClearDLLErrInfo();
    const HKOBUF hMask = MaskBuffer(mask, w, h);
    if (!hMask) return 0;
    const SHADOWPARAM p = ParamOf(param);
    SHADOWPOS sp{};
    const int32_t ok = koGetFloorShadowResult(&p, hMask, &sp, floorLimit);
    buf32Free(hMask);
    if (!ok) return 0;
    pos[0] = sp.nLeft;
    pos[1] = sp.nTop;
    pos[2] = sp.nWidth;
    pos[3] = sp.nHeight;
    return 1;
}

// The content bounds of the mask, into pos[4] (left, top, width, height).
EMSCRIPTEN_KEEPALIVE int32_t kw_bounds(const uint8_t* mask, int32_t w, int32_t h, int32_t* pos) {
    c32ClearDLLErrInfo();
    const HKOBUF hMask = MaskBuffer(mask, w, h);
    if (!hMask) return 0;
    const int32_t ok = koGetRealBufWHOffset(hMask, &pos[2], &pos[3], &pos[0], &pos[1]);
    buf32Free(hMask);
    return ok;
}

// The object mask of a w x h RGBA picture (source 0: alpha, 1: luma, 2:
// any coloured pixel) into mask (w * h bytes).
EMSCRIPTEN_KEEPALIVE void kw_mask_of(const uint8_t* rgba, int32_t w, int32_t h, int32_t source,
                                     uint8_t* mask) {
    kocli::Image image;
    if (!image.Allocate(w, h, 4, 8)) return;
    std::memcpy(image.pixels.get(), rgba, image.RowBytes() * static_cast<size_t>(h));
    const auto m = kocli::ExtractMask(image, static_cast<kocli::MaskSource>(source));
    std::memcpy(mask, m.data(), m.size());
}

// The w x h RGBA picture laid over its shadow (pos[4], pixels) in colour
// rgb[3] at opacity percent, on a canvas that holds both; when backdrop is
// not null, the result is further laid over that opaque colour. Stores the
// canvas (width, height, image left, image top) in layout[4] and returns its
// RGBA pixels, which stay valid until the next call.
EMSCRIPTEN_KEEPALIVE const uint8_t* kw_composite(const uint8_t* rgba, int32_t w, int32_t h,
                                                 const int32_t* pos, const uint8_t* shadow,
                                                 const int32_t* rgb, int32_t opacity, const int32_t* backdrop,
                                                 int32_t* layout) {
    static std::vector<uint8_t> last;
    kocli::Image image;
    if (!image.Allocate(w, h, 4, 8)) return nullptr;
    std::memcpy(image.pixels.get(), rgba, image.RowBytes() * static_cast<size_t>(h));
    const SHADOWPOS sp{pos[0], pos[1], pos[2], pos[3]};
    const std::vector<uint8_t> mask(
        shadow, shadow + static_cast<size_t>(sp.nWidth) * static_cast<size_t>(sp.nHeight));
    const kocli::Layout l = kocli::ComputeLayout(w, h, sp);
    kocli::ShadowStyle style;
    for (int c = 0; c < 3; ++c) style.rgb[c] = static_cast<uint8_t>(rgb[c]);
    style.opacity = opacity;
    std::vector<uint8_t> out = kocli::Composite(image, mask, sp, l, style);
    const int32_t cw = static_cast<int32_t>(l.width), ch = static_cast<int32_t>(l.height);
    if (backdrop) {
        last.resize(out.size());
        const uint32_t px = static_cast<uint32_t>(backdrop[0] & 255) |
                            static_cast<uint32_t>(backdrop[1] & 255) << 8 |
                            static_cast<uint32_t>(backdrop[2] & 255) << 16 | 0xFF000000u;
        for (size_t i = 0; i < last.size(); i += 4) std::memcpy(&last[i], &px, 4);  // little-endian RGBA
        kocli::BlendOverOpaque(last, cw, ch, out, cw, ch, 0, 0);
    } else {
        last.swap(out);
    }
    layout[0] = cw;
    layout[1] = ch;
    layout[2] = static_cast<int32_t>(l.imageLeft);
    layout[3] = static_cast<int32_t>(l.imageTop);
    return last.data();
}

}  // extern "C"
