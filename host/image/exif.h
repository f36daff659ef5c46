// The one EXIF field the tool acts on: the orientation a camera recorded,
// which viewers apply when they show the picture.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image.h"

namespace ko::host {

// The orientation (1..8) in a TIFF-structured EXIF block; 1 when absent or
// unreadable.
int ExifOrientation(const std::vector<uint8_t>& exif);

// Sets the orientation field, where there is one, to 1 (as shown).
void ClearExifOrientation(std::vector<uint8_t>& exif);

// Turns and mirrors the pixels so that orientation o becomes 1. False when
// memory runs out (the image is then unchanged).
bool ApplyOrientation(Image& image, int o);

}  // namespace ko::host
