// One shadow of a silhouette as a plane of 16-bit levels and its place in
// the silhouette's pixel frame: the outer shadow (spread or choked, blurred,
// nothing clipped) and the inner shadow (inside the silhouette, cut to it).
#pragma once

#include <cstdint>

#include "core/thread_pool.h"
#include "style/round_blur.h"
#include "style/style_geometry.h"
#include "style/style_plane.h"

namespace ko {

struct ShadowLayer {
    Plane plane;  // levels, the opacity applied (and the cut, inside)
    int64_t left = 0;
    int64_t top = 0;
};

// Progress units a layer of the style counts.
constexpr int32_t kLayerUnits = kRoundBlurUnits + 1;

// The w x h 8-bit mask's shadow as r describes it. Returns 0 when memory
// cannot be had or the host cancels.
int32_t MakeOuterLayer(const uint8_t* mask, int32_t w, int32_t h, const ResolvedShadow& r,
                       StyleProgress* progress, ShadowLayer* out);
// The outer shadow straight into the 8-bit rows that take(width, height)
// gives (null: no memory), packed (dithered when r says so): the bytes of
// MakeOuterLayer's plane packed, without the whole plane. Its place in
// *left, *top. Returns 0 when memory cannot be had or the host cancels,
// and -1, before any work, when the shadow needs the whole plane.
int32_t MakeOuterRows(const uint8_t* mask, int32_t w, int32_t h, const ResolvedShadow& r,
                      StyleProgress* progress, FnRef<uint8_t*(int32_t, int32_t)> take, int64_t* left,
                      int64_t* top);
int32_t MakeInnerLayer(const uint8_t* mask, int32_t w, int32_t h, const ResolvedShadow& r,
                       StyleProgress* progress, ShadowLayer* out);

inline int32_t MakeShadowLayer(const uint8_t* mask, int32_t w, int32_t h, const ResolvedShadow& r,
                               StyleProgress* progress, ShadowLayer* out) {
    return r.inner ? MakeInnerLayer(mask, w, h, r, progress, out)
                   : MakeOuterLayer(mask, w, h, r, progress, out);
}

}  // namespace ko
