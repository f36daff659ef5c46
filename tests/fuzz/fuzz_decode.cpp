// Drives the tool's picture decoding with fuzzed file bytes. A decode either
// succeeds with a picture of the size it claims or fails with a message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "image/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Large enough for every real header, small enough for the fuzzer's
    // memory: bigger pictures are refused before their pixels are read.
    constexpr int64_t kMaxPixels = int64_t{1} << 22;
    ko::host::Image image;
    const std::string err = ko::host::DecodeImage(data, size, kMaxPixels, image);
    const bool broken = err.empty() ? image.width < 1 || image.height < 1 || image.pixels == nullptr : false;
    if (broken) {
        std::fprintf(stderr, "decode broke its promise: '%s', %d x %d\n", err.c_str(), image.width,
                     image.height);
        std::abort();
    }
    if (err.empty()) {
        // Every row the picture claims is there to read.
        volatile uint8_t sink = 0;
        const size_t rowBytes = image.RowBytes();
        for (int32_t y = 0; y < image.height; ++y) sink = sink ^ image.Row(y)[rowBytes - 1];
    }
    return 0;
}
