// Decoding a picture file's bytes, whatever its format: the one entry that
// every reader of the tool sits behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "png_io.h"

namespace kocli {

// Decodes the bytes of a picture file into 8-bit RGBA, refusing from the
// header an image of more than maxPixels pixels. Returns an empty string, or
// the fault in a few words.
std::string DecodeImage(const uint8_t* data, size_t size, int64_t maxPixels, Image& out);

}  // namespace kocli
