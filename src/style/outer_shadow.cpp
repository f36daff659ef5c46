// The outer shadow: the silhouette spread or choked by an exact distance,
// padded by the blur's reach and blurred, so that nothing is clipped.
#include "core/band_check.h"
#include "style/distance_transform.h"
#include "style/dither.h"
#include "style/shadow_layer.h"
#include "style/style_bands.h"

namespace ko {

// Builds the shadow as a plane of its own: spread or choke, pad, blur, then scale by the gain.
// Returns 0 as soon as a step fails or progress stops it, and sets left and top only on success.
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
    // The padded plane now holds the silhouette, so the spread copy is released before the blur;
    // silhouette must not be read after this.
    spread.Free();
    if (!progress->Step(1)) return 0;
    if (!RoundBlurPlane(&out->plane, across, down, progress)) return 0;
    Plane& p = out->plane;
    ForRowBands(int64_t{p.width} * p.height, p.height, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) ScaleLevels(p.Row(y), p.width, r.gain);
    });
    // Only a positive spread moves the origin outwards. With dx 10, spread 3 and mx 6, left is 1.
    const int64_t grow = r.spread > 0 ? r.spread : 0;
    out->left = r.dx - grow - mx;
    out->top = r.dy - grow - my;
    return 1;
}

// Blurs straight into the buffer that take supplies, with gain and dither applied by the blur
// call. Returns -1 before any work when the size does not fit, 0 on failure or cancel, 1 when
// done.
int32_t MakeOuterRows(const uint8_t* mask, int32_t w, int32_t h, const ResolvedShadow& r,
                      StyleProgress* progress, FnRef<uint8_t*(int32_t, int32_t)> take, int64_t* left,
                      int64_t* top) {
    const BoxPass across = BoxPassForRadius(r.blur), down = BoxPassForRadius(r.blurY);
    const int32_t mx = BoxReach(across), my = BoxReach(down);
    const int64_t grow = r.spread > 0 ? r.spread : 0;
    const int64_t pw = int64_t{w} + 2 * (grow + mx), ph = int64_t{h} + 2 * (grow + my);
    // Each side is tested first, which keeps the 64-bit product from overflowing.
    if (pw > INT32_MAX || ph > INT32_MAX || pw * ph > INT32_MAX ||
        !RoundBlurRowsFits(int32_t(pw), int32_t(ph), across, down))
        return -1;
    const uint8_t* silhouette = mask;
    int32_t sw = w, sh = h;
    WorkArray<uint8_t> spread;
    if (r.spread != 0) {
        if (!SpreadMask(mask, w, h, r.spread, &spread, &sw, &sh)) return 0;
        silhouette = spread.get();
    }
    // The buffer is sized from pw and ph but the blur works from sw and sh, so they must agree: w
    // 100, spread 3, mx 6 give 106 + 12 = 118.
    KO_CHECK_BAND(int64_t{sw} + 2 * mx == pw && int64_t{sh} + 2 * my == ph);
    uint8_t* out = take(int32_t(pw), int32_t(ph));
    if (!out || !progress->Step(1)) return 0;
    if (!RoundBlurRows(silhouette, sw, sh, mx, my, across, down, r.gain, r.dither, out, progress)) return 0;
    *left = r.dx - grow - mx;
    *top = r.dy - grow - my;
    return 1;
}

}  // namespace ko
