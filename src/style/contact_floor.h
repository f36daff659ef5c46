// The contact-hardening floor shadow: a projected floor silhouette blurred
// and faded more the further a row lies from the contact line, smoothly
// from row to row.
#pragma once

#include <cstdint>

#include "style/round_blur.h"
#include "style/style_plane.h"

namespace ko {

struct ContactGrading {
    double nearBlur = 0, farBlur = 0;  // CSS radii at the contact line and at the far tip
    int32_t nearOpacity = 100, farOpacity = 100;
    int32_t falloff = 0;  // -100..100
};

// Progress units of a contact shadow.
constexpr int32_t kContactUnits = kRoundBlurUnits + 1;

// The share of the way from near to far at distance d of `length` rows
// from the contact line: t + k t (1 - t), k = falloff / 100, never
// decreasing in d.
double ContactShare(int64_t d, int64_t length, int32_t falloff);

// The margin the shadow grows by on every side.
int32_t ContactMargin(const ContactGrading& g);

// Blurs the w x h floor silhouette (its last row the contact line) into
// *plane, (w + 2 margin) x (h + 2 margin). Returns 0 when memory cannot be
// had or the host cancels.
int32_t MakeContactPlane(const uint8_t* floor, int32_t w, int32_t h, const ContactGrading& g,
                         StyleProgress* progress, Plane* plane);

}  // namespace ko
