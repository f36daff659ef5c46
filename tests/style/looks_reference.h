// The long shadow and the reflection in their plain forms, walked one line
// and one pixel at a time on one thread: what the banded sweeps must give,
// byte for byte.
#pragma once

#include <cstdint>
#include <vector>

#include "koshadow_looks.h"
#include "style/long_shadow.h"
#include "style/reflection.h"

namespace kolooks {

// The long shadow of the w x h mask on the canvas of `frame`.
std::vector<uint8_t> PlainLongShadow(const uint8_t* mask, int32_t w, int32_t h, const ko::LongShadowSteps& s,
                                     const ko::LongShadowFrame& frame);

// The reflection of the w-pixel-wide object (rows of w * 4 bytes) on the
// canvas of `frame`.
std::vector<uint8_t> PlainReflection(const uint8_t* bgra, int32_t w, const REFLECTION& r,
                                     const ko::ReflectionFrame& frame);

}  // namespace kolooks
