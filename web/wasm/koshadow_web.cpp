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

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "library_call/library_call.h"
#include "library_call/reflection_call.h"
#include "picture/backdrop.h"
#include "library_call/report.h"
#include "picture/composite.h"
#include "picture/css_color.h"
#include "picture/shadow_text.h"
#include "ko32base.h"
#include "ko32comm.h"
#include "koshadow_threads.h"
#ifdef KOSHADOW_WEB_TESTING
#include "ko32base_test.h"
#include "ko_platform_test.h"
#endif
#include "koshadow.h"
#include "koshadow_looks.h"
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
                  int32_t withProgress, int32_t softnessY, SHADOWPOS& sp) {
    const SHADOWPARAM p = ParamOf(param);
    const PROGRESSINFO progress{0, &Progress, 0, 0, 100};
    const PROGRESSINFO* pProgress = withProgress ? &progress : nullptr;
    HKOBUF hResult = 0;
    const SOFTNESSXY xy{static_cast<int32_t>(sizeof(SOFTNESSXY)), p.nSoftness, softnessY, 0};
    const int32_t ok =
        softnessY >= 0 ? koCreateShadowXY(hMask, &p, &xy, &hResult, &sp, harden, softBlur,
                                          floorLimit > 0 ? floorLimit : KO_FLOOR_LIMIT, pProgress)
        : floorLimit > 0
            ? koCreateFloorShadow(hMask, &p, &hResult, &sp, harden, softBlur, floorLimit, pProgress)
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
// What lies under a flattened picture besides its colour, as the tool's
// --background FILE, --fit, --blend and --linear give it: a picture fitted
// to the canvas (white where it does not reach), the shadow's blend, and
// blending in linear light.
struct Layers {
    const ko::host::Image* picture = nullptr;
    ko::host::BackdropFit fit = ko::host::BackdropFit::kCover;
    ko::host::ShadowBlend blend = ko::host::ShadowBlend::kNormal;
    bool linear = false;
};

// The picture of layers fitted to a w x h canvas into fitted; false when it
// cannot be had. True with nothing to fit.
bool FitLayers(const Layers& layers, int64_t w, int64_t h, std::vector<uint8_t>& fitted) {
    if (!layers.picture) return true;
    const uint8_t white[3] = {255, 255, 255};
    return ko::host::FitBackdrop(*layers.picture, layers.fit, white, static_cast<int32_t>(w),
                                 static_cast<int32_t>(h), fitted)
        .empty();
}

const uint8_t* CompositeInto(const ko::host::ImageView& image, const SHADOWPOS& sp, const uint8_t* shadow,
                             const int32_t* rgb, int32_t opacity, const int32_t* backdrop, int32_t* layout,
                             Canvas& canvas, const uint8_t* keyAlpha = nullptr, const uint8_t* key = nullptr,
                             const Layers& layers = Layers(), const uint8_t* shadowRgb = nullptr) {
    ko::host::CompositePlan plan;
    plan.image = image;
    plan.shadow = shadow;
    plan.shadowRgb = shadowRgb;  // a tinted shadow's colour, pixel by pixel
    plan.pos = sp;
    plan.layout = ko::host::ComputeLayout(image.width, image.height, sp);
    for (int c = 0; c < 3; ++c) plan.style.rgb[c] = static_cast<uint8_t>(rgb[c]);
    plan.style.opacity = opacity;
    // Laid over an opaque colour, the rows come out flattened: the same
    // bytes as blending the straight-alpha picture over it afterwards.
    plan.flatten = backdrop != nullptr;
    for (int c = 0; c < 3 && backdrop; ++c) plan.background[c] = static_cast<uint8_t>(backdrop[c] & 255);
    // A key mask is the picture's alpha, the key taken out of its edges.
    plan.keyAlpha = keyAlpha;
    for (int c = 0; c < 3 && key; ++c) plan.key[c] = key[c];
    const ko::host::Layout& l = plan.layout;
    if (l.width > INT32_MAX || l.height > INT32_MAX ||
        l.width * l.height > static_cast<int64_t>(SIZE_MAX / 4))
        return nullptr;
    std::vector<uint8_t> fitted;
    if (plan.flatten) {
        plan.blend = layers.blend;
        plan.linear = layers.linear;
        if (!FitLayers(layers, l.width, l.height, fitted)) return nullptr;
        if (layers.picture) plan.backdrop = fitted.data();
    }
    uint8_t* out = canvas.Take(static_cast<size_t>(l.width * l.height) * 4);
    if (!out) return nullptr;
    ko::host::CompositeRgba(plan, out);
    layout[0] = static_cast<int32_t>(l.width);
    layout[1] = static_cast<int32_t>(l.height);
    layout[2] = static_cast<int32_t>(l.imageLeft);
    layout[3] = static_cast<int32_t>(l.imageTop);
    return out;
}

// A stacked style's picture (RGBA, straight alpha) into canvas, laid over
// the opaque colour backdrop[3] when it is not null, as the tool lays it on
// its --background; layout as CompositeInto stores it, the canvas lying at
// pos of the picture's frame.
const uint8_t* StackedInto(const ko::host::Image& stacked, const SHADOWPOS& pos, const int32_t* backdrop,
                           int32_t* layout, Canvas& canvas, const Layers& layers) {
    const size_t n = static_cast<size_t>(stacked.width) * static_cast<size_t>(stacked.height);
    uint8_t* out = canvas.Take(n * 4);
    if (!out) return nullptr;
    if (backdrop && layers.picture) {
        // The stack's own picture laid on the fitted picture.
        std::vector<uint8_t> fitted;
        if (!FitLayers(layers, stacked.width, stacked.height, fitted)) return nullptr;
        ko::host::CompositePlan plan;
        plan.image = stacked;
        plan.layout = ko::host::Layout{stacked.width, stacked.height, 0, 0, 0, 0};
        plan.flatten = true;
        plan.backdrop = fitted.data();
        ko::host::CompositeRgba(plan, out);
        layout[0] = stacked.width;
        layout[1] = stacked.height;
        layout[2] = -pos.nLeft;
        layout[3] = -pos.nTop;
        return out;
    }
    const uint8_t* p = stacked.pixels.get();
    if (!backdrop) {
        std::memcpy(out, p, n * 4);
    } else {
        for (size_t i = 0; i < n; ++i, p += 4, out += 4) {
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>((p[c] * p[3] + (backdrop[c] & 255) * (255 - p[3]) + 127) / 255);
            out[3] = 255;
        }
        out -= n * 4;
    }
    layout[0] = stacked.width;
    layout[1] = stacked.height;
    layout[2] = -pos.nLeft;
    layout[3] = -pos.nTop;
    return out;
}

// The mask buffer to make a style from: the held one, or with harden a copy
// reduced to 0 and 255 at MASK_THRESHOLD, which the caller frees.
HKOBUF StyleSource(const std::vector<uint8_t>& mask, HKOBUF held, int32_t w, int32_t h, int32_t harden) {
    if (!harden) return held;
    std::vector<uint8_t> hard(mask.size());
    for (size_t i = 0; i < mask.size(); ++i) hard[i] = mask[i] < MASK_THRESHOLD ? 0 : 255;
    return MaskBuffer(hard.data(), w, h);
}

STYLESHADOW StyleOf(const int32_t* r) {
    STYLESHADOW s{};
    s.cbSize = sizeof s;
    s.nFlags = r[0];
    s.nX = r[1];
    s.nY = r[2];
    s.nAngle = r[3];
    s.nDistance = r[4];
    s.nBlur = r[5];
    s.nSpread = r[6];
    s.nOpacity = r[7];
    s.nColor = r[8];
    s.nReserved = r[9];  // the vertical radius with KSF_BLUR_Y
    return s;
}

// A picture kept in the module's memory across previews: its RGBA pixels,
// its object mask as a buffer of the buffer service, the last shadow made
// from it, and the memory of the last finished picture.
struct Held {
    ko::host::Image picture;
    HKOBUF mask = 0;
    std::vector<uint8_t> maskBytes;  // the same mask, for a key's alpha and hardening
    bool keyed = false;              // the mask is a key mask: the picture's alpha comes from it
    uint8_t key[3] = {255, 255, 255};
    HKOBUF shadow = 0;
    SHADOWPOS pos{};
    // A stacked or inner style's finished picture (RGBA at pos), in place
    // of a shadow.
    ko::host::Image stacked;
    // The picture with its reflection below it, laid over the shadow in
    // place of the picture, the picture at (reflectLeft, 0) of it; empty
    // without a reflection.
    ko::host::Image reflected;
    int32_t reflectLeft = 0;
    // The request the current shadow was made by, when a tint can take it,
    // and the tint made of it (RGB at pos), empty without one.
    ko::host::ShadowRequest request;
    bool tintable = false;
    std::vector<uint8_t> tint;
    Canvas canvas;

    void DropShadow() {
        if (shadow) buf32Free(shadow);
        shadow = 0;
        stacked = ko::host::Image();
        tintable = false;
        tint.clear();
    }
    ~Held() {
        DropShadow();
        if (mask) buf32Free(mask);
    }
};

// The held picture's current shadow as bytes with its placement; false
// without one or when it cannot be read.
bool ShadowBytes(const Held& held, ko::host::ShadowResult& out) {
    BUFINFO info{};
    uint8_t* bits = nullptr;
    if (!held.shadow || !buf32GetInfo(held.shadow, &info) || !buf32Lock(held.shadow, BUF32_LOCK_READ, &bits))
        return false;
    const size_t w = static_cast<size_t>(held.pos.nWidth), h = static_cast<size_t>(held.pos.nHeight);
    out.pos = held.pos;
    std::vector<uint8_t> mask(w * h);
    for (size_t y = 0; y < h; ++y)
        std::memcpy(mask.data() + y * w, bits + y * static_cast<size_t>(info.nRowBytes), w);
    buf32Unlock(held.shadow);
    out.mask = std::move(mask);
    return true;
}

// Copies a complaint into err (errSize bytes with its NUL), cut short.
void PutText(const std::string& text, char* err, int32_t errSize) {
    if (!err || errSize < 1) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(errSize) - 1);
    std::memcpy(err, text.data(), n);
    err[n] = '\0';
}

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

// A CSS colour (NUL-terminated text) as the tool and the Python module read
// it: r, g, b, a into out[4] and 1, or 0 with the complaint naming name in
// err (errSize bytes with its NUL).
EMSCRIPTEN_KEEPALIVE int32_t kw_parse_color(const char* text, const char* name, int32_t* out, char* err,
                                            int32_t errSize) {
    uint8_t rgba[4];
    const std::string why = ko::host::ParseColor(text, rgba, name);
    if (!why.empty()) {
        PutText(why, err, errSize);
        return 0;
    }
    for (int i = 0; i < 4; ++i) out[i] = rgba[i];
    return 1;
}

// A CSS shadow list (NUL-terminated text), black where it gives no colour:
// up to KS_MAX_STACK records into out, ten ints each (flags, x, y, angle,
// distance, blur, spread, opacity, colour 0xRRGGBB, reserved), and their
// count; -1 with the complaint naming name in err.
EMSCRIPTEN_KEEPALIVE int32_t kw_parse_shadows(const char* text, const char* name, int32_t* out, char* err,
                                              int32_t errSize) {
    const uint8_t black[4] = {0, 0, 0, 255};
    std::vector<STYLESHADOW> list;
    const std::string why = ko::host::ParseShadowList(text, black, KS_MAX_STACK, list, name);
    if (!why.empty()) {
        PutText(why, err, errSize);
        return -1;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const STYLESHADOW& s = list[i];
        const int32_t r[10] = {s.nFlags, s.nX,      s.nY,       s.nAngle, s.nDistance,
                               s.nBlur,  s.nSpread, s.nOpacity, s.nColor, s.nReserved};
        std::memcpy(out + i * 10, r, sizeof r);
    }
    return static_cast<int32_t>(list.size());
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
// otherwise through koCreateShadow; softnessY >= 0 softens down by that
// instead, through koCreateShadowXY (-1: the same both ways). On success stores the placement in
// pos[4] (left, top, width, height) and the pixels in *pixels.
EMSCRIPTEN_KEEPALIVE int32_t kw_shadow(const uint8_t* mask, int32_t w, int32_t h, const int32_t* param,
                                       int32_t harden, int32_t softBlur, int32_t floorLimit,
                                       int32_t withProgress, int32_t softnessY, int32_t* pos,
                                       uint8_t** pixels) {
    c32ClearDLLErrInfo();
    const HKOBUF hMask = MaskBuffer(mask, w, h);
    if (!hMask) return 0;
    SHADOWPOS sp{};
    const HKOBUF hResult =
        MakeShadow(hMask, param, harden, softBlur, floorLimit, withProgress, softnessY, sp);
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
// Source 3 is the key mask: every pixel farther than tolerance from the
// colour key[3] (0..255 each) is the object, as the tool's --mask key; with
// depth (1..90) the key darkened by up to that percent stays backdrop, as
// its --keep-depth takes it for --keep-shadow (0: none).
EMSCRIPTEN_KEEPALIVE int32_t kw_held_mask(Held* held, int32_t source, const int32_t* key, int32_t tolerance,
                                          int32_t depth, int32_t* pos) {
    c32ClearDLLErrInfo();
    if (held->mask) buf32Free(held->mask);
    held->mask = 0;
    held->DropShadow();
    uint8_t k[3] = {255, 255, 255};
    for (int c = 0; c < 3 && key; ++c) k[c] = static_cast<uint8_t>(key[c] & 255);
    held->keyed = source == static_cast<int32_t>(ko::host::MaskSource::kKey);
    std::copy(k, k + 3, held->key);
    held->maskBytes = ko::host::ExtractMask(held->picture, static_cast<ko::host::MaskSource>(source), k,
                                            tolerance, std::clamp(depth, 0, 90));
    held->mask = MaskBuffer(held->maskBytes.data(), held->picture.width, held->picture.height);
    return held->mask && koGetRealBufWHOffset(held->mask, &pos[2], &pos[3], &pos[0], &pos[1]);
}

// The held picture's mask bytes (width x height), valid until its next
// kw_held_mask.
EMSCRIPTEN_KEEPALIVE const uint8_t* kw_held_mask_bytes(Held* held) {
    return held->maskBytes.data();
}

// One round-blur shadow of the held mask (style: flags, x, y, angle,
// distance, blur, spread, opacity, colour, as STYLESHADOW holds them), kept
// as its current shadow; pos[4] as for kw_shadow.
EMSCRIPTEN_KEEPALIVE int32_t kw_held_style(Held* held, const int32_t* style, int32_t harden,
                                           int32_t withProgress, int32_t* pos) {
    c32ClearDLLErrInfo();
    held->DropShadow();
    const HKOBUF src =
        StyleSource(held->maskBytes, held->mask, held->picture.width, held->picture.height, harden);
    if (!src) return 0;
    const STYLESHADOW s = StyleOf(style);
    const PROGRESSINFO progress{0, &Progress, 0, 0, 100};
    const int32_t ok = koStyleShadow(src, &s, &held->shadow, &held->pos, withProgress ? &progress : nullptr);
    if (src != held->mask) buf32Free(src);
    if (!ok) return 0;
    held->request = ko::host::ShadowRequest();
    held->request.style = ko::host::StyleRequest();
    held->request.style->shadows = {s};
    held->tintable = !harden;
    StorePos(held->pos, pos);
    return 1;
}

// The contact-hardening floor shadow of the held mask: floor (type, x, y,
// scale, softness) and contact (near blur, far blur, near opacity, far
// opacity, falloff, flags) as SHADOWPARAM and CONTACTSTYLE hold them.
EMSCRIPTEN_KEEPALIVE int32_t kw_held_contact(Held* held, const int32_t* floor, const int32_t* contact,
                                             int32_t floorLimit, int32_t harden, int32_t withProgress,
                                             int32_t* pos) {
    c32ClearDLLErrInfo();
    held->DropShadow();
    const HKOBUF src =
        StyleSource(held->maskBytes, held->mask, held->picture.width, held->picture.height, harden);
    if (!src) return 0;
    SHADOWPARAM geometry = ParamOf(floor);
    geometry.nSoftness = 0;
    const CONTACTSTYLE c{static_cast<int32_t>(sizeof(CONTACTSTYLE)),
                         contact[0],
                         contact[1],
                         contact[2],
                         contact[3],
                         contact[4],
                         contact[5]};
    const PROGRESSINFO progress{0, &Progress, 0, 0, 100};
    const int32_t ok = koStyleContactShadow(src, &geometry, &c, floorLimit, &held->shadow, &held->pos,
                                            withProgress ? &progress : nullptr);
    if (src != held->mask) buf32Free(src);
    if (!ok) return 0;
    StorePos(held->pos, pos);
    return 1;
}

// The flat-design long shadow of the held mask: cast from the light's
// angle for length pixels, its opacity falling from 100 to endOpacity
// percent, box-blurred along its lines by lineBlur steps either side, then
// softened by the round blur of radius blur (none at 0), as the tool's
// --long-shadow with --blur; kept as the current shadow.
EMSCRIPTEN_KEEPALIVE int32_t kw_held_long(Held* held, int32_t angle, int32_t length, int32_t endOpacity,
                                          int32_t lineBlur, int32_t blur, int32_t harden,
                                          int32_t withProgress, int32_t* pos) {
    c32ClearDLLErrInfo();
    held->DropShadow();
    const HKOBUF src =
        StyleSource(held->maskBytes, held->mask, held->picture.width, held->picture.height, harden);
    if (!src) return 0;
    const LONGSHADOWBLUR look{static_cast<int32_t>(sizeof(LONGSHADOWBLUR)),
                              {static_cast<int32_t>(sizeof(LONGSHADOW)), angle, length, 100, endOpacity, 0},
                              lineBlur};
    const PROGRESSINFO progress{0, &Progress, 0, 0, 100};
    const PROGRESSINFO* p = withProgress ? &progress : nullptr;
    HKOBUF cast = 0;
    SHADOWPOS at{};
    int32_t ok = koLongShadowBlurred(src, &look, blur ? &cast : &held->shadow, &at, p);
    held->pos = at;
    if (ok && blur) {
        STYLESHADOW soft{};
        soft.cbSize = sizeof soft;
        soft.nBlur = blur;
        soft.nOpacity = 100;
        SHADOWPOS blurred{};
        ok = koStyleShadow(cast, &soft, &held->shadow, &blurred, p);
        held->pos =
            SHADOWPOS{at.nLeft + blurred.nLeft, at.nTop + blurred.nTop, blurred.nWidth, blurred.nHeight};
    }
    if (cast) buf32Free(cast);
    if (src != held->mask) buf32Free(src);
    if (!ok) {
        held->DropShadow();
        return 0;
    }
    StorePos(held->pos, pos);
    return 1;
}

// The shadow that count (1..8) lights (4 ints each: azimuth, elevation,
// size, strength, as LIGHT holds them) cast on the floor, seen from tilt
// degrees above it, with farOpacity percent left at the tips; flags
// KSF_DITHER or 0. Kept as the current shadow, as the tool's --light.
EMSCRIPTEN_KEEPALIVE int32_t kw_held_lights(Held* held, const int32_t* lights, int32_t count, int32_t tilt,
                                            int32_t farOpacity, int32_t flags, int32_t harden,
                                            int32_t withProgress, int32_t* pos) {
    c32ClearDLLErrInfo();
    held->DropShadow();
    LIGHTSHADOW record{};
    record.cbSize = sizeof record;
    record.nTilt = tilt;
    record.nFarOpacity = farOpacity;
    record.nFlags = flags;
    record.nCount = count;  // out of bounds: refused by the library with its report
    for (int32_t i = 0; i < count && i < KL_MAX_LIGHTS; ++i)
        record.aLights[i] = LIGHT{lights[4 * i], lights[4 * i + 1], lights[4 * i + 2], lights[4 * i + 3]};
    const HKOBUF src =
        StyleSource(held->maskBytes, held->mask, held->picture.width, held->picture.height, harden);
    if (!src) return 0;
    const PROGRESSINFO progress{0, &Progress, 0, 0, 100};
    const int32_t ok =
        koLightShadow(src, &record, &held->shadow, &held->pos, withProgress ? &progress : nullptr);
    if (src != held->mask) buf32Free(src);
    if (!ok) {
        held->DropShadow();
        return 0;
    }
    StorePos(held->pos, pos);
    return 1;
}

// The largest values of the style records, from the library's headers:
// blur, spread, offset, stack count, long shadow length and its blur along
// it, into out[6].
EMSCRIPTEN_KEEPALIVE void kw_limits(int32_t* out) {
    out[0] = KS_MAX_BLUR;
    out[1] = KS_MAX_SPREAD;
    out[2] = KS_MAX_OFFSET;
    out[3] = KS_MAX_STACK;
    out[4] = KL_MAX_LENGTH;
    out[5] = KL_MAX_BLUR;
}

// count (1..16) shadows (10 ints each, as for kw_held_style) painted with
// the held picture on one canvas, the first on top; the picture is kept in
// place of a shadow, and kw_held_composite gives it (its colour and
// opacity arguments unused). pos[4]: where the canvas lies in the picture's
// frame.
EMSCRIPTEN_KEEPALIVE int32_t kw_held_stack(Held* held, const int32_t* styles, int32_t count, int32_t flags,
                                           int32_t harden, int32_t withProgress, int32_t* pos) {
    c32ClearDLLErrInfo();
    held->DropShadow();
    if (count < 0 || count > KS_MAX_STACK) count = 0;  // refused by the library with its report
    std::vector<STYLESHADOW> list;
    for (int32_t i = 0; i < count; ++i) list.push_back(StyleOf(styles + 10 * i));
    const int32_t w = held->picture.width, h = held->picture.height;
    const HKOBUF src = StyleSource(held->maskBytes, held->mask, w, h, harden);
    if (!src) return 0;
    HKOBUF object = 0, result = 0;
    uint8_t* bits = nullptr;
    int32_t ok = buf32Alloc(&object, 24, w, h, 0, nullptr) && buf32Lock(object, BUF32_LOCK_WRITE, &bits);
    if (ok) {
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        const uint8_t* p = held->picture.pixels.get();
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) bits[i * 3 + size_t(c)] = p[i * 4 + size_t(2 - c)];
        buf32Unlock(object);
        SHADOWPOS sp{};
        const PROGRESSINFO progress{0, &Progress, 0, 0, 100};
        ok = koStyleStack(src, object, count ? list.data() : nullptr, count, flags, &result, &sp,
                          withProgress ? &progress : nullptr);
        if (ok && buf32Lock(result, BUF32_LOCK_READ, &bits)) {
            ok = held->stacked.Allocate(sp.nWidth, sp.nHeight, 4, 8);
            const size_t m = static_cast<size_t>(sp.nWidth) * static_cast<size_t>(sp.nHeight);
            uint8_t* out = held->stacked.pixels.get();
            for (size_t i = 0; ok && i < m; ++i) {
                out[i * 4] = bits[i * 4 + 2];
                out[i * 4 + 1] = bits[i * 4 + 1];
                out[i * 4 + 2] = bits[i * 4];
                out[i * 4 + 3] = bits[i * 4 + 3];
            }
            buf32Unlock(result);
            held->pos = sp;
        } else {
            ok = 0;
        }
    }
    if (object) buf32Free(object);
    if (result) buf32Free(result);
    if (src != held->mask) buf32Free(src);
    if (!ok) {
        held->DropShadow();
        return 0;
    }
    StorePos(held->pos, pos);
    return 1;
}

// A shadow of the held picture's mask, kept as its current shadow in place
// of the last one; the arguments and pos[4] as for kw_shadow. When it
// fails, the picture has no current shadow.
EMSCRIPTEN_KEEPALIVE int32_t kw_held_shadow(Held* held, const int32_t* param, int32_t harden,
                                            int32_t softBlur, int32_t floorLimit, int32_t withProgress,
                                            int32_t softnessY, int32_t* pos) {
    c32ClearDLLErrInfo();
    held->DropShadow();
    held->shadow =
        MakeShadow(held->mask, param, harden, softBlur, floorLimit, withProgress, softnessY, held->pos);
    if (!held->shadow) return 0;
    held->request = ko::host::ShadowRequest();
    held->request.param = ParamOf(param);
    held->request.harden = harden;
    held->request.softBlur = softBlur;
    if (floorLimit > 0) held->request.floorLimit = floorLimit;
    if (softnessY >= 0) held->request.softnessY = softnessY;
    held->tintable = true;  // the host's check refuses floor types and hardening
    StorePos(held->pos, pos);
    return 1;
}

// A copy of the held picture's current shadow mask (pos.nWidth x
// pos.nHeight bytes, as the tool's --shadow-only writes it), in malloc
// memory the caller frees; null without one (a stack has none) or when out
// of memory.
EMSCRIPTEN_KEEPALIVE uint8_t* kw_held_shadow_mask(Held* held) {
    ko::host::ShadowResult shadow;
    if (!ShadowBytes(*held, shadow)) return nullptr;
    auto* out = static_cast<uint8_t*>(std::malloc(shadow.mask.size() ? shadow.mask.size() : 1));
    if (out) std::memcpy(out, shadow.mask.data(), shadow.mask.size());
    return out;
}

// Tints the current shadow, as the tool's --tint: where the object is
// partly transparent the shadow takes its colour, elsewhere rgb[3]; kept
// until the next shadow. Only for one offset shadow of kw_held_style or
// kw_held_shadow without hardening or a spread; 0 otherwise, or when out
// of memory.
EMSCRIPTEN_KEEPALIVE int32_t kw_held_tint(Held* held, const int32_t* rgb) {
    c32ClearDLLErrInfo();
    held->tint.clear();
    ko::host::ShadowResult shadow;
    if (!held->tintable || !ShadowBytes(*held, shadow)) return 0;
    uint8_t colour[3];
    for (int c = 0; c < 3; ++c) colour[c] = static_cast<uint8_t>(rgb[c] & 255);
    if (!ko::host::TintShadow(held->picture, held->maskBytes, held->request, colour, shadow, held->tint)
             .empty()) {
        held->tint.clear();
        return 0;
    }
    return 1;
}

// Adds the shadow the object cast on the backdrop of its photograph to the
// current shadow, as the tool's --keep-shadow: the key mask's picture
// darkened by more than threshold levels within reach pixels of the object
// (0: half the picture's larger side), beside the made shadow at
// madeOpacity percent; the result is to be laid at full opacity. Only with
// a key mask and one made shadow; pos[4] gets the new placement.
EMSCRIPTEN_KEEPALIVE int32_t kw_held_keep(Held* held, int32_t threshold, int32_t reach, int32_t madeOpacity,
                                          int32_t* pos) {
    c32ClearDLLErrInfo();
    ko::host::ShadowResult shadow;
    if (!held->keyed || held->stacked.pixels || !ShadowBytes(*held, shadow)) return 0;
    const int32_t w = held->picture.width, h = held->picture.height;
    reach = ko::host::KeptShadowReach(reach, w, h);
    if (!ko::host::KeepPhotographedShadow(held->picture, held->maskBytes, held->key, threshold, reach,
                                          madeOpacity, shadow)
             .empty())
        return 0;
    const HKOBUF kept = MaskBuffer(shadow.mask.data(), shadow.pos.nWidth, shadow.pos.nHeight);
    if (!kept) return 0;
    held->DropShadow();
    held->shadow = kept;
    held->pos = shadow.pos;
    StorePos(held->pos, pos);
    return 1;
}

// The held picture laid over its current shadow, as kw_composite lays a
// picture; the pixels stay valid until the next call for this picture.
// Null when it has no shadow or the canvas does not fit in memory.
// layers[4]: the backdrop picture (a kw_picture_new handle, or 0), its fit
// (0 cover, 1 contain, 2 tile), the blend (0 normal, 1 multiply) and
// linear light (0 or 1); they apply when backdrop is given.
EMSCRIPTEN_KEEPALIVE const uint8_t* kw_held_composite(Held* held, const int32_t* rgb, int32_t opacity,
                                                      const int32_t* backdrop, int32_t* layout,
                                                      const int32_t* layers) {
    Layers under;
    if (layers) {
        under.picture = reinterpret_cast<const ko::host::Image*>(static_cast<intptr_t>(layers[0]));
        under.fit = static_cast<ko::host::BackdropFit>(std::clamp(layers[1], 0, 2));
        under.blend = layers[2] == 1 ? ko::host::ShadowBlend::kMultiply : ko::host::ShadowBlend::kNormal;
        under.linear = layers[3] != 0;
    }
    if (held->stacked.pixels)
        return StackedInto(held->stacked, held->pos, backdrop, layout, held->canvas, under);
    uint8_t* bits = nullptr;
    if (!held->shadow || !buf32Lock(held->shadow, BUF32_LOCK_READ, &bits)) return nullptr;
    // With a reflection the shadow moves with the picture inside the
    // reflected one, as the tool lays them (a key mask takes none).
    const bool reflected = held->reflected.pixels && !held->keyed;
    SHADOWPOS sp = held->pos;
    if (reflected) sp.nLeft += held->reflectLeft;
    const uint8_t* out =
        CompositeInto(reflected ? held->reflected : held->picture, sp, bits, rgb, opacity, backdrop, layout,
                      held->canvas, held->keyed ? held->maskBytes.data() : nullptr, held->key, under,
                      held->tint.empty() ? nullptr : held->tint.data());
    buf32Unlock(held->shadow);
    return out;
}

// The picture's reflection on a glossy floor below it (opacity percent at
// the contact line, fading over length rows, blurring to blur), laid over
// the shadow in place of the picture from now on, as the tool's
// --reflection; length 0 takes it away. Not with a key mask.
EMSCRIPTEN_KEEPALIVE int32_t kw_held_reflect(Held* held, int32_t opacity, int32_t length, int32_t blur) {
    c32ClearDLLErrInfo();
    held->reflected = ko::host::Image();
    held->reflectLeft = 0;
    if (length == 0) return 1;
    if (held->keyed) return 0;
    const REFLECTION look{static_cast<int32_t>(sizeof(REFLECTION)), opacity, length, blur, 0};
    if (!ko::host::WithReflection(held->picture, look, held->reflected, &held->reflectLeft).empty()) {
        held->reflected = ko::host::Image();
        return 0;
    }
    return 1;
}

// A w x h RGBA picture to lay under finished pictures (kw_held_composite's
// layers): the caller writes its pixels at kw_picture_pixels. Null when it
// does not fit in memory; given back with kw_picture_free.
EMSCRIPTEN_KEEPALIVE ko::host::Image* kw_picture_new(int32_t w, int32_t h) {
    auto* picture = new (std::nothrow) ko::host::Image;
    if (picture && !picture->Allocate(w, h, 4, 8)) {
        delete picture;
        return nullptr;
    }
    return picture;
}

EMSCRIPTEN_KEEPALIVE uint8_t* kw_picture_pixels(ko::host::Image* picture) {
    return picture->pixels.get();
}

EMSCRIPTEN_KEEPALIVE void kw_picture_free(ko::host::Image* picture) {
    delete picture;
}

// Gives back the held picture and all it holds, and the scratch the
// library keeps for its next call: a page that frees its picture is done
// with the work until it holds another.
EMSCRIPTEN_KEEPALIVE void kw_held_free(Held* held) {
    delete held;
    koReleaseThreadCache();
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
