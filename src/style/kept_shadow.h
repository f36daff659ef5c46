// The photographed shadow: how much of the backdrop's lightness is missing
// at each pixel, beyond a threshold for noise, where the pixel is backdrop
// and near enough to the object.
#pragma once

#include <cstdint>

#include "koshadow_looks.h"
#include "style/style_progress.h"

namespace ko {

bool KeptShadowRecordOk(const KEPTSHADOW& k);

constexpr int32_t kKeptShadowUnits = 16;

// The shadow of the w x h photograph (bytesPerPixel 3 or 4, blue, green,
// red first) with the object's coverage, into out (w x h bytes). False when
// memory cannot be had or the host cancels.
bool MeasureKeptShadow(const uint8_t* photo, int32_t bytesPerPixel, const uint8_t* coverage, int32_t w,
                       int32_t h, const KEPTSHADOW& k, uint8_t* out, StyleProgress* progress);

}  // namespace ko
