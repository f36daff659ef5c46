// The tool's picture: samples as the file had them (8 or 16 bits, grey or
// colour, with or without alpha), and what the file said about its colour,
// resolution and text, so that it can be written out again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ko::host {

enum class Format { kUnknown, kPng, kJpeg, kWebp, kTiff, kGif, kHeif, kAvif };

// The colour and descriptive data of an image. A field that is empty (or
// unset) was not in the file.
struct Metadata {
    std::vector<uint8_t> icc;  // ICC profile
    std::string iccName = "ICC profile";
    std::optional<int> srgbIntent;                        // rendering intent of an sRGB mark
    std::optional<uint32_t> gamma;                        // file gamma x 100000
    std::optional<std::vector<uint32_t>> chromaticities;  // white x, y, red x, y, green, blue; x 100000
    double dpiX = 0, dpiY = 0;                            // 0: not given
    std::vector<uint8_t> exif;  // a TIFF-structured EXIF block ("II*" or "MM*" first)
    std::string xmp;            // the XMP packet
    std::vector<std::pair<std::string, std::string>> text;  // keyword, UTF-8 value
    bool backgroundColour = false;  // the file named a background colour (bKGD), which is not carried
};

// Samples are stored row after row without gaps: channels x (depth / 8)
// bytes a pixel, 16-bit samples as native uint16_t. Alpha is straight.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 4;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    int depth = 8;     // 8 or 16
    bool palette = false;
    Format format = Format::kUnknown;  // the file's format
    Metadata meta;
    std::unique_ptr<uint8_t[]> pixels;  // not cleared when made

    bool HasAlpha() const { return channels == 2 || channels == 4; }
    bool IsGrey() const { return channels <= 2; }
    size_t BytesPerPixel() const { return static_cast<size_t>(channels) * (depth / 8); }
    size_t RowBytes() const { return BytesPerPixel() * static_cast<size_t>(width); }
    uint8_t* Row(int32_t y) { return pixels.get() + RowBytes() * static_cast<size_t>(y); }
    const uint8_t* Row(int32_t y) const { return pixels.get() + RowBytes() * static_cast<size_t>(y); }
    // Sizes the image and takes storage for its pixels; false when the size
    // does not fit the address space or memory runs out.
    bool Allocate(int32_t w, int32_t h, int ch, int bits);
};

// The samples of a picture wherever they are held (an Image, or memory the
// caller keeps), laid out as in Image: rows without gaps. The memory must
// outlive the view.
struct ImageView {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 4;
    int depth = 8;
    const uint8_t* pixels = nullptr;
    const Metadata* meta = nullptr;

    ImageView() = default;
    // Every Image can be read through a view of it.
    ImageView(const Image& image)  // NOLINT(google-explicit-constructor)
        : width(image.width),
          height(image.height),
          channels(image.channels),
          depth(image.depth),
          pixels(image.pixels.get()),
          meta(&image.meta) {}

    bool HasAlpha() const { return channels == 2 || channels == 4; }
    bool IsGrey() const { return channels <= 2; }
    size_t RowBytes() const {
        return static_cast<size_t>(channels) * (depth / 8) * static_cast<size_t>(width);
    }
    const uint8_t* Row(int32_t y) const { return pixels + RowBytes() * static_cast<size_t>(y); }
};

// What an encoder is asked for beyond the pixels.
struct EncodeOptions {
    int quality = 90;       // JPEG and lossy WebP, 1..100
    bool lossless = false;  // WebP
    int compression = -1;   // PNG and TIFF deflate level 0..9; -1: the default
    int filter = -1;        // PNG row filter 0..4, 5 adaptive; -1: the default
    int threads = 0;        // PNG compression threads; 0: one per core
};

const char* FormatName(Format f);

}  // namespace ko::host
