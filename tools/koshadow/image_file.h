// Image files: read whole (a path or "-" for standard input) and decoded,
// or encoded and written so that no half-written file is ever left under
// the final name.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec.h"
#include "image.h"

namespace kocli {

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

// The bytes of a file, or of standard input for "-".
std::string ReadFileBytes(const std::string& name, std::vector<uint8_t>& out);

// Reads and decodes an image file. A file whose name has an image
// extension must hold that format. Returns an empty string or the fault.
std::string ReadImage(const std::string& name, int64_t maxPixels, Image& out, CodecContext& ctx);

// Runs encode into a temporary file beside path and renames it to path when
// complete; if *cancel turns true before that, or anything fails, the
// temporary file is removed and the final name is not touched. "-" writes
// to standard output. Returns an empty string or the fault ("cancelled"
// after a cancel).
std::string WriteAtomic(const std::string& path, const std::function<std::string(ByteSink&)>& encode,
                        const std::atomic<bool>* cancel);

// Writes channels (1: grey, 4: RGBA) x width x height bytes as an 8-bit
// PNG, atomically as above.
std::string WritePngAtomic(const std::filesystem::path& path, int32_t width, int32_t height, int channels,
                           const uint8_t* pixels, const std::atomic<bool>* cancel);

}  // namespace kocli
