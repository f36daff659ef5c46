// Reading and writing images of every format the tool knows. Decoders take
// the whole file in memory (a file's bytes are small beside its pixels, and
// a pipe can then be read like a file); encoders take their rows from a
// RowSource as they need them and hand the bytes to a ByteSink, so a
// picture made row by row never has to exist whole.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/image.h"

namespace ko::host {

// Where encoded bytes go.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // False when the bytes could not be written; Fault() then says why.
    virtual bool Write(const void* data, size_t size) = 0;
    virtual std::string Fault() const { return "cannot write"; }
};

// A ByteSink that keeps the bytes.
class MemorySink : public ByteSink {
  public:
    bool Write(const void* data, size_t size) override;
    std::vector<uint8_t> bytes;
};

// The picture to encode. row(y, out) fills out with row y: channels x
// width samples, 16-bit ones as native uint16_t. It may be called from
// several threads at once, for different rows, and for a row more than
// once.
struct RowSource {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 4;
    int depth = 8;
    const Metadata* meta = nullptr;
    std::function<void(int32_t y, uint8_t* out)> row;
    size_t RowBytes() const { return static_cast<size_t>(width) * channels * (depth / 8); }
};

// Looks at an image's size and depth (8 or 16 bits a sample, as it will be
// held) before its pixels are read: returns an empty string to go on, or why
// the image is refused.
using HeaderCheck = std::function<std::string(int32_t width, int32_t height, int depth)>;

// What a codec reports back and listens to while it works.
struct CodecContext {
    const std::atomic<bool>* cancel = nullptr;  // polled between groups of rows
    // Called with the fraction done, 0..1, from the calling thread.
    std::function<void(double)> progress;
    // What the output could not hold, in a few words each ("gAMA", "DPI").
    std::vector<std::string> dropped;
    // What a reader found worth telling about the input, a phrase each
    // ("the file holds a PNG image, but its name says JPEG: read as PNG").
    std::vector<std::string> notes;
    // Decoders show it the image's size before reading a pixel; a refusal
    // (non-empty) is the decoder's fault.
    HeaderCheck checkHeader;
    // Decoders fail a damaged file (truncated, corrupt data) unless this
    // is set; then they read it as far as it goes and say what was wrong.
    bool acceptDamaged = false;
    std::string damage;
    // What a decoder let go of, in a sentence each ("the ICC profile ... was dropped").
    std::vector<std::string> warnings;
    std::string CheckHeader(int64_t width, int64_t height, int depth = 8) const {
        return checkHeader ? checkHeader(static_cast<int32_t>(width), static_cast<int32_t>(height), depth)
                           : std::string();
    }
    bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    void Progress(double f) const {
        if (progress) progress(f);
    }
};

// The format of a file from its first bytes.
Format SniffFormat(const uint8_t* data, size_t size);
// The format an extension (".png", ".JPG", ...) names; kUnknown for others.
Format FormatOfExtension(const std::string& extension);
// The format named by --format ("png", "jpeg", "jpg", "webp", "tiff", "tif",
// "avif"; "gif", "heic" and "heif" name formats that are only read).
Format FormatOfName(const std::string& name);
// Whether this build writes format f.
bool CanWrite(Format f);
// The bits a sample that format f writes a picture of depth bits at: PNG
// and TIFF keep 16, AVIF takes 12, JPEG and WebP 8.
int WrittenDepth(Format f, int depth);
// The formats this build writes, for messages: "png, jpeg, webp, tiff or avif".
std::string WritableFormats();
// The formats this build reads: "PNG, JPEG, WebP, TIFF, GIF, HEIF or AVIF".
std::string ReadableFormats();
// The usual extension of a format, with its dot.
const char* ExtensionOf(Format f);

// Decodes a file of any known format. Images of more than maxPixels pixels
// are refused from their header. Returns an empty string or the fault.
std::string DecodeImage(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx);

// The same without progress, cancel or header check: the entry for fuzzing.
std::string DecodeImage(const uint8_t* data, size_t size, int64_t maxPixels, Image& out);

// Encodes rows as format f. Returns an empty string, "cancelled", or the
// fault.
std::string EncodeImage(Format f, const RowSource& rows, const EncodeOptions& options, ByteSink& sink,
                        CodecContext& ctx);

// The codecs, each in a file of its own.
std::string DecodePng(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx);
// A PNG read as it comes: head holds its first bytes, rest the others.
std::string DecodePngStream(const uint8_t* head, size_t headSize, std::FILE* rest, int64_t maxPixels,
                            Image& out, CodecContext& ctx);
std::string EncodePng(const RowSource& rows, const EncodeOptions& options, ByteSink& sink, CodecContext& ctx);
std::string DecodeJpeg(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx);
std::string EncodeJpeg(const RowSource& rows, const EncodeOptions& options, ByteSink& sink,
                       CodecContext& ctx);
std::string DecodeWebp(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx);
std::string EncodeWebp(const RowSource& rows, const EncodeOptions& options, ByteSink& sink,
                       CodecContext& ctx);
std::string DecodeTiff(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx);
std::string EncodeTiff(const RowSource& rows, const EncodeOptions& options, ByteSink& sink,
                       CodecContext& ctx);
// Those a build may leave out (KOSHADOW_WITH_GIF, _HEIF, _AVIF).
std::string DecodeGif(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx);
std::string DecodeHeif(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx);
std::string DecodeAvif(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx);
std::string EncodeAvif(const RowSource& rows, const EncodeOptions& options, ByteSink& sink,
                       CodecContext& ctx);
// A TIFF-structured EXIF block from the payload of an ISO media file's Exif
// item (a 4-byte offset to the TIFF header first) or one that starts
// "Exif\0\0"; empty when it is neither.
std::vector<uint8_t> TiffExif(const uint8_t* data, size_t size);

// Drops the picture's ICC profile, with a warning, when lcms2 cannot read
// it or it is not for the picture's colours.
void CheckIccProfile(Image& image, CodecContext& ctx);

// Shared by the codecs.
std::string TooManyPixels(int64_t width, int64_t height, int64_t maxPixels);
std::string NoMemoryFor(int64_t width, int64_t height);
// An 8-bit copy of a row of 16-bit samples, rounded.
void NarrowRow(const uint16_t* in, size_t samples, uint8_t* out);

}  // namespace ko::host
