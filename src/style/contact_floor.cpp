/*
 * Pads the silhouette, derives a blur pass and a gain for each padded row from one shared curve,
 * then blurs the plane and scales its rows. A failed step returns 0 at once.
 */
#include "style/contact_floor.h"

#include <algorithm>
#include <new>

#include "style/dither.h"
#include "style/style_bands.h"
#include "style/style_geometry.h"

namespace ko {

double ContactShare(int64_t d, int64_t length, int32_t falloff) {
    if (length <= 0 || d <= 0) return 0.0;
    if (d >= length) return 1.0;
    const double t = double(d) / double(length);
    // With d 25, length 100 and falloff 100, t is 0.25 and the share 0.25 + 0.1875 = 0.4375.
    return t + double(falloff) / 100.0 * t * (1.0 - t);
}

int32_t ContactMargin(const ContactGrading& g) {
    return std::max(BoxReach(BoxPassForRadius(g.nearBlur)), BoxReach(BoxPassForRadius(g.farBlur)));
}

int32_t MakeContactPlane(const uint8_t* floor, int32_t w, int32_t h, const ContactGrading& g,
                         StyleProgress* progress, Plane* plane) {
    const int32_t margin = ContactMargin(g);
    if (!PadMaskIntoPlane(floor, w, h, margin, plane)) return 0;
    // Each row's pass and gain from its distance to the contact line (rows
    // below it are at the contact, rows above the tip at the tip).
    const int32_t rows = plane->height;
    WorkArray<BoxPass> passes{size_t(rows)};
    WorkArray<uint32_t> gains{size_t(rows)};
    if (!passes.ok() || !gains.ok()) return 0;
    // The contact line's row once padded; a one-row floor has length 0, so every share is 0.
    const int64_t contact = int64_t{margin} + h - 1, length = h - 1;
    for (int32_t y = 0; y < rows; ++y) {
        const double k = ContactShare(contact - y, length, g.falloff);
        new (passes.get() + y) BoxPass(BoxPassForRadius(g.nearBlur + (g.farBlur - g.nearBlur) * k));
        const double op = g.nearOpacity + (g.farOpacity - g.nearOpacity) * k;
        // 16.16 fixed point, rounded: 50 percent gives 32768.
        gains.get()[y] = uint32_t(op * 65536.0 / 100.0 + 0.5);
    }
    // The one unit kContactUnits adds to the blur's own.
    if (!progress->Step(1)) return 0;
    if (!GradedBlurPlane(plane, passes.get(), progress)) return 0;
    // Fading follows the blur so that rows mix at full strength.
    ForRowBands(int64_t{plane->width} * rows, rows, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) ScaleLevels(plane->Row(y), plane->width, gains.get()[y]);
    });
    return 1;
}

}  // namespace ko
