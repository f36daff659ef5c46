// A picture file read row by row, in order, so that its pixels never have
// to be held whole: for a picture read twice, once for its mask and once
// as the finished picture's rows are written. The rows are the bytes the
// whole-file decoder gives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image/codec.h"
#include "image/image.h"

namespace ko::host {

class RowReader {
  public:
    virtual ~RowReader() = default;
    // The picture's size and layout (pixels stay null); its metadata once
    // Finish has run.
    const Image& Header() const { return header_; }
    // The next count rows into out, Header().RowBytes() bytes each. An
    // empty string or the fault.
    virtual std::string Read(uint8_t* out, int32_t count) = 0;
    // Goes past the next count rows, checking them as Read does, for a
    // reader that needs the file's soundness and metadata but not its
    // pixels. An empty string or the fault.
    virtual std::string Skip(int32_t count);
    // After the last row: reads the rest of the file and its metadata into
    // the header. An empty string or the fault.
    virtual std::string Finish() = 0;

  protected:
    Image header_;
};

// Opens a file for reading by rows. Returns null with an empty fault when
// the file is not one read this way (its format, interlacing, or an EXIF
// turn or colour conversion that needs the whole picture); then it is read
// whole. ctx's header check sees the size, and its cancel and progress
// are followed; the reader keeps a pointer to ctx.
std::unique_ptr<RowReader> OpenRowReader(const std::string& name, int64_t maxPixels, CodecContext& ctx,
                                         std::string& fault);

// The readers, each in its codec's file; they take the open file over.
std::unique_ptr<RowReader> OpenPngRows(std::FILE* file, int64_t maxPixels, CodecContext& ctx,
                                       std::string& fault);
std::unique_ptr<RowReader> OpenJpegRows(std::FILE* file, int64_t maxPixels, CodecContext& ctx,
                                        std::string& fault);

}  // namespace ko::host
