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
    // A long shadow blurred along it by longBlur (koLongShadowBlurred),
    // then the round blur of shadows[0] when its radius is not 0.
    bool longShadow = false;
    LONGSHADOW look{};
    int32_t longBlur = 0;
    LONGSHADOWBLUR BlurredLook() const { return LONGSHADOWBLUR{sizeof(LONGSHADOWBLUR), look, longBlur}; }
    // The floor shadow of stated lights (koLightShadow).
    bool lights = false;
    LIGHTSHADOW lighting{};
};

}  // namespace ko::host
