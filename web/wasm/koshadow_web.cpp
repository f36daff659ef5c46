// The WebAssembly face of koShadow: flat functions over the module's memory
// for web/koshadow.mjs, which hands in masks and pictures as byte arrays and
// reads the answers from small integer records.
//
// Every call clears the error service first and, when it fails, leaves the
// report it made for kw_last_error. Result pixels are copied into memory of
// malloc that the caller gives back with free. A picture the page shows
// many times is held here (kw_held_*): written once, it stays with its mask
// and last shadow, and each preview only makes a shadow and the finished
// picture, into memory kept from the last.
#include <emscripten/emscripten.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "library_call/library_call.h"
#include "library_call/report.h"
#include "picture/composite.h"
#include "ko32base.h"
#include "ko32comm.h"
#ifdef KOSHADOW_WEB_TESTING
#include "ko32base_test.h"
#include "ko_platform_test.h"
#endif
#include "koshadow.h"
#include "koshadow_style.h"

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
    ko::host::OwnedBuffer buf;
    return ko::host::MaskToBuffer(mask, w, h, buf) ? buf.Release() : 0;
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

void StorePos(const SHADOWPOS& sp, int32_t* pos) {
    pos[0] = sp.nLeft;
    pos[1] = sp.nTop;
    pos[2] = sp.nWidth;
    pos[3] = sp.nHeight;
}

// A shadow of the mask buffer (see kw_shadow for the arguments), or 0 when
// the library refused or the work was cancelled.
HKOBUF MakeShadow(HKOBUF hMask, const int32_t* param, int32_t harden, int32_t softBlur, int32_t floorLimit,
                  int32_t withProgress, SHADOWPOS& sp) {
    const SHADOWPARAM p = ParamOf(param);
    const PROGRESSINFO progress{0, &Progress, 0, 0, 100};
    const PROGRESSINFO* pProgress = withProgress ? &progress : nullptr;
    HKOBUF hResult = 0;
    const int32_t ok = floorLimit > 0 ? koCreateFloorShadow(hMask, &p, &hResult, &sp, harden, softBlur,
                                                            floorLimit, pProgress)
                                      : koCreateShadow(hMask, &p, &hResult, &sp, harden, softBlur, pProgress);
    return ok ? hResult : 0;
}

// Memory for finished pictures, kept and reused while it is large enough.
struct Canvas {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;

    uint8_t* Take(size_t n) {
        if (n > size) {
            bytes.reset();  // the old one is given back before the larger one is taken
            size = 0;
            bytes.reset(new (std::nothrow) uint8_t[n]);
            if (!bytes) return nullptr;
            size = n;
        }
        return bytes.get();
    }
};

// The RGBA picture (image) laid over its shadow (sp, shadow) in colour
// rgb[3] at opacity percent, and over the opaque colour backdrop[3] when it
// is not null, into canvas. Stores the layout as kw_composite does; null
// when the canvas is too large for memory.
const uint8_t* CompositeInto(const ko::host::ImageView& image, const SHADOWPOS& sp, const uint8_t* shadow,
                             const int32_t* rgb, int32_t opacity, const int32_t* backdrop, int32_t* layout,
                             Canvas& canvas) {
    ko::host::CompositePlan plan;
    plan.image = image;
    plan.shadow = shadow;
    plan.pos = sp;
    plan.layout = ko::host::ComputeLayout(image.width, image.height, sp);
    for (int c = 0; c < 3; ++c) plan.style.rgb[c] = static_cast<uint8_t>(rgb[c]);
    plan.style.opacity = opacity;
    // Laid over an opaque colour, the rows come out flattened: the same
    // bytes as blending the straight-alpha picture over it afterwards.
    plan.flatten = backdrop != nullptr;
    for (int c = 0; c < 3 && backdrop; ++c) plan.background[c] = static_cast<uint8_t>(backdrop[c] & 255);
    const ko::host::Layout& l = plan.layout;
    if (l.width > INT32_MAX || l.height > INT32_MAX ||
        l.width * l.height > static_cast<int64_t>(SIZE_MAX / 4))
        return nullptr;
    uint8_t* out = canvas.Take(static_cast<size_t>(l.width * l.height) * 4);
    if (!out) return nullptr;
    ko::host::CompositeRgba(plan, out);
    layout[0] = static_cast<int32_t>(l.width);
    layout[1] = static_cast<int32_t>(l.height);
    layout[2] = static_cast<int32_t>(l.imageLeft);
    layout[3] = static_cast<int32_t>(l.imageTop);
    return out;
}

// A picture kept in the module's memory across previews: its RGBA pixels,
// its object mask as a buffer of the buffer service, the last shadow made
// from it, and the memory of the last finished picture.
struct Held {
    ko::host::Image picture;
    HKOBUF mask = 0;
    HKOBUF shadow = 0;
    SHADOWPOS pos{};
    Canvas canvas;

    void DropShadow() {
        if (shadow) buf32Free(shadow);
        shadow = 0;
    }
    ~Held() {
        DropShadow();
        if (mask) buf32Free(mask);
    }
};

}  // namespace

extern "C" {

// The report of the last failed call, read as every face reads it
// (library_call/report.h): (code, group, site) into out[3]. Returns 0 when
// there is none.
EMSCRIPTEN_KEEPALIVE int32_t kw_last_error(int32_t* out) {
    const ko::host::LibraryReport r = ko::host::ReadReport();
    if (!r.any) return 0;
    out[0] = r.code;
    out[1] = r.group;
    out[2] = r.site;
    return 1;
}

// The version of the library, as koGetVersion gives it.
EMSCRIPTEN_KEEPALIVE int32_t kw_version() {
    return koGetVersion();
}

// The ranges the library checks into out[10], in this order: scale min and
// max, softness min and max, slant min and max, distance min, floor limit
// min, koCreateShadow's floor limit, and the largest style blur.
EMSCRIPTEN_KEEPALIVE void kw_ranges(int32_t* out) {
    const int32_t r[] = {KO_SCALE_MIN, KO_SCALE_MAX,    KO_SOFTNESS_MIN,    KO_SOFTNESS_MAX, KO_SLANT_MIN,
                         KO_SLANT_MAX, KO_DISTANCE_MIN, KO_FLOOR_LIMIT_MIN, KO_FLOOR_LIMIT,  KS_MAX_BLUR};
    std::memcpy(out, r, sizeof r);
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
    SHADOWPOS sp{};
    const HKOBUF hResult = MakeShadow(hMask, param, harden, softBlur, floorLimit, withProgress, sp);
    buf32Free(hMask);
    if (!hResult) return 0;
    *pixels = TakePixels(hResult);
    if (!*pixels) return 0;
    StorePos(sp, pos);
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
    StorePos(sp, pos);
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
    ko::host::Image image;
    if (!image.Allocate(w, h, 4, 8)) return;
    std::memcpy(image.pixels.get(), rgba, image.RowBytes() * static_cast<size_t>(h));
    const auto m = ko::host::ExtractMask(image, static_cast<ko::host::MaskSource>(source));
    std::memcpy(mask, m.data(), m.size());
}

// The w x h RGBA picture laid over its shadow (pos[4], pixels) in colour
// rgb[3] at opacity percent, on a canvas that holds both; when backdrop is
// not null, the result is further laid over that opaque colour. Stores the
// canvas (width, height, image left, image top) in layout[4] and returns its
// RGBA pixels, which stay valid until the next call; null when the canvas
// does not fit in memory.
EMSCRIPTEN_KEEPALIVE const uint8_t* kw_composite(const uint8_t* rgba, int32_t w, int32_t h,
                                                 const int32_t* pos, const uint8_t* shadow,
                                                 const int32_t* rgb, int32_t opacity, const int32_t* backdrop,
                                                 int32_t* layout) {
    static Canvas last;
    ko::host::ImageView image;
    image.width = w;
    image.height = h;
    image.pixels = rgba;
    return CompositeInto(image, SHADOWPOS{pos[0], pos[1], pos[2], pos[3]}, shadow, rgb, opacity, backdrop,
                         layout, last);
}

// A w x h RGBA picture to be kept in the module's memory: the caller writes
// its pixels at kw_held_pixels, then makes its mask with kw_held_mask.
// Null when it does not fit in memory. Given back with kw_held_free.
EMSCRIPTEN_KEEPALIVE Held* kw_held_new(int32_t w, int32_t h) {
    auto* held = new (std::nothrow) Held;
    if (held && !held->picture.Allocate(w, h, 4, 8)) {
        delete held;
        return nullptr;
    }
    return held;
}

EMSCRIPTEN_KEEPALIVE uint8_t* kw_held_pixels(Held* held) {
    return held->picture.pixels.get();
}

// Makes the held picture's object mask (source as for kw_mask_of) and
// stores its content bounds in pos[4] as kw_bounds does.
EMSCRIPTEN_KEEPALIVE int32_t kw_held_mask(Held* held, int32_t source, int32_t* pos) {
    c32ClearDLLErrInfo();
    if (held->mask) buf32Free(held->mask);
    const std::vector<uint8_t> m =
        ko::host::ExtractMask(held->picture, static_cast<ko::host::MaskSource>(source));
    held->mask = MaskBuffer(m.data(), held->picture.width, held->picture.height);
    return held->mask && koGetRealBufWHOffset(held->mask, &pos[2], &pos[3], &pos[0], &pos[1]);
}

// A shadow of the held picture's mask, kept as its current shadow in place
// of the last one; the arguments and pos[4] as for kw_shadow. When it
// fails, the picture has no current shadow.
EMSCRIPTEN_KEEPALIVE int32_t kw_held_shadow(Held* held, const int32_t* param, int32_t harden,
                                            int32_t softBlur, int32_t floorLimit, int32_t withProgress,
                                            int32_t* pos) {
    c32ClearDLLErrInfo();
    held->DropShadow();
    held->shadow = MakeShadow(held->mask, param, harden, softBlur, floorLimit, withProgress, held->pos);
    if (!held->shadow) return 0;
    StorePos(held->pos, pos);
    return 1;
}

// The held picture laid over its current shadow, as kw_composite lays a
// picture; the pixels stay valid until the next call for this picture.
// Null when it has no shadow or the canvas does not fit in memory.
EMSCRIPTEN_KEEPALIVE const uint8_t* kw_held_composite(Held* held, const int32_t* rgb, int32_t opacity,
                                                      const int32_t* backdrop, int32_t* layout) {
    uint8_t* bits = nullptr;
    if (!held->shadow || !buf32Lock(held->shadow, BUF32_LOCK_READ, &bits)) return nullptr;
    const uint8_t* out =
        CompositeInto(held->picture, held->pos, bits, rgb, opacity, backdrop, layout, held->canvas);
    buf32Unlock(held->shadow);
    return out;
}

// Gives back the held picture and all it holds.
EMSCRIPTEN_KEEPALIVE void kw_held_free(Held* held) {
    delete held;
}

#ifdef KOSHADOW_WEB_TESTING
// The test build's hooks. The bytes of the module's heap in use: a leak
// shows as a number that keeps growing.
EMSCRIPTEN_KEEPALIVE int32_t kw_heap_used() {
    return static_cast<int32_t>(mallinfo().uordblks);
}

// Makes the nth heap block (kind 0) or buffer (kind 1) from now on fail; 0
// disarms.
EMSCRIPTEN_KEEPALIVE void kw_fail_nth_alloc(int32_t kind, int32_t n) {
    if (kind == 0)
        ko::plat::test::FailNthAlloc(n);
    else
        buf32TestFailNth(BUF32_OP_ALLOC, n);
}
#endif

}  // extern "C"
