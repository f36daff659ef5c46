// A shadow style as the style exports take it: the round blur and its
// shadows, stacked or inner, the contact floor shadow and its grading.
#pragma once

#include <vector>

#include "koshadow_looks.h"
#include "koshadow_style.h"

namespace ko::host {

// The style as the library takes it.
struct StyleRequest {
    std::vector<STYLESHADOW> shadows;  // one, or the list
    bool stack = false;                // painted with the object by koStyleStack
    bool contact = false;              // a floor type: koStyleContactShadow
    CONTACTSTYLE grading{};
    bool dither = false;
    bool harden = false;
    // A long shadow (koLongShadow), then the round blur of shadows[0] when
    // its radius is not 0.
    bool longShadow = false;
    LONGSHADOW look{};
    // The floor shadow of stated lights (koLightShadow).
    bool lights = false;
    LIGHTSHADOW lighting{};
};

}  // namespace ko::host
