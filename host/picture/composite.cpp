#include "picture/composite.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "picture/srgb.h"

namespace ko::host {
namespace {

// The straight-alpha RGBA pixel s laid over the opaque colour under, into
// out (3 bytes; out may be under). Opaque and clear pixels come out of the
// blend unchanged: (v * 255 + 127) / 255 is v.
inline void BlendOver(const uint8_t* s, const uint8_t* under, uint8_t* out) {
    const uint32_t a = s[3];
    if (a == 255) {
        out[0] = s[0];
        out[1] = s[1];
        out[2] = s[2];
    } else if (a != 0) {
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<uint8_t>((s[c] * a + under[c] * (255u - a) + 127u) / 255u);
    } else if (out != under) {
        out[0] = under[0];
        out[1] = under[1];
        out[2] = under[2];
    }
}

}  // namespace

void Rgba8Row(const Image& image, int32_t y, uint8_t* out) {
    const size_t w = static_cast<size_t>(image.width);
    const int ch = image.channels;
    const uint8_t* row8 = image.Row(y);
    const auto* row16 = reinterpret_cast<const uint16_t*>(row8);
    auto sample = [&](size_t i) -> uint8_t {
        return image.depth == 8 ? row8[i] : static_cast<uint8_t>((row16[i] * 255u + 32767u) / 65535u);
    };
    if (image.depth == 8 && ch == 4) {
        std::copy(row8, row8 + 4 * w, out);
        return;
    }
    for (size_t x = 0; x < w; ++x, out += 4) {
        const size_t i = x * static_cast<size_t>(ch);
        if (ch <= 2) {
            out[0] = out[1] = out[2] = sample(i);
            out[3] = ch == 2 ? sample(i + 1) : 255;
        } else {
            out[0] = sample(i);
            out[1] = sample(i + 1);
            out[2] = sample(i + 2);
            out[3] = ch == 4 ? sample(i + 3) : 255;
        }
    }
}

namespace {

// The colour of one pixel as 8-bit RGB.
void Rgb8At(const Image& image, int32_t x, int32_t y, int rgb[3]) {
    const size_t i = static_cast<size_t>(x) * static_cast<size_t>(image.channels);
    auto sample = [&](size_t k) -> int {
        if (image.depth == 8) return image.Row(y)[k];
        return (reinterpret_cast<const uint16_t*>(image.Row(y))[k] * 255 + 32767) / 65535;
    };
    rgb[0] = sample(i);
    rgb[1] = image.channels <= 2 ? rgb[0] : sample(i + 1);
    rgb[2] = image.channels <= 2 ? rgb[0] : sample(i + 2);
}

// Marks the pixels within reach (a square) of a pixel where the mask is 0,
// with one pass along rows and one along columns.
std::vector<uint8_t> NearBackground(const std::vector<uint8_t>& mask, int32_t w, int32_t h, int reach) {
    std::vector<uint8_t> rows(mask.size()), near(mask.size());
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* m = mask.data() + static_cast<size_t>(y) * w;
        uint8_t* o = rows.data() + static_cast<size_t>(y) * w;
        int32_t last = INT32_MIN / 2;  // the last background pixel to the left
        for (int32_t x = 0; x < w + reach; ++x) {
            if (x < w && m[x] == 0) last = x;
            const int32_t at = x - reach;  // background within reach on the right is known now
            if (at >= 0) o[at] = o[at] | static_cast<uint8_t>(x - last <= 2 * reach ? 1 : 0);
        }
    }
    for (int32_t x = 0; x < w; ++x) {
        int32_t last = INT32_MIN / 2;
        for (int32_t y = 0; y < h + reach; ++y) {
            if (y < h && rows[static_cast<size_t>(y) * w + x]) last = y;
            const int32_t at = y - reach;
            if (at >= 0) near[static_cast<size_t>(at) * w + x] = y - last <= 2 * reach ? 1 : 0;
        }
    }
    return near;
}

// An edge pixel is a mix of the object and the key: c = key + a (o - key).
// Near the background, a is measured against the most object-like pixel
// close by (the one farthest from the key), taken as the object colour o,
// by projecting c - key onto o - key. This measures a in the object's own
// terms, so that the key can later be taken out of the edge without
// leaving a rim of it.
void RefineKeyEdges(const Image& image, const uint8_t key[3], std::vector<uint8_t>& mask) {
    constexpr int kReach = 3;
    const int32_t w = image.width, h = image.height;
    const std::vector<uint8_t> near = NearBackground(mask, w, h, kReach);
    std::vector<uint8_t> refined(mask);
    auto distance = [&](const int c[3]) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(c[k] - int{key[k]}));
        return d;
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (mask[i] == 0 || !near[i]) continue;
            int c[3], o[3];
            Rgb8At(image, x, y, c);
            int best = distance(c);
            bool found = false;
            for (int32_t ny = std::max(0, y - kReach); ny <= std::min(h - 1, y + kReach); ++ny)
                for (int32_t nx = std::max(0, x - kReach); nx <= std::min(w - 1, x + kReach); ++nx) {
                    int n[3];
                    Rgb8At(image, nx, ny, n);
                    const int d = distance(n);
                    if (d > best) {
                        best = d;
                        std::copy(n, n + 3, o);
                        found = true;
                    }
                }
            if (!found) continue;  // the pixel is itself the most object-like
            int64_t dot = 0, len = 0;
            for (int k = 0; k < 3; ++k) {
                dot += int64_t{c[k] - key[k]} * (o[k] - key[k]);
                len += int64_t{o[k] - key[k]} * (o[k] - key[k]);
            }
            refined[i] = static_cast<uint8_t>(std::clamp<int64_t>((dot * 255 + len / 2) / len, 0, mask[i]));
        }
    mask.swap(refined);
}

bool IsGreyColour(const uint8_t rgb[3]) {
    return rgb[0] == rgb[1] && rgb[1] == rgb[2];
}

// The tables and colours of one plan at the picture's depth.
template <typename T>
struct RowMaker {
    using W = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
    static constexpr W kMax = sizeof(T) == 1 ? 255 : 65535;
    static constexpr W kScale = sizeof(T) == 1 ? 1 : 257;  // 8-bit value to this depth

    CompositePlan plan;
    // Image row y: where the image holds it, or fetched into the caller's
    // buffer, taken here for the row (a thread_local buffer would register
    // a destructor with an allocation on first use, which glibc cannot fail
    // softly; one row's allocation is small beside the row's work).
    template <typename U>
    const U* ImageRow(int32_t y, std::unique_ptr<uint8_t[]>& fetched) const {
        if (!plan.imageRows) return reinterpret_cast<const U*>(plan.image.Row(y));
        fetched.reset(new uint8_t[plan.image.RowBytes()]);
        plan.imageRows(y, fetched.get());
        return reinterpret_cast<const U*>(fetched.get());
    }
    int outColours = 3;
    bool outAlpha = true;
    int outStep = 4;  // samples a pixel
    T alphaOf[256];
    W shadowColour[3], background[3], key[3];
    // The finished pixel for each shadow mask value where the image is not
    // or is clear: the shadow alone.
    T shadowPixel[256][4];

    explicit RowMaker(const CompositePlan& p) : plan(p) {
        const int ch = OutputChannels(p);
        outColours = ch <= 2 ? 1 : 3;
        outAlpha = !p.flatten;
        outStep = ch;
        // The shadow's alpha: mask x opacity x the colour's own alpha,
        // rounded; with an opaque colour this is mask x opacity / 100.
        const uint32_t weight = static_cast<uint32_t>(p.style.opacity) * p.style.alpha;
        for (uint32_t m = 0; m < 256; ++m)
            alphaOf[m] = static_cast<T>((m * kScale * weight + 12750u) / 25500u);
        for (int c = 0; c < 3; ++c) {
            shadowColour[c] = p.style.rgb[c] * kScale;
            background[c] = p.background[c] * kScale;
            key[c] = p.key[c] * kScale;
        }
        for (int m = 0; m < 256; ++m) Finish(shadowColour, alphaOf[m], shadowPixel[m]);
    }

    // Writes the pixel of straight colour c and alpha a.
    void Finish(const W c[3], W a, T* out) const {
        if (outAlpha) {
            // A pixel nobody can see is written as zeros: the colour
            // hidden under alpha 0 would only cost bytes.
            for (int k = 0; k < outColours; ++k) out[k] = a == 0 ? T{0} : static_cast<T>(c[k]);
            out[outColours] = static_cast<T>(a);
        } else if (a == kMax) {  // (c M + M / 2) / M is c
            for (int k = 0; k < outColours; ++k) out[k] = static_cast<T>(c[k]);
        } else {
            for (int k = 0; k < outColours; ++k)
                out[k] = static_cast<T>((c[k] * a + background[k] * (kMax - a) + kMax / 2) / kMax);
        }
    }

    // The straight colour and alpha of image pixel ix of row src, the key
    // colour taken out of its edge where the alpha comes from a key mask.
    void ImagePixel(const T* src, int64_t ix, const uint8_t* keyRow, W ci[3], W& ai) const {
        const ImageView& im = plan.image;
        const int ich = im.channels;
        const bool igrey = ich <= 2, ialpha = im.HasAlpha();
        const T* s = src + static_cast<size_t>(ix) * static_cast<size_t>(ich);
        ci[0] = s[0];
        ci[1] = igrey ? s[0] : s[1];
        ci[2] = igrey ? s[0] : s[2];
        ai = ialpha ? W{s[ich - 1]} : kMax;
        if (keyRow) {
            ai = std::min<W>(ai, keyRow[ix] * kScale);
            if (ai > 0 && ai < kMax)
                for (int k = 0; k < 3; ++k) {
                    // The pixel is ai of the object over the key colour:
                    // take the key back out.
                    const int64_t d = (static_cast<int64_t>(ci[k]) - static_cast<int64_t>(key[k])) *
                                      static_cast<int64_t>(kMax) / static_cast<int64_t>(ai);
                    ci[k] = static_cast<W>(
                        std::clamp<int64_t>(static_cast<int64_t>(key[k]) + d, 0, static_cast<int64_t>(kMax)));
                }
        }
    }

    // A row of a flattened picture laid in layers: what lies under (the
    // backdrop picture or the background colour), the shadow over it or
    // multiplying it, and the image over both, in the picture's own codes or
    // in linear light.
    void LayeredRow(int32_t y, T* out) const {
        const ImageView& im = plan.image;
        const Layout& l = plan.layout;
        const int64_t sy = y - l.shadowTop, iy = y - l.imageTop, nw = plan.pos.nWidth;
        const uint8_t* mask = sy >= 0 && sy < plan.pos.nHeight
                                  ? plan.shadow + static_cast<size_t>(sy) * static_cast<size_t>(nw)
                                  : nullptr;
        const bool imageRow = iy >= 0 && iy < im.height;
        std::unique_ptr<uint8_t[]> fetched;
        const T* src = imageRow ? ImageRow<T>(static_cast<int32_t>(iy), fetched) : nullptr;
        const uint8_t* keyRow = imageRow && plan.keyAlpha
                                    ? plan.keyAlpha + static_cast<size_t>(iy) * static_cast<size_t>(im.width)
                                    : nullptr;
        const uint8_t* under = plan.backdrop
                                   ? plan.backdrop + static_cast<size_t>(y) * static_cast<size_t>(l.width) * 3
                                   : nullptr;
        const SrgbTables* curve = plan.linear ? &Srgb() : nullptr;
        // The common scale D of colours and alphas: the picture's own, or
        // 16-bit linear light.
        const uint64_t D = curve ? 65535 : kMax, up = curve ? 65535 / kMax : 1;
        auto in = [&](W v) -> uint64_t { return curve ? curve->linear[v * (65535 / kMax)] : v; };
        const uint8_t* rgb = mask && plan.shadowRgb
                                 ? plan.shadowRgb + static_cast<size_t>(sy) * static_cast<size_t>(nw) * 3
                                 : nullptr;
        uint64_t style[3], cs[3];
        for (int k = 0; k < 3; ++k) style[k] = cs[k] = in(shadowColour[k]);
        for (int64_t x = 0; x < l.width; ++x, out += outStep) {
            const uint64_t mx = static_cast<uint64_t>(x - l.shadowLeft);
            if (rgb)
                for (int k = 0; k < 3; ++k)
                    cs[k] = mx < static_cast<uint64_t>(nw) ? in(W{rgb[3 * mx + k]} * kScale) : style[k];
            const uint64_t as = uint64_t{alphaOf[mask && mx < static_cast<uint64_t>(nw) ? mask[mx] : 0]} * up;
            W ci[3] = {0, 0, 0}, ai = 0;
            const uint64_t ix = static_cast<uint64_t>(x - l.imageLeft);
            if (src && ix < static_cast<uint64_t>(im.width))
                ImagePixel(src, static_cast<int64_t>(ix), keyRow, ci, ai);
            const uint64_t a = uint64_t{ai} * up;
            for (int k = 0; k < outColours; ++k) {
                const uint64_t b = in(under ? W{under[3 * x + k]} * kScale : background[k]);
                const uint64_t s = plan.blend == ShadowBlend::kMultiply
                                       ? (b * (D * D - as * (D - cs[k])) + D * D / 2) / (D * D)
                                       : (cs[k] * as + b * (D - as) + D / 2) / D;
                const uint64_t r = (in(ci[k]) * a + s * (D - a) + D / 2) / D;
                out[k] = static_cast<T>(!curve           ? r
                                        : sizeof(T) == 2 ? curve->encoded[r]
                                                         : (curve->encoded[r] * 255u + 32767u) / 65535u);
            }
        }
    }

    // The shadow's colour at column sx of its row: its own where it is
    // tinted (rgb, the row of the tint), else the style's.
    const W* ColourAt(const uint8_t* rgb, uint64_t sx, uint64_t n, W own[3]) const {
        if (!rgb || sx >= n) return shadowColour;
        for (int k = 0; k < 3; ++k) own[k] = rgb[3 * sx + k] * kScale;
        return own;
    }

    // Columns [x0, x1) of a row without the image: the shadow alone, mask
    // its row (or null) starting at column s0, n wide, rgb its tint's row
    // (or null).
    T* ShadowSpan(int64_t x0, int64_t x1, const uint8_t* mask, const uint8_t* rgb, int64_t s0, int64_t n,
                  T* out) const {
        for (int64_t x = x0; x < x1; ++x, out += outStep) {
            const uint64_t sx = static_cast<uint64_t>(x - s0);
            const uint8_t m = mask && sx < static_cast<uint64_t>(n) ? mask[sx] : 0;
            if (rgb && m) {
                W own[3];
                Finish(ColourAt(rgb, sx, static_cast<uint64_t>(n), own), alphaOf[m], out);
                continue;
            }
            const T* px = shadowPixel[m];
            for (int k = 0; k < outStep; ++k) out[k] = px[k];
        }
        return out;
    }

    void Row(int32_t y, uint8_t* bytes) const {
        T* out = reinterpret_cast<T*>(bytes);
        if (plan.flatten && (plan.backdrop || plan.blend != ShadowBlend::kNormal || plan.linear)) {
            LayeredRow(y, out);
            return;
        }
        const ImageView& im = plan.image;
        const Layout& l = plan.layout;
        const int64_t sy = y - l.shadowTop, iy = y - l.imageTop;
        const int64_t nw = plan.pos.nWidth;
        const bool shadowRow = sy >= 0 && sy < plan.pos.nHeight;
        const bool imageRow = iy >= 0 && iy < im.height;
        const uint8_t* mask =
            shadowRow ? plan.shadow + static_cast<size_t>(sy) * static_cast<size_t>(nw) : nullptr;
        const uint8_t* rgb = shadowRow && plan.shadowRgb
                                 ? plan.shadowRgb + static_cast<size_t>(sy) * static_cast<size_t>(nw) * 3
                                 : nullptr;
        if (!imageRow) {
            ShadowSpan(0, l.width, mask, rgb, l.shadowLeft, nw, out);
            return;
        }
        std::unique_ptr<uint8_t[]> fetched;
        const T* src = ImageRow<T>(static_cast<int32_t>(iy), fetched);
        const uint8_t* keyRow =
            plan.keyAlpha ? plan.keyAlpha + static_cast<size_t>(iy) * static_cast<size_t>(im.width) : nullptr;
        out = ShadowSpan(0, l.imageLeft, mask, rgb, l.shadowLeft, nw, out);
        // Where the shadow's row lies against the image's.
        const int64_t s0 = l.shadowLeft - l.imageLeft;
        for (int64_t ix = 0; ix < im.width; ++ix, out += outStep) {
            const uint64_t sx = static_cast<uint64_t>(ix - s0);
            const uint8_t m = mask && sx < static_cast<uint64_t>(nw) ? mask[sx] : 0;
            const W a = alphaOf[m];
            W ci[3], ai, own[3];
            ImagePixel(src, ix, keyRow, ci, ai);
            const W* cs = ColourAt(rgb, sx, static_cast<uint64_t>(nw), own);
            if (ai == 0) {
                if (rgb && m) {
                    Finish(cs, a, out);
                    continue;
                }
                const T* px = shadowPixel[m];
                for (int k = 0; k < outStep; ++k) out[k] = px[k];
            } else if (ai == kMax || a == 0) {
                Finish(ci, ai, out);
            } else {
                // With straight colours c, alphas a (image i, shadow s,
                // 0..M), the premultiplied sum scaled by M^3 is
                //   P = ci * ai * M + cs * as * (M - ai),
                // the alpha scaled by M^2 is A = ai * M + as * (M - ai),
                // and the straight result colour is P / A, alpha A / M,
                // both rounded.
                const W rest = a * (kMax - ai);
                const W total = ai * kMax + rest;
                W c[3];
                for (int k = 0; k < 3; ++k) c[k] = (ci[k] * ai * kMax + cs[k] * rest + total / 2) / total;
                Finish(c, (total + kMax / 2) / kMax, out);
            }
        }
        ShadowSpan(l.imageLeft + im.width, l.width, mask, rgb, l.shadowLeft, nw, out);
    }
};

}  // namespace

std::vector<uint8_t> ExtractMask(const Image& image, MaskSource source, const uint8_t key[3], int tolerance,
                                 int shadowDepth, const std::atomic<bool>* cancel) {
    const size_t w = static_cast<size_t>(image.width);
    std::vector<uint8_t> mask(w * static_cast<size_t>(image.height));
    std::vector<uint8_t> rgba(w * 4);
    uint8_t ramp[256];
    for (int d = 0; d < 256; ++d)
        ramp[d] = d <= tolerance ? 0
                  : d >= tolerance + kKeyRamp
                      ? 255
                      : static_cast<uint8_t>(((d - tolerance) * 255 + kKeyRamp / 2) / kKeyRamp);
    for (int32_t y = 0; y < image.height; ++y) {
        if ((y & 63) == 0 && cancel && cancel->load(std::memory_order_relaxed)) return mask;
        Rgba8Row(image, y, rgba.data());
        const uint8_t* p = rgba.data();
        uint8_t* m = mask.data() + static_cast<size_t>(y) * w;
        switch (source) {
            case MaskSource::kAlpha:
                for (size_t i = 0; i < w; ++i) m[i] = p[4 * i + 3];
                break;
            case MaskSource::kLuma:
                // Rec. 601 weights in integers, scaled by the pixel's coverage.
                for (size_t i = 0; i < w; ++i) {
                    const uint32_t luma =
                        (299u * p[4 * i] + 587u * p[4 * i + 1] + 114u * p[4 * i + 2] + 500u) / 1000u;
                    m[i] = static_cast<uint8_t>((luma * p[4 * i + 3] + 127u) / 255u);
                }
                break;
            case MaskSource::kAny:
                for (size_t i = 0; i < w; ++i) {
                    const bool object = p[4 * i + 3] != 0 && (p[4 * i] | p[4 * i + 1] | p[4 * i + 2]) != 0;
                    m[i] = object ? 255 : 0;
                }
                break;
            case MaskSource::kKey:
                // The largest distance of a channel from the key colour, on a
                // ramp, within the pixel's own alpha.
                for (size_t i = 0; i < w; ++i) {
                    int d = 0;
                    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int{p[4 * i + c]} - int{key[c]}));
                    m[i] = std::min(ramp[d], p[4 * i + 3]);
                }
                break;
        }
    }
    if (source == MaskSource::kKey && shadowDepth > 0) {
        // A shadow on the backdrop is the key colour darkened: measured
        // against the key scaled to the pixel's own lightness (no darker
        // than the depth allows), it is backdrop, not object.
        const int64_t kk = int64_t{key[0]} * key[0] + int64_t{key[1]} * key[1] + int64_t{key[2]} * key[2];
        const int64_t least = (100 - shadowDepth) * 256 / 100;
        for (int32_t y = 0; y < image.height && kk > 0; ++y) {
            Rgba8Row(image, y, rgba.data());
            const uint8_t* p = rgba.data();
            uint8_t* m = mask.data() + static_cast<size_t>(y) * w;
            for (size_t i = 0; i < w; ++i) {
                if (m[i] == 0) continue;
                const int64_t pk = int64_t{p[4 * i]} * key[0] + int64_t{p[4 * i + 1]} * key[1] +
                                   int64_t{p[4 * i + 2]} * key[2];
                const int64_t t = std::clamp<int64_t>(pk * 256 / kk, least, 256);
                int d = 0;
                for (int c = 0; c < 3; ++c)
                    d = std::max(d, std::abs(int{p[4 * i + c]} - static_cast<int>((key[c] * t + 128) / 256)));
                m[i] = std::min(m[i], ramp[d]);
            }
        }
    }
    if (source == MaskSource::kKey) RefineKeyEdges(image, key, mask);
    return mask;
}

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

int OutputChannels(const CompositePlan& plan) {
    const bool grey = plan.image.IsGrey() && IsGreyColour(plan.style.rgb) &&
                      (!plan.flatten || (IsGreyColour(plan.background) && !plan.backdrop));
    return (grey ? 1 : 3) + (plan.flatten ? 0 : 1);
}

RowSource CompositeRows(const CompositePlan& plan) {
    RowSource rows;
    rows.width = static_cast<int32_t>(plan.layout.width);
    rows.height = static_cast<int32_t>(plan.layout.height);
    rows.channels = OutputChannels(plan);
    rows.depth = plan.image.depth;
    rows.meta = plan.image.meta;
    if (rows.depth == 16) {
        auto maker = std::make_shared<const RowMaker<uint16_t>>(plan);
        rows.row = [maker](int32_t y, uint8_t* out) { maker->Row(y, out); };
    } else {
        auto maker = std::make_shared<const RowMaker<uint8_t>>(plan);
        rows.row = [maker](int32_t y, uint8_t* out) { maker->Row(y, out); };
    }
    return rows;
}

bool CompositeRgba(const CompositePlan& plan, uint8_t* out, const std::atomic<bool>* cancel) {
    const RowSource rows = CompositeRows(plan);
    const size_t cw = static_cast<size_t>(rows.width);
    const int ch = rows.channels;
    for (int32_t y = 0; y < rows.height; ++y) {
        if ((y & 63) == 0 && cancel && cancel->load(std::memory_order_relaxed)) return false;
        uint8_t* dst = out + static_cast<size_t>(y) * cw * 4;
        rows.row(y, dst);
        if (ch == 4) continue;
        // Grey, grey + alpha or RGB: spread to four bytes a pixel in place,
        // from the right, where no pixel is overwritten before it is read.
        for (size_t x = cw; x-- > 0;) {
            const uint8_t* s = dst + x * static_cast<size_t>(ch);
            const uint8_t r = s[0], g = ch == 3 ? s[1] : r, b = ch == 3 ? s[2] : r;
            const uint8_t a = ch == 2 ? s[1] : 255;
            uint8_t* d = dst + 4 * x;
            d[0] = r;
            d[1] = g;
            d[2] = b;
            d[3] = a;
        }
    }
    return true;
}

std::vector<uint8_t> Composite(const ImageView& image, const uint8_t* shadow, const SHADOWPOS& pos,
                               const Layout& layout, const ShadowStyle& style,
                               const std::atomic<bool>* cancel) {
    CompositePlan plan;
    plan.image = image;
    plan.shadow = shadow;
    plan.pos = pos;
    plan.layout = layout;
    plan.style = style;
    std::vector<uint8_t> out(static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height) * 4);
    if (!CompositeRgba(plan, out.data(), cancel)) return {};
    return out;
}

void BlendOverOpaque(std::vector<uint8_t>& dst, int32_t dw, int32_t dh, const std::vector<uint8_t>& src,
                     int32_t sw, int32_t sh, int32_t x0, int32_t y0) {
    const int32_t xBegin = std::max(0, -x0), xEnd = std::min(sw, dw - x0);
    if (xBegin >= xEnd) return;
    for (int32_t y = std::max(0, -y0); y < sh && y0 + y < dh; ++y) {
        const uint8_t* s =
            src.data() + (static_cast<size_t>(y) * static_cast<size_t>(sw) + static_cast<size_t>(xBegin)) * 4;
        uint8_t* d =
            dst.data() +
            (static_cast<size_t>(y0 + y) * static_cast<size_t>(dw) + static_cast<size_t>(x0 + xBegin)) * 4;
        for (int32_t x = xBegin; x < xEnd; ++x, s += 4, d += 4) {
            if (s[3] == 0) continue;
            BlendOver(s, d, d);
            d[3] = 255;
        }
    }
}

namespace {

// BlendOver at 16 bits: the straight-alpha RGBA pixel s over the opaque
// colour under (8-bit levels, widened).
inline void BlendOver16(const uint16_t* s, const uint8_t* under, uint16_t* out) {
    const uint32_t a = s[3];
    for (int c = 0; c < 3; ++c)
        out[c] = a == 65535
                     ? s[c]
                     : static_cast<uint16_t>((s[c] * a + under[c] * 257u * (65535u - a) + 32767u) / 65535u);
}

}  // namespace

bool IsGreyPicture(const Image& picture, const uint8_t* background) {
    if (picture.channels != 4) return false;
    if (background && (background[0] != background[1] || background[1] != background[2])) return false;
    for (int32_t y = 0; y < picture.height; ++y) {
        if (picture.depth == 16) {
            const auto* s = reinterpret_cast<const uint16_t*>(picture.Row(y));
            for (int32_t x = 0; x < picture.width; ++x, s += 4)
                if (s[0] != s[1] || s[1] != s[2]) return false;
            continue;
        }
        const uint8_t* s = picture.Row(y);
        for (int32_t x = 0; x < picture.width; ++x, s += 4)
            if (s[0] != s[1] || s[1] != s[2]) return false;
    }
    return true;
}

RowSource GreyRows(const Image& picture, const uint8_t* background) {
    RowSource rows;
    rows.width = picture.width;
    rows.height = picture.height;
    rows.channels = background ? 1 : 2;
    rows.depth = picture.depth;
    rows.meta = &picture.meta;
    const Image* p = &picture;
    if (picture.depth == 16) {
        const std::array<uint8_t, 3> bg =
            background ? std::array<uint8_t, 3>{background[0], background[1], background[2]}
                       : std::array<uint8_t, 3>{0, 0, 0};
        const bool flat = background != nullptr;
        rows.row = [p, bg, flat](int32_t y, uint8_t* bytes) {
            const auto* s = reinterpret_cast<const uint16_t*>(p->Row(y));
            auto* o = reinterpret_cast<uint16_t*>(bytes);
            uint16_t rgb[3];
            for (int32_t x = 0; x < p->width; ++x, s += 4) {
                if (flat) {
                    BlendOver16(s, bg.data(), rgb);
                    *o++ = rgb[0];
                } else {
                    *o++ = s[0];
                    *o++ = s[3];
                }
            }
        };
        return rows;
    }
    if (!background) {
        rows.row = [p](int32_t y, uint8_t* o) {
            const uint8_t* s = p->Row(y);
            for (int32_t x = 0; x < p->width; ++x, s += 4, o += 2) {
                o[0] = s[0];
                o[1] = s[3];
            }
        };
        return rows;
    }
    const std::array<uint8_t, 3> bg{background[0], background[1], background[2]};
    rows.row = [p, bg](int32_t y, uint8_t* o) {
        const uint8_t* s = p->Row(y);
        uint8_t rgb[3];
        for (int32_t x = 0; x < p->width; ++x, s += 4, ++o) {
            BlendOver(s, bg.data(), rgb);
            *o = rgb[0];
        }
    };
    return rows;
}

RowSource RgbaRows(const Image& picture, const uint8_t* background) {
    RowSource rows;
    rows.width = picture.width;
    rows.height = picture.height;
    rows.channels = background ? 3 : 4;
    rows.depth = picture.depth;
    rows.meta = &picture.meta;
    const Image* p = &picture;
    if (!background) {
        rows.row = [p](int32_t y, uint8_t* o) { std::memcpy(o, p->Row(y), p->RowBytes()); };
        return rows;
    }
    const std::array<uint8_t, 3> bg{background[0], background[1], background[2]};
    if (picture.depth == 16) {
        rows.row = [p, bg](int32_t y, uint8_t* bytes) {
            const auto* s = reinterpret_cast<const uint16_t*>(p->Row(y));
            auto* o = reinterpret_cast<uint16_t*>(bytes);
            for (int32_t x = 0; x < p->width; ++x, s += 4, o += 3) BlendOver16(s, bg.data(), o);
        };
        return rows;
    }
    rows.row = [p, bg](int32_t y, uint8_t* o) {
        const uint8_t* s = p->Row(y);
        for (int32_t x = 0; x < p->width; ++x, s += 4, o += 3) BlendOver(s, bg.data(), o);
    };
    return rows;
}

}  // namespace ko::host
