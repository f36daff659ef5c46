/*
 * Flattens a picture over a fill colour and fits it to a canvas as packed 8-bit RGB. FitBackdrop
 * first makes an opaque 24-bit copy, then chooses a scaled size, and takes the pixels either
 * straight from that copy or through the resampler. A last loop writes the canvas row by row,
 * cropping, centring or repeating them. Transparency is gone before any scaling, so the resampler
 * sees only opaque colours.
 */
#include "picture/backdrop.h"

#include <algorithm>
#include <cstring>

#include "ko32base.h"
#include "picture/composite.h"
#include "picture/owned_buffer.h"

namespace ko::host {
namespace {

// The picture as opaque RGB over fill, in a 24-bit buffer of the service.
bool OpaqueBuffer(const Image& picture, const uint8_t fill[3], OwnedBuffer& out) {
    uint8_t* bits = nullptr;
    if (!buf32Alloc(out.Out(), 24, picture.width, picture.height, 0, nullptr) ||
        !buf32Lock(out.Get(), BUF32_LOCK_WRITE, &bits) || !bits)
        return false;
    std::vector<uint8_t> rgba(size_t(picture.width) * 4);
    for (int32_t y = 0; y < picture.height; ++y) {
        Rgba8Row(picture, y, rgba.data());
        // Rows are addressed 3 * width bytes apart, without padding, and FitBackdrop reads them
        // back the same way.
        uint8_t* o = bits + size_t(y) * size_t(picture.width) * 3;
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint8_t* p = &rgba[size_t(x) * 4];
            const uint32_t a = p[3];
            // Adding 127 rounds to nearest: 200 at alpha 128 over fill 100 gives (25600 + 12700 +
            // 127) / 255 = 150.
            for (int k = 0; k < 3; ++k) o[3 * x + k] = uint8_t((p[k] * a + fill[k] * (255 - a) + 127) / 255);
        }
    }
    buf32Unlock(out.Get());
    return true;
}

// The buffer resampled to w x h, its rows copied out.
bool Scaled(HKOBUF src, int32_t w, int32_t h, std::vector<uint8_t>& rgb) {
    OwnedBuffer scaled;
    const int32_t wh[2] = {w, h};
    uint8_t* bits = nullptr;
    if (!ko32BufferResampleEx(wh, src, scaled.Out(), 0, 0, 0) ||
        !buf32Lock(scaled.Get(), BUF32_LOCK_READ, &bits) || !bits)
        return false;
    rgb.assign(bits, bits + size_t(w) * size_t(h) * 3);
    buf32Unlock(scaled.Get());
    return true;
}

}  // namespace

// Matches exact lower-case names; out keeps its value when the name is unknown.
bool ParseBackdropFit(const std::string& text, BackdropFit& out) {
    if (text == "cover")
        out = BackdropFit::kCover;
    else if (text == "contain")
        out = BackdropFit::kContain;
    else if (text == "tile")
        out = BackdropFit::kTile;
    else
        return false;
    return true;
}

std::string FitBackdrop(const Image& picture, BackdropFit fit, const uint8_t fill[3], int32_t width,
                        int32_t height, std::vector<uint8_t>& out) {
    const int64_t pw = picture.width, ph = picture.height, W = width, H = height;
    // Also keeps the divisions by pw and ph below from dividing by zero.
    if (pw <= 0 || ph <= 0 || W <= 0 || H <= 0) return "the background picture is empty";
    OwnedBuffer opaque;
    if (!OpaqueBuffer(picture, fill, opaque)) return "out of memory for the background picture";
    out.resize(size_t(W) * size_t(H) * 3);
    std::vector<uint8_t> src;
    int64_t sw = pw, sh = ph;
    if (fit == BackdropFit::kCover) {
        // The smallest scale that covers the canvas, then the middle of it.
        if (W * ph >= H * pw)
            sw = W, sh = std::max<int64_t>(H, (ph * W + pw - 1) / pw);
        else
            sh = H, sw = std::max<int64_t>(W, (pw * H + ph - 1) / ph);
    } else if (fit == BackdropFit::kContain) {
        // Rounds down so the picture stays within the canvas, but keeps one pixel: 1000 x 1 in 100
        // x 100 becomes 100 x 1, not 100 x 0.
        if (W * ph <= H * pw)
            sw = W, sh = std::max<int64_t>(1, ph * W / pw);
        else
            sh = H, sw = std::max<int64_t>(1, pw * H / ph);
    }
    // The sides are tested first, so the product cannot overflow 64 bits and the later casts to
    // int32_t hold.
    if (sw > INT32_MAX / 4 || sh > INT32_MAX / 4 || sw * sh > INT32_MAX)
        return "the background picture is too large";
    if (fit == BackdropFit::kTile || (sw == pw && sh == ph)) {
        uint8_t* bits = nullptr;
        if (!buf32Lock(opaque.Get(), BUF32_LOCK_READ, &bits) || !bits)
            return "out of memory for the background picture";
        src.assign(bits, bits + size_t(pw) * size_t(ph) * 3);
        buf32Unlock(opaque.Get());
    } else if (!Scaled(opaque.Get(), int32_t(sw), int32_t(sh), src)) {
        return "out of memory for the background picture";
    }
    const size_t srcRow = size_t(sw) * 3, outRow = size_t(W) * 3;
    for (int64_t y = 0; y < H; ++y) {
        uint8_t* o = out.data() + size_t(y) * outRow;
        if (fit == BackdropFit::kTile) {
            const uint8_t* s = src.data() + size_t(y % sh) * srcRow;
            // The last copy is cut at the canvas edge: a 300 wide tile on 800 copies 300, 300 and
            // 200 pixels.
            for (int64_t x = 0; x < W; x += sw)
                std::memcpy(o + size_t(x) * 3, s, size_t(std::min(sw, W - x)) * 3);
        } else if (fit == BackdropFit::kCover) {
            // A 400 x 300 picture covering 800 x 500 is scaled to 800 x 600, so ox is 0 and oy 50.
            // Rounding up above keeps y + oy inside the source.
            const int64_t ox = (sw - W) / 2, oy = (sh - H) / 2;
            std::memcpy(o, src.data() + size_t(y + oy) * srcRow + size_t(ox) * 3, outRow);
        } else {
            const int64_t ox = (W - sw) / 2, oy = (H - sh) / 2;
            for (int64_t x = 0; x < W; ++x) std::memcpy(o + size_t(x) * 3, fill, 3);
            if (y >= oy && y < oy + sh)
                std::memcpy(o + size_t(ox) * 3, src.data() + size_t(y - oy) * srcRow, srcRow);
        }
    }
    return {};
}

}  // namespace ko::host
