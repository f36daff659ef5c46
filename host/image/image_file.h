// Image files: read whole (a path or "-" for standard input) and decoded;
// and the PNG of a plain pixel buffer written to a stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/codec.h"
#include "image/image.h"

namespace ko::host {

// A ByteSink over an open file.
class FileSink : public ByteSink {
  public:
    explicit FileSink(std::FILE* f) : file_(f) {}
    bool Write(const void* data, size_t size) override;
    std::string Fault() const override { return fault_; }

  private:
    std::FILE* file_;
    std::string fault_ = "cannot write";
};

// Reads and decodes an image file ("-": standard input). A file whose
// name has an image extension must hold that format. Returns an empty string or the fault.
std::string ReadImage(const std::string& name, int64_t maxPixels, Image& out, CodecContext& ctx);

// Writes channels (1: grey, 4: RGBA) x width x height bytes as an 8-bit
// PNG to stream. Returns an empty string, or the fault ("cancelled" once
// *cancel turns true; the stream then holds part of the file).
std::string WritePng(std::FILE* stream, int32_t width, int32_t height, int channels, const uint8_t* pixels,
                     const std::atomic<bool>* cancel);

}  // namespace ko::host
