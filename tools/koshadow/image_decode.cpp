#include "image_decode.h"

namespace kocli {

std::string DecodeImage(const uint8_t* data, size_t size, int64_t maxPixels, Image& out) {
    // PNG is the only format so far; a reader for another one goes here,
    // chosen by the file's first bytes.
    return DecodePng(data, size, maxPixels, out);
}

}  // namespace kocli
