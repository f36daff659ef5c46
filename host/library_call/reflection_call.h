// The object with its reflection on a glossy floor below it, as one
// picture: what every face lays over the shadow when a reflection is asked.
#pragma once

#include <cstdint>
#include <string>

#include "image/image.h"
#include "koshadow_looks.h"

namespace ko::host {

// The image (any depth and channels) with its reflection (koReflection)
// below its contact line, as an 8-bit RGBA picture that keeps the image's
// metadata; the image lies at (*imageLeft, 0) of it. Returns an empty
// string or the fault.
std::string WithReflection(const Image& image, const REFLECTION& look, Image& out, int32_t* imageLeft);

// The size of the picture WithReflection makes and the image's place in it,
// from the library's placement of the reflection (koPredictReflection),
// without making it. Returns an empty string or the fault WithReflection
// would give.
std::string PlaceReflection(const Image& image, const REFLECTION& look, int32_t* imageLeft, int32_t* width,
                            int32_t* height);

}  // namespace ko::host
