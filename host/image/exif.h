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

// Sets the Exif sub-IFD's PixelXDimension and PixelYDimension, where there
// are such fields, to the picture's size (a SHORT field too small for it is
// left as it is).
void SetExifDimensions(std::vector<uint8_t>& exif, uint32_t width, uint32_t height);

// Turns and mirrors the pixels so that orientation o becomes 1. False when
// memory runs out (the image is then unchanged).
bool ApplyOrientation(Image& image, int o);

}  // namespace ko::host
