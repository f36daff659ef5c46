/*
 * Composites shadow masks and one object into a 16-bit RGBA picture, a row at a time. Each canvas
 * row starts transparent in a shared 32-bit scratch row, takes the layers bottom first with the
 * object at its place among them, and is then divided by its alpha and stored. Positions are given
 * in the image's frame, so every span is shifted by the canvas origin and clipped before pixels
 * are touched.
 */
#include "picture/layered_paint.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ko::host {
namespace {

constexpr uint32_t kFull = 65535;

// The columns [x0, x0 + n) of a w-wide canvas that a span starting at
// canvas column `at`, len long, covers; skip: its first column's index.
bool Overlap(int64_t at, int64_t len, int64_t w, int64_t& x0, int64_t& skip, int64_t& n) {
    const int64_t a = std::max<int64_t>(at, 0), b = std::min<int64_t>(at + len, w);
    if (a >= b) return false;
    x0 = a;
    skip = a - at;
    n = b - a;
    return true;
}

// A layer's colour times each of its 256 levels, and what each level
// leaves of what lies under it.
struct LayerTable {
    std::array<std::array<uint32_t, 3>, 256> colour;
    std::array<uint32_t, 256> keep;

    // Multiplying by 257 maps 0..255 exactly onto 0..65535. Level 128 of a channel at 255 gives
    // colour 32896 and keep 32639. The largest product plus the rounding half still fits 32 bits.
    explicit LayerTable(const uint8_t rgb[3]) {
        for (uint32_t m = 0; m < 256; ++m) {
            const uint32_t a = m * 257u;
            for (int c = 0; c < 3; ++c) colour[m][size_t(c)] = (rgb[c] * 257u * a + kFull / 2) / kFull;
            keep[m] = kFull - a;
        }
    }
};

}  // namespace

bool PaintLayers16(const LayeredPlan& plan, Image& picture) {
    const Image& im = *plan.image;
    const int64_t w = plan.canvas.nWidth, h = plan.canvas.nHeight;
    if (!picture.Allocate(plan.canvas.nWidth, plan.canvas.nHeight, 4, 16)) return false;
    std::vector<LayerTable> tables;
    tables.reserve(plan.layers.size());
    for (const PaintedLayer& l : plan.layers) tables.emplace_back(l.rgb);
    std::vector<uint32_t> row(static_cast<size_t>(w) * 4);
    const int ich = im.channels;
    const bool grey = im.IsGrey(), alpha = im.HasAlpha() && plan.ownAlpha;

    auto paintObject = [&](int64_t fy) {
        int64_t x0, skip, n;
        if (fy < 0 || fy >= im.height || !Overlap(-int64_t{plan.canvas.nLeft}, im.width, w, x0, skip, n))
            return;
        const auto* src = reinterpret_cast<const uint16_t*>(im.Row(static_cast<int32_t>(fy)));
        const uint8_t* cover = plan.coverage + static_cast<size_t>(fy) * static_cast<size_t>(im.width);
        uint32_t* p = row.data() + static_cast<size_t>(x0) * 4;
        for (int64_t i = 0; i < n; ++i, p += 4) {
            const size_t ix = static_cast<size_t>(skip + i);
            const uint8_t m = cover[ix];
            // Coverage decides first: a pixel at level 0 is skipped even if its 16-bit alpha is a
            // small non-zero value.
            if (m == 0) continue;
            const uint16_t* s = src + ix * static_cast<size_t>(ich);
            uint32_t a = m * 257u;
            // The finer alpha is used only where it rounds to this coverage level: 32800 rounds to
            // 128, so it replaces 32896. Elsewhere the coverage has been changed and wins.
            if (alpha && (s[ich - 1] * 255u + 32767u) / 65535u == m) a = s[ich - 1];
            const uint32_t keep = kFull - a;
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = grey ? s[0] : s[c];
                // The two weights sum to 65535, so neither a channel nor the alpha can pass full,
                // and the next layer's products stay within 32 bits.
                p[c] = (v * a + kFull / 2) / kFull + (p[c] * keep + kFull / 2) / kFull;
            }
            p[3] = a + (p[3] * keep + kFull / 2) / kFull;
        }
    };

    for (int64_t y = 0; y < h; ++y) {
        std::fill(row.begin(), row.end(), 0u);
        const int64_t fy = plan.canvas.nTop + y;  // the row in the image's frame
        // Runs one step past the last layer so that the object can lie on top of them all; a
        // larger objectAt is treated the same way.
        for (size_t i = 0; i <= plan.layers.size(); ++i) {
            if (i == std::min(plan.objectAt, plan.layers.size())) paintObject(fy);
            if (i == plan.layers.size()) break;
            const PaintedLayer& l = plan.layers[i];
            const int64_t ly = fy - l.pos.nTop;
            int64_t x0, skip, n;
            if (ly < 0 || ly >= l.pos.nHeight ||
                !Overlap(int64_t{l.pos.nLeft} - plan.canvas.nLeft, l.pos.nWidth, w, x0, skip, n))
                continue;
            const uint8_t* m = l.mask + static_cast<size_t>(ly) * static_cast<size_t>(l.pos.nWidth) +
                               static_cast<size_t>(skip);
            const LayerTable& t = tables[i];
            uint32_t* p = row.data() + static_cast<size_t>(x0) * 4;
            for (int64_t k = 0; k < n; ++k, p += 4) {
                const uint8_t v = m[k];
                if (v == 0) continue;
                const uint32_t keep = t.keep[v];
                for (int c = 0; c < 3; ++c) p[c] = t.colour[v][size_t(c)] + (p[c] * keep + kFull / 2) / kFull;
                p[3] = v * 257u + (p[3] * keep + kFull / 2) / kFull;
            }
        }
        // Straight colours.
        auto* out = reinterpret_cast<uint16_t*>(picture.Row(static_cast<int32_t>(y)));
        const uint32_t* p = row.data();
        for (int64_t x = 0; x < w; ++x, p += 4, out += 4) {
            // Alpha 0 has no colour to recover and would divide by zero, so it stores black.
            // Otherwise premultiplied 16448 at alpha 32896 becomes 32768.
            const uint32_t a = std::min(p[3], kFull);
            for (int c = 0; c < 3; ++c)
                out[c] = a == 0 ? 0
                                : static_cast<uint16_t>(
                                      std::min<uint64_t>((uint64_t{p[c]} * kFull + a / 2) / a, kFull));
            out[3] = static_cast<uint16_t>(a);
        }
    }
    return true;
}

}  // namespace ko::host
