// The outer shadow: the silhouette spread or choked by an exact distance,
// padded by the blur's reach and blurred, so that nothing is clipped.
#include "style/distance_transform.h"
#include "style/dither.h"
#include "style/shadow_layer.h"
#include "style/style_bands.h"

namespace ko {

int32_t MakeOuterLayer(const uint8_t* mask, int32_t w, int32_t h, const ResolvedShadow& r,
                       StyleProgress* progress, ShadowLayer* out) {
    const uint8_t* silhouette = mask;
    int32_t sw = w, sh = h;
    WorkArray<uint8_t> spread;
    if (r.spread != 0) {
        if (!SpreadMask(mask, w, h, r.spread, &spread, &sw, &sh)) return 0;
        silhouette = spread.get();
    }
    const BoxPass across = BoxPassForRadius(r.blur), down = BoxPassForRadius(r.blurY);
    const int32_t mx = BoxReach(across), my = BoxReach(down);
    if (!PadMaskIntoPlane(silhouette, sw, sh, mx, my, &out->plane)) return 0;
    spread.Free();
    if (!progress->Step(1)) return 0;
    if (!RoundBlurPlane(&out->plane, across, down, progress)) return 0;
    Plane& p = out->plane;
    ForRowBands(int64_t{p.width} * p.height, p.height, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) ScaleLevels(p.Row(y), p.width, r.gain);
    });
    const int64_t grow = r.spread > 0 ? r.spread : 0;
    out->left = r.dx - grow - mx;
    out->top = r.dy - grow - my;
    return 1;
}

}  // namespace ko
