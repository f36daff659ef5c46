// The inner shadow: the outside of the silhouette, moved by the offset and
// spread, blurred, and cut to the silhouette. A frame around the silhouette
// as wide as the blur's reach stands for the endless outside.
#include <algorithm>
#include <cstring>

#include "style/distance_transform.h"
#include "style/dither.h"
#include "style/shadow_layer.h"
#include "style/style_bands.h"

namespace ko {

int32_t MakeInnerLayer(const uint8_t* mask, int32_t w, int32_t h, const ResolvedShadow& r,
                       StyleProgress* progress, ShadowLayer* out) {
    const BoxPass across = BoxPassForRadius(r.blur), down = BoxPassForRadius(r.blurY);
    // One pixel more than the reach keeps a ring of outside in the frame,
    // which the spread grows from; a choke needs its own amount more, so
    // that what it takes from the frame's edge stays out of the blur's reach
    // of the silhouette.
    const int64_t frame =
        int64_t{std::max(BoxReach(across), BoxReach(down))} + 1 + (r.spread < 0 ? -int64_t{r.spread} : 0);
    const int64_t fw64 = w + 2 * frame, fh64 = h + 2 * frame;
    if (fw64 * fh64 > INT32_MAX) return 0;
    const int32_t fw = int32_t(fw64), fh = int32_t(fh64);
    WorkArray<uint8_t> outside(size_t(fw) * size_t(fh));
    if (!outside.ok()) return 0;
    uint8_t* o = outside.get();
    std::memset(o, 255, size_t(fw) * size_t(fh));
    // The silhouette moved by the offset, as a hole in the outside.
    const int64_t ox = frame + r.dx, oy = frame + r.dy;
    const int64_t x0 = std::max<int64_t>(0, -ox), x1 = std::min<int64_t>(w, fw - ox);
    const int64_t y0 = std::max<int64_t>(0, -oy), y1 = std::min<int64_t>(h, fh - oy);
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* in = mask + size_t(y) * size_t(w);
        // ox may be negative: x0 keeps x + ox inside the row.
        uint8_t* row = o + size_t(y + oy) * size_t(fw);
        for (int64_t x = x0; x < x1; ++x) row[x + ox] = uint8_t(255 - in[x]);
    }
    const uint8_t* shade = o;
    int32_t sw = fw, sh = fh;
    WorkArray<uint8_t> spread;
    if (r.spread != 0) {
        if (!SpreadMask(o, fw, fh, r.spread, &spread, &sw, &sh)) return 0;
        shade = spread.get();
    }
    Plane work;
    if (!PadMaskIntoPlane(shade, sw, sh, 0, &work)) return 0;
    spread.Free();
    outside.Free();
    if (!progress->Step(1)) return 0;
    if (!RoundBlurPlane(&work, across, down, progress)) return 0;
    // The silhouette's own w x h out of the frame, cut to it.
    const int64_t c = frame + (r.spread > 0 ? r.spread : 0);
    if (!out->plane.Take(w, h)) return 0;
    ForRowBands(int64_t{w} * h, h, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            uint16_t* row = out->plane.Row(y);
            std::memcpy(row, work.Row(int32_t(c + y)) + c, sizeof(uint16_t) * size_t(w));
            ClipLevels(row, mask + size_t(y) * size_t(w), w);
            ScaleLevels(row, w, r.gain);
        }
    });
    out->left = 0;
    out->top = 0;
    return 1;
}

}  // namespace ko
