// The shadow cast on the floor by stated lights: the silhouette laid on the
// floor along each light, seen under the camera's tilt, graded from the
// contact line as the contact-hardening shadow grades (its blur from the
// light's size, its opacity from the light's strength), and the lights'
// shadows summed.
#pragma once

#include <cstdint>

#include "koshadow_looks.h"
#include "style/contact_floor.h"
#include "style/style_plane.h"
#include "style/style_progress.h"

namespace ko {

// Checks the record (cbSize, flags, count, every bound).
bool LightShadowRecordOk(const LIGHTSHADOW& s);

// The content of the mask: its columns [left, right] and rows [top, bottom],
// bottom being the contact line.
struct Content {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// One light's shadow on the floor: where the silhouette's points land, per
// unit of height above the contact line.
struct FloorCast {
    double side = 0;  // columns to the right
    double back = 0;  // rows up the picture (negative: towards the camera)
};

// The cast of one light under a camera tilt, from fixed-order arithmetic.
FloorCast CastOf(const LIGHT& light, int32_t tilt);

// The canvas of the lights' summed shadow in the mask's frame: its corner
// and size. False when a light's shadow or the canvas would not fit.
struct LightCanvas {
    int64_t left = 0, top = 0, width = 0, height = 0;
};
bool LightShadowCanvas(const LIGHTSHADOW& s, const Content& content, LightCanvas* out);

// Progress units of one light.
constexpr int32_t kLightUnits = kContactUnits;

// Paints the summed shadow of the lights into *plane at (*left, *top) of the
// mask's frame. Returns false when memory cannot be had, the canvas would
// not fit, or the host cancels.
bool MakeLightShadow(const uint8_t* mask, int32_t w, int32_t h, const Content& content, const LIGHTSHADOW& s,
                     StyleProgress* progress, Plane* plane, int64_t* left, int64_t* top);

}  // namespace ko
