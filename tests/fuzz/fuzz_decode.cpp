// Drives the tool's picture decoding with fuzzed file bytes. A decode either
// succeeds with a picture of the size it claims or fails with a message.
// PNG and JPEG are also read by rows, as the lean road reads them: rows
// read and rows only gone past, in turn.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

#include "image/codec.h"
#include "image/row_reader.h"

namespace {

void ReadByRows(const uint8_t* data, size_t size, int64_t maxPixels) {
#if defined(__unix__)
    const ko::host::Format f = ko::host::SniffFormat(data, size);
    if ((f != ko::host::Format::kPng && f != ko::host::Format::kJpeg) || size == 0) return;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return;
    ko::host::CodecContext ctx;
    std::string fault;
    std::unique_ptr<ko::host::RowReader> reader = f == ko::host::Format::kPng
                                                      ? ko::host::OpenPngRows(file, maxPixels, ctx, fault)
                                                      : ko::host::OpenJpegRows(file, maxPixels, ctx, fault);
    if (!reader) return;  // the file is closed either way
    const ko::host::Image& head = reader->Header();
    std::vector<uint8_t> rows(head.RowBytes() * 8);
    bool skip = false;
    for (int32_t y = 0; y < head.height; y += 8, skip = !skip) {
        const int32_t n = head.height - y < 8 ? head.height - y : 8;
        if (!(skip ? reader->Skip(n) : reader->Read(rows.data(), n)).empty()) return;
    }
    (void)reader->Finish();
#else
    (void)data;
    (void)size;
    (void)maxPixels;
#endif
}

}  // namespace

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
    ReadByRows(data, size, kMaxPixels);
    return 0;
}
