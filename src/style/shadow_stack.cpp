#include "style/shadow_stack.h"

#include <algorithm>
#include <cstring>

#include "style/dither.h"
#include "style/style_bands.h"

namespace ko {
namespace {

// One row of the canvas: premultiplied blue, green, red and alpha per
// pixel, in the planes' fixed point.
struct RowPainter {
    uint32_t* px;
    int32_t w;

    // Lays n levels of one colour over the row from column x0.
    void Over(const uint16_t* alpha, int32_t x0, int32_t n, const uint32_t bgr[3]) const {
        uint32_t* p = px + size_t(x0) * 4;
        for (int32_t i = 0; i < n; ++i, p += 4) {
            const uint32_t a = alpha[i];
            if (a == 0) continue;
            const uint32_t keep = uint32_t(kLevelFull) - std::min<uint32_t>(a, kLevelFull);
            for (int c = 0; c < 3; ++c)
                p[c] = (bgr[c] * a + 127) / 255 + (p[c] * keep + kLevelFull / 2) / kLevelFull;
            p[3] = a + (p[3] * keep + kLevelFull / 2) / kLevelFull;
        }
    }

    // Lays n object pixels (their colours, the mask as coverage) over the row.
    void OverObject(const uint8_t* colours, int32_t bytes, const uint8_t* cover, int32_t x0,
                    int32_t n) const {
        uint32_t* p = px + size_t(x0) * 4;
        for (int32_t i = 0; i < n; ++i, p += 4, colours += bytes) {
            const uint32_t a = uint32_t(cover[i]) * kLevelOne;
            if (a == 0) continue;
            const uint32_t keep = uint32_t(kLevelFull) - a;
            for (int c = 0; c < 3; ++c)
                p[c] = (uint32_t(colours[c]) * a + 127) / 255 + (p[c] * keep + kLevelFull / 2) / kLevelFull;
            p[3] = a + (p[3] * keep + kLevelFull / 2) / kLevelFull;
        }
    }
};

// The columns [x0, x0 + n) of the canvas that a span starting at canvas
// column `at` of length `len` covers.
bool Overlap(int64_t at, int64_t len, int32_t w, int32_t* x0, int32_t* skip, int32_t* n) {
    const int64_t a = std::max<int64_t>(at, 0), b = std::min<int64_t>(at + len, w);
    if (a >= b) return false;
    *x0 = int32_t(a);
    *skip = int32_t(a - at);
    *n = int32_t(b - a);
    return true;
}

// Paints the canvas rows [begin, end) through a premultiplied row and a
// row of straight levels, each of w x 4.
void PaintRows(const StackPicture& s, int64_t left, int64_t top, int32_t w, int32_t begin, int32_t end,
               uint32_t* premultiplied, uint16_t* straight, uint8_t* out) {
    const RowPainter painter{premultiplied, w};
    for (int32_t y = begin; y < end; ++y) {
        std::memset(premultiplied, 0, sizeof(uint32_t) * size_t(w) * 4);
        const int64_t fy = top + y;  // the row in the mask's frame
        for (int32_t i = 0; i <= s.count; ++i) {
            if (i == std::min(s.objectAt, s.count) && s.object) {
                int32_t x0, skip, n;
                if (fy >= 0 && fy < s.maskHeight && Overlap(-left, s.maskWidth, w, &x0, &skip, &n)) {
                    const size_t at = size_t(fy) * size_t(s.maskWidth) + size_t(skip);
                    painter.OverObject(s.object + at * size_t(s.objectBytes), s.objectBytes, s.mask + at, x0,
                                       n);
                }
            }
            if (i == s.count) break;
            const ShadowLayer& l = *s.layers[i].layer;
            const int64_t ly = fy - l.top;
            int32_t x0, skip, n;
            if (ly < 0 || ly >= l.plane.height || !Overlap(l.left - left, l.plane.width, w, &x0, &skip, &n))
                continue;
            const uint32_t c = s.layers[i].colour;
            const uint32_t bgr[3] = {c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF};
            painter.Over(l.plane.Row(int32_t(ly)) + skip, x0, n, bgr);
        }
        // Straight colours at 16 bits, then 8 bits a channel.
        const uint32_t* p = premultiplied;
        for (int32_t x = 0; x < w; ++x, p += 4) {
            const uint32_t a = std::min<uint32_t>(p[3], kLevelFull);
            uint16_t* q = straight + size_t(x) * 4;
            for (int c = 0; c < 3; ++c)
                q[c] =
                    a == 0
                        ? 0
                        : uint16_t(std::min<uint64_t>((uint64_t(p[c]) * kLevelFull + a / 2) / a, kLevelFull));
            q[3] = uint16_t(a);
        }
        const uint32_t* bias = RoundingBiases(y, s.dither);
        uint8_t* o = out + size_t(y) * size_t(w) * 4;
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint32_t v = (uint32_t(straight[size_t(x) * 4 + size_t(c)]) * 256u + bias[x & 7]) >> 16;
                o[size_t(x) * 4 + size_t(c)] = uint8_t(std::min<uint32_t>(v, 255));
            }
    }
}

}  // namespace

int32_t PaintStack(const StackPicture& s, int64_t left, int64_t top, int32_t w, int32_t h, uint8_t* out) {
    // The two rows of each thread.
    struct Slot {
        WorkArray<uint32_t> row;
        WorkArray<uint16_t> levels;
    };
    Slots<Slot> slots;
    const int32_t threads = TakeSlots(PassThreads(int64_t{w} * h, h), [&](int32_t t) {
        Slot& slot = slots[size_t(t)];
        return slot.row.Take(size_t(w) * 4) && slot.levels.Take(size_t(w) * 4);
    });
    if (threads == 0) return 0;
    // A band holds any number of canvas rows, painted one at a time through
    // the slot's two rows of w pixels.
    auto body = [&](int32_t begin, int32_t end, int32_t t) {
        KO_CHECK_BAND(0 <= begin && begin < end && end <= h && t < threads &&
                      slots[size_t(t)].row.size() >= size_t(w) * 4 &&
                      slots[size_t(t)].levels.size() >= size_t(w) * 4);
        PaintRows(s, left, top, w, begin, end, slots[size_t(t)].row.get(), slots[size_t(t)].levels.get(),
                  out);
        return true;
    };
    RunRowBands(h, BandRows(h, threads, 4), threads, BandBody(body));
    return 1;
}

}  // namespace ko
