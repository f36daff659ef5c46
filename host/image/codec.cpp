#include "image/codec.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ko::host {

bool MemorySink::Write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return true;
}

Format SniffFormat(const uint8_t* d, size_t n) {
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::kPng;
    if (n >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff) return Format::kJpeg;
    if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) return Format::kWebp;
    if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) return Format::kTiff;
    return Format::kUnknown;
}

namespace {
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
}  // namespace

Format FormatOfName(const std::string& name) {
    const std::string n = Lower(name);
    if (n == "png") return Format::kPng;
    if (n == "jpeg" || n == "jpg") return Format::kJpeg;
    if (n == "webp") return Format::kWebp;
    if (n == "tiff" || n == "tif") return Format::kTiff;
    return Format::kUnknown;
}

Format FormatOfExtension(const std::string& extension) {
    if (extension.size() < 2 || extension[0] != '.') return Format::kUnknown;
    return FormatOfName(extension.substr(1));
}

const char* ExtensionOf(Format f) {
    switch (f) {
        case Format::kJpeg:
            return ".jpg";
        case Format::kWebp:
            return ".webp";
        case Format::kTiff:
            return ".tif";
        default:
            return ".png";
    }
}

std::string TooManyPixels(int64_t width, int64_t height, int64_t maxPixels) {
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than the limit of " + std::to_string(maxPixels) + " (--max-pixels)";
}

std::string NoMemoryFor(int64_t width, int64_t height) {
    return "out of memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

void NarrowRow(const uint16_t* in, size_t samples, uint8_t* out) {
    for (size_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>((in[i] * 255u + 32767u) / 65535u);
}

std::string DecodeImage(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx) {
    if (size == 0) return "not an image file (it is empty)";
    std::string err;
    switch (SniffFormat(data, size)) {
        case Format::kPng:
            err = DecodePng(data, size, maxPixels, out, ctx);
            out.format = Format::kPng;
            break;
        case Format::kJpeg:
            err = DecodeJpeg(data, size, maxPixels, out, ctx);
            out.format = Format::kJpeg;
            break;
        case Format::kWebp:
            err = DecodeWebp(data, size, maxPixels, out, ctx);
            out.format = Format::kWebp;
            break;
        case Format::kTiff:
            err = DecodeTiff(data, size, maxPixels, out, ctx);
            out.format = Format::kTiff;
            break;
        case Format::kUnknown:
            if (size < 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", size) == 0)
                return "truncated: the file ends early";
            return "not an image file (PNG, JPEG, WebP or TIFF)";
    }
    if (!err.empty()) out.pixels.reset();
    if (err.empty()) CheckIccProfile(out, ctx);
    return err;
}

std::string DecodeImage(const uint8_t* data, size_t size, int64_t maxPixels, Image& out) {
    CodecContext ctx;
    return DecodeImage(data, size, maxPixels, out, ctx);
}

std::string EncodeImage(Format f, const RowSource& rows, const EncodeOptions& options, ByteSink& sink,
                        CodecContext& ctx) {
    switch (f) {
        case Format::kJpeg:
            return EncodeJpeg(rows, options, sink, ctx);
        case Format::kWebp:
            return EncodeWebp(rows, options, sink, ctx);
        case Format::kTiff:
            return EncodeTiff(rows, options, sink, ctx);
        default:
            return EncodePng(rows, options, sink, ctx);
    }
}

}  // namespace ko::host
