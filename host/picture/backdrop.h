// A picture laid under the object and its shadow: fitted to the canvas by
// covering it, by being contained in it, or by tiling it, as 8-bit RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"

namespace ko::host {

enum class BackdropFit { kCover, kContain, kTile };

// The fit named by text ("cover", "contain", "tile"); false for another name.
bool ParseBackdropFit(const std::string& text, BackdropFit& out);

// The picture fitted to width x height as RGB rows without gaps: scaled
// with the buffer service's resampler (area means when shrinking) for
// cover and contain, centred; the rest of a contained canvas, and the
// picture's own transparency, shows `fill`. Returns an empty string or the
// fault.
std::string FitBackdrop(const Image& picture, BackdropFit fit, const uint8_t fill[3], int32_t width,
                        int32_t height, std::vector<uint8_t>& out);

}  // namespace ko::host
