// Drives the tool's picture decoding with fuzzed file bytes. A decode either
// succeeds with a picture of the size it claims or fails with a message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Large enough for every real header, small enough for the fuzzer's
    // memory: bigger pictures are refused before their pixels are read.
    constexpr int64_t kMaxPixels = int64_t{1} << 22;
    kocli::Image image;
    const std::string err = kocli::DecodeImage(data, size, kMaxPixels, image);
    const size_t want = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
    if (err.empty() ? image.width < 1 || image.height < 1 || image.rgba.size() != want
                    : !image.rgba.empty()) {
        std::fprintf(stderr, "decode broke its promise: '%s', %d x %d, %zu bytes\n", err.c_str(), image.width,
                     image.height, image.rgba.size());
        std::abort();
    }
    return 0;
}
