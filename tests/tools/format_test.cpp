// The tool over every image format: colour type, depth, colour profile,
// resolution and text survive `make`; names and formats must agree; and
// objects photographed on white get a mask from their background.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/codec.h"
#include "image/exif.h"
#include "tool_harness.h"

#include <cstdio>
#include <jpeglib.h>
#include <tiffio.h>

#if KOSHADOW_WITH_GIF
#include <gif_lib.h>
#endif
#if KOSHADOW_WITH_HEIF
#include <libheif/heif.h>
#endif
#if KOSHADOW_WITH_AVIF
#include <avif/avif.h>
#endif

namespace {

using namespace tooltest;
using ko::host::Format;
using ko::host::Image;
using nlohmann::json;

// A made-up display profile with a well-formed header (readers check it)
// and a made-up description: the tool must carry the bytes, not understand
// them.
std::vector<uint8_t> FakeProfile(bool grey) {
    std::vector<uint8_t> p(132 + 40, 0);
    auto put = [&p](size_t at, const char* four) { std::memcpy(&p[at], four, 4); };
    auto put32 = [&p](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) p[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
    };
    put32(0, static_cast<uint32_t>(p.size()));
    put32(8, 0x02100000);
    put(12, "mntr");
    put(16, grey ? "GRAY" : "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    put32(68, 0x0000F6D6);  // D50
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 0);  // no tags
    for (size_t i = 132; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
    return p;
}

// A w x h image of the given kind: a transparent frame (where there is
// alpha) around an opaque patch of varied samples, with a half-transparent
// rim. 16-bit samples use all 16 bits. At most 40 x 40 pixels.
Image MakeImage(int w, int h, int channels, int depth) {
    Image im;
    EXPECT_TRUE(im.Allocate(w, h, channels, depth));
    const bool alpha = im.HasAlpha();
    const int colours = alpha ? channels - 1 : channels;
    const uint32_t maxv = depth == 16 ? 65535 : 255;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 3 && y >= 3 && x < w - 3 && y < h - 3;
            const bool rim = inside && (x == 3 || y == 3 || x == w - 4 || y == h - 4);
            for (int c = 0; c < channels; ++c) {
                uint32_t v;
                if (alpha && c == colours)
                    v = !inside ? 0 : rim ? maxv / 2 : maxv;
                else
                    // A smooth ramp (lossy formats keep it well), with the
                    // low byte of 16-bit samples in use.
                    v = depth == 16 ? static_cast<uint32_t>(x * 4 + y * 3 + c * 40) * 257u +
                                          (x * 13 + y * 7 + c) % 200u
                                    : static_cast<uint32_t>(x * 4 + y * 3 + c * 40);
                const size_t i = (static_cast<size_t>(y) * w + x) * channels + c;
                if (depth == 16)
                    reinterpret_cast<uint16_t*>(im.pixels.get())[i] = static_cast<uint16_t>(v);
                else
                    im.pixels[i] = static_cast<uint8_t>(v);
            }
        }
    return im;
}

void WriteImage(const fs::path& path, Format f, const Image& im,
                const ko::host::EncodeOptions& options = {}) {
    ko::host::RowSource rows;
    rows.width = im.width;
    rows.height = im.height;
    rows.channels = im.channels;
    rows.depth = im.depth;
    rows.meta = &im.meta;
    rows.row = [&im](int32_t y, uint8_t* out) { std::memcpy(out, im.Row(y), im.RowBytes()); };
    ko::host::MemorySink sink;
    ko::host::CodecContext ctx;
    ASSERT_EQ(ko::host::EncodeImage(f, rows, options, sink, ctx), "");
    WriteBytes(path, sink.bytes);
}

Image ReadImage(const fs::path& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    Image im;
    ko::host::CodecContext ctx;
    EXPECT_EQ(ko::host::DecodeImage(bytes.data(), bytes.size(), 1 << 30, im, ctx), "") << path;
    return im;
}

uint32_t Sample(const Image& im, int x, int y, int c) {
    const size_t i = (static_cast<size_t>(y) * im.width + x) * im.channels + c;
    return im.depth == 16 ? reinterpret_cast<const uint16_t*>(im.pixels.get())[i] : im.pixels[i];
}

struct FormatCase {
    const char* name;
    Format format;
    const char* extension;
    int channels;
    int depth;
    bool lossy;     // compare object pixels within a tolerance
    bool holdsDpi;  // the format has a place for the resolution
};

class FormatTable : public ::testing::TestWithParam<FormatCase> {
  protected:
    ScratchDir dir_;
};

TEST_P(FormatTable, MakeKeepsObjectColourTypeDepthProfileAndResolution) {
    const FormatCase& c = GetParam();
    Image in = MakeImage(24, 20, c.channels, c.depth);
    in.meta.icc = FakeProfile(c.channels <= 2 && c.format != Format::kWebp);
    in.meta.dpiX = in.meta.dpiY = 144;
    const fs::path input = dir_ / (std::string("in") + c.extension);
    const fs::path output = dir_ / (std::string("out") + c.extension);
    ko::host::EncodeOptions options;
    options.quality = 100;
    options.lossless = true;
    WriteImage(input, c.format, in, options);

    // JPEG holds no alpha, so it is laid on a background there.
    std::vector<std::string> args{"make", input.string(), "-o", output.string(), "-x", "4", "-y",
                                  "4",    "-b",           "2",  "--json",        "-q"};
    const bool flatten = c.format == Format::kJpeg;
    if (flatten) args.insert(args.end(), {"--background", "#FFFFFF"});
    if (c.format == Format::kWebp) args.push_back("--lossless");
    if (c.format == Format::kJpeg || c.format == Format::kAvif) args.insert(args.end(), {"--quality", "100"});
    const RunResult r = RunTool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json j = json::parse(Lines(r.out).at(0));
    const int left = j["image"]["left"], top = j["image"]["top"];

    const Image out = ReadImage(output);
    const bool grey = c.channels <= 2 && c.format != Format::kWebp;  // WebP has no grey
    const int expected = (grey ? 1 : 3) + (flatten ? 0 : 1);
    EXPECT_EQ(out.channels, expected);
    EXPECT_EQ(out.depth, c.depth);
    EXPECT_EQ(out.width, j["canvas"]["width"].get<int>());
    EXPECT_EQ(out.meta.icc, in.meta.icc);
    if (c.holdsDpi) {
        EXPECT_DOUBLE_EQ(out.meta.dpiX, 144.0);
        EXPECT_DOUBLE_EQ(out.meta.dpiY, 144.0);
    } else {
        EXPECT_EQ(out.meta.dpiX, 0.0);
    }
    // The opaque inside of the object is unchanged, sample for sample (for
    // JPEG, within its loss on the mean).
    const int colours = in.HasAlpha() ? in.channels - 1 : in.channels;
    int worst = 0;
    int64_t sum = 0, count = 0;
    for (int y = 4; y < in.height - 4; ++y)
        for (int x = 4; x < in.width - 4; ++x)
            for (int k = 0; k < (grey ? 1 : 3); ++k) {
                const int want = static_cast<int>(Sample(in, x, y, colours == 1 ? 0 : k));
                const int got = static_cast<int>(Sample(out, x + left, y + top, k));
                worst = std::max(worst, std::abs(want - got));
                sum += std::abs(want - got);
                ++count;
            }
    if (c.lossy)
        EXPECT_LE(sum, count * 4) << "object pixels changed";
    else
        EXPECT_EQ(worst, 0) << "object pixels changed";
}

const FormatCase kFormatCases[] = {
    {"PngGrey8", Format::kPng, ".png", 1, 8, false, true},
    {"PngGreyAlpha8", Format::kPng, ".png", 2, 8, false, true},
    {"PngRgb8", Format::kPng, ".png", 3, 8, false, true},
    {"PngRgba8", Format::kPng, ".png", 4, 8, false, true},
    {"PngGrey16", Format::kPng, ".png", 1, 16, false, true},
    {"PngGreyAlpha16", Format::kPng, ".png", 2, 16, false, true},
    {"PngRgb16", Format::kPng, ".png", 3, 16, false, true},
    {"PngRgba16", Format::kPng, ".png", 4, 16, false, true},
    {"TiffGrey8", Format::kTiff, ".tif", 1, 8, false, true},
    {"TiffGreyAlpha16", Format::kTiff, ".tif", 2, 16, false, true},
    {"TiffRgb16", Format::kTiff, ".tiff", 3, 16, false, true},
    {"TiffRgba8", Format::kTiff, ".tif", 4, 8, false, true},
    {"JpegGrey", Format::kJpeg, ".jpg", 1, 8, true, true},
    {"JpegRgb", Format::kJpeg, ".jpeg", 3, 8, true, true},
    {"WebpRgbLossless", Format::kWebp, ".webp", 3, 8, false, false},
    {"WebpRgbaLossless", Format::kWebp, ".webp", 4, 8, false, false},
#if KOSHADOW_WITH_AVIF
    {"AvifRgb", Format::kAvif, ".avif", 3, 8, true, false},
    {"AvifRgba", Format::kAvif, ".avif", 4, 8, true, false},
#endif
};
INSTANTIATE_TEST_SUITE_P(Formats, FormatTable, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& i) {
                             return std::string(i.param.name);
                         });

class FormatTest : public ::testing::Test {
  protected:
    ScratchDir dir_;
};

// A grey image under a coloured shadow becomes colour.
TEST_F(FormatTest, GreyUnderAColouredListIsColour) {
    WriteImage(dir_ / "in.png", Format::kPng, MakeImage(20, 18, 2, 8));
    const RunResult r = RunTool({"make", (dir_ / "in.png").string(), "-o", (dir_ / "out.png").string(),
                                 "--shadow", "3 3 5 0 red", "--shadow", "inset 1 1 2", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadImage(dir_ / "out.png").channels, 4);
}

// A list of shadows keeps the image's depth: an 8-bit image comes out 8-bit
// RGBA (RGB on a background) exactly as the image as 8-bit RGBA does, and a
// 16-bit one 16-bit, its rounding within a level of that; with its
// metadata; a grey image under grey shadows stays grey. The presets and an
// inner shadow alone go the same way.
TEST_F(FormatTest, StackedStylesKeepEveryDepthAndColourType) {
    const std::vector<std::vector<std::string>> stacks{
        {"--shadow", "inset 2 2 4", "--shadow", "3 3 5 0 #404040"},
        {"--preset", "product", "--color", "#202020"},
        {"--type", "inner", "--x", "2", "--y", "3"},
    };
    for (const std::vector<std::string>& style : stacks)
        for (int channels : {1, 2, 3, 4})
            for (int depth : {8, 16}) {
                SCOPED_TRACE(style[1] + ", " + std::to_string(channels) + " channels, " +
                             std::to_string(depth) + " bits");
                std::vector<std::string> stack = style;
                stack.insert(stack.end(), {"--json", "-q"});
                Image in = MakeImage(20, 18, channels, depth);
                // (A grey profile does not describe the RGB picture.)
                if (channels >= 3) in.meta.icc = FakeProfile(false);
                // The same picture as 8-bit RGBA, 16-bit samples rounded.
                Image rgba = MakeImage(20, 18, 4, 8);
                for (int y = 0; y < in.height; ++y)
                    for (int x = 0; x < in.width; ++x)
                        for (int c = 0; c < 4; ++c) {
                            const bool alpha = c == 3;
                            const int from = channels <= 2 ? (alpha ? 1 : 0) : c;
                            uint32_t v = depth == 16 ? 65535 : 255;
                            if (!alpha || in.HasAlpha()) v = Sample(in, x, y, from);
                            if (depth == 16) v = (v * 255u + 32767u) / 65535u;
                            rgba.pixels[(static_cast<size_t>(y) * in.width + x) * 4 + c] =
                                static_cast<uint8_t>(v);
                        }
                WriteImage(dir_ / "in.png", Format::kPng, in);
                WriteImage(dir_ / "rgba.png", Format::kPng, rgba);
                std::vector<std::string> args{"make", (dir_ / "in.png").string(), "-o",
                                              (dir_ / "out.png").string()};
                args.insert(args.end(), stack.begin(), stack.end());
                RunResult r = RunTool(args);
                ASSERT_EQ(r.exitCode, 0) << r.err;
                const bool grey = channels <= 2;
                EXPECT_EQ(json::parse(Lines(r.out).at(0))["channels"], grey ? 2 : 4);
                EXPECT_EQ(json::parse(Lines(r.out).at(0))["depth"], depth);
                args = {"make", (dir_ / "rgba.png").string(), "-o", (dir_ / "want.png").string()};
                args.insert(args.end(), stack.begin(), stack.end());
                ASSERT_EQ(RunTool(args).exitCode, 0);
                const Image out = ReadImage(dir_ / "out.png"), want = ReadImage(dir_ / "want.png");
                EXPECT_EQ(out.channels, grey ? 2 : 4);
                EXPECT_EQ(out.depth, depth);
                EXPECT_EQ(out.meta.icc, in.meta.icc);
                ASSERT_EQ(out.width, want.width);
                ASSERT_EQ(out.height, want.height);
                // Each sample against the RGBA picture's (grey: its grey and
                // alpha), 16-bit ones rounded; the colour of a pixel clear in
                // both is hidden and left out.
                auto rounded = [&](int x, int y, int c) {
                    const uint32_t v = Sample(out, x, y, c);
                    return static_cast<int>(depth == 16 ? (v * 255u + 32767u) / 65535u : v);
                };
                int worst = 0;
                for (int y = 0; y < out.height; ++y)
                    for (int x = 0; x < out.width; ++x) {
                        if (depth == 16 && rounded(x, y, out.channels - 1) == 0 && Sample(want, x, y, 3) == 0)
                            continue;
                        for (int c = 0; c < out.channels; ++c) {
                            const int from = grey && c == 1 ? 3 : c;
                            worst = std::max(worst, std::abs(rounded(x, y, c) -
                                                             static_cast<int>(Sample(want, x, y, from))));
                        }
                    }
                EXPECT_LE(worst, depth == 16 ? 1 : 0);
                // On a background the picture has no alpha and JPEG takes it.
                args = {"make",         (dir_ / "in.png").string(),
                        "-o",           (dir_ / "out.jpg").string(),
                        "--background", "#FFFFFF"};
                args.insert(args.end(), stack.begin(), stack.end());
                r = RunTool(args);
                ASSERT_EQ(r.exitCode, 0) << r.err;
                EXPECT_EQ(json::parse(Lines(r.out).at(0))["channels"], grey ? 1 : 3);
                EXPECT_EQ(ReadImage(dir_ / "out.jpg").channels, grey ? 1 : 3);
                // And PNG keeps the 16 bits on it.
                args[3] = (dir_ / "flat.png").string();
                ASSERT_EQ(RunTool(args).exitCode, 0);
                const Image flat = ReadImage(dir_ / "flat.png");
                EXPECT_EQ(flat.channels, grey ? 1 : 3);
                EXPECT_EQ(flat.depth, depth);
            }
}

// A 16-bit picture of stacked shadows written to an 8-bit format is
// narrowed as the library narrows its own stacked picture: plainly, or with
// --dither through the 8 x 8 ordered pattern by the pixel's place, so that
// wide shadows show no bands.
TEST_F(FormatTest, DitherNarrowsA16BitListInto8BitFormats) {
    constexpr int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    WriteImage(dir_ / "in.png", Format::kPng, MakeImage(40, 30, 4, 16));
    for (bool dither : {false, true}) {
        SCOPED_TRACE(dither ? "--dither" : "plain");
        auto run = [&](const char* out, std::vector<std::string> extra) {
            std::vector<std::string> args{"make",
                                          (dir_ / "in.png").string(),
                                          "-o",
                                          (dir_ / out).string(),
                                          "--shadow",
                                          "4px 4px 30px #203040",
                                          "--shadow",
                                          "inset 2px 2px 9px black",
                                          "--background",
                                          "#fafafa",
                                          "-q"};
            if (dither) args.push_back("--dither");
            args.insert(args.end(), extra.begin(), extra.end());
            const RunResult r = RunTool(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        };
        run("deep.png", {});
        run("narrow.webp", {"--lossless"});
        const Image deep = ReadImage(dir_ / "deep.png"), narrow = ReadImage(dir_ / "narrow.webp");
        ASSERT_EQ(deep.depth, 16);
        ASSERT_EQ(narrow.depth, 8);
        ASSERT_EQ(narrow.width, deep.width);
        ASSERT_EQ(narrow.height, deep.height);
        ASSERT_EQ(narrow.channels, deep.channels);
        size_t off = 0, rounded = 0;
        for (int y = 0; y < deep.height; ++y)
            for (int x = 0; x < deep.width; ++x)
                for (int c = 0; c < deep.channels; ++c) {
                    const uint32_t s = Sample(deep, x, y, c);
                    const uint32_t bias =
                        dither ? uint32_t(kBayer[y & 7][x & 7] * 4 + 2) * 65535u / 256u : 32767u;
                    off += Sample(narrow, x, y, c) != std::min<uint32_t>((s * 255u + bias) / 65535u, 255u);
                    rounded += Sample(narrow, x, y, c) != (s * 255u + 32767u) / 65535u;
                }
        EXPECT_EQ(off, 0u);
        // The dither moves many samples off plain rounding.
        if (dither) {
            EXPECT_GT(rounded, size_t(deep.width) * deep.height / 8);
        }
    }
}

// The record's depth is the depth written, the input's beside it: a
// 16-bit picture goes into JPEG and WebP at 8 bits, into AVIF at 12, into
// PNG and TIFF at 16; the plain road and a list alike.
TEST_F(FormatTest, RecordGivesTheDepthWritten) {
    struct Case {
        const char* extension;
        int written;  // of a 16-bit input
    };
    std::vector<Case> cases{{".png", 16}, {".tif", 16}, {".jpg", 8}, {".webp", 8}};
    if (ko::host::CanWrite(Format::kAvif)) cases.push_back({".avif", 12});
    for (int depth : {8, 16}) {
        WriteImage(dir_ / "in.png", Format::kPng, MakeImage(24, 20, 4, depth));
        for (const Case& c : cases)
            for (bool list : {false, true}) {
                SCOPED_TRACE(std::to_string(depth) + " bits into " + c.extension + (list ? ", a list" : ""));
                const fs::path out = dir_ / (std::string("out") + c.extension);
                std::vector<std::string> args{
                    "make", (dir_ / "in.png").string(), "-o", out.string(), "--json", "--background",
                    "white"};
                if (list) args.insert(args.end(), {"--shadow", "3 3 5 black", "--shadow", "inset 1 1 2"});
                const RunResult r = RunTool(args);
                ASSERT_EQ(r.exitCode, 0) << r.err;
                const json j = json::parse(Lines(r.out).at(0));
                const int written = depth == 16 ? c.written : 8;
                EXPECT_EQ(j["depth"], written);
                EXPECT_EQ(j["inputDepth"], depth);
                // What is read back (AVIF's 12 bits are read as 16).
                EXPECT_EQ(ReadImage(out).depth, written > 8 ? 16 : 8);
            }
    }
}

// PNG carries everything; JPEG and TIFF name what they leave out, once.
// An EXIF block of an orientation alone is whole in TIFF, whose own
// orientation says the same.
TEST_F(FormatTest, MetadataTravelsOrIsNamedOnce) {
    Image in = MakeImage(16, 16, 4, 8);
    in.meta.icc = FakeProfile(false);
    in.meta.gamma = 45455;
    in.meta.chromaticities = std::vector<uint32_t>{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    in.meta.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    in.meta.text = {{"Title", "A cup"}, {"Comment", "Grüße"}};
    const std::vector<uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                                       3,   0,   0, 0,  1, 0, 1, 0, 0, 0, 0,    0,    0};
    in.meta.exif = exif;
    in.meta.dpiX = in.meta.dpiY = 300;
    const fs::path input = dir_ / "in.png";
    WriteImage(input, Format::kPng, in);

    struct Case {
        const char* name;
        std::vector<std::string> lost;
    };
    for (const Case& c :
         {Case{"out.png", {}}, Case{"out.jpg", {"gAMA", "cHRM", "text (1 entry)"}},
          Case{"out.tif", {"gAMA", "cHRM"}}, Case{"out.webp", {"gAMA", "cHRM", "DPI", "text (2 entries)"}}}) {
        SCOPED_TRACE(c.name);
        const RunResult r = RunTool(
            {"make", input.string(), "-o", (dir_ / c.name).string(), "--background", "#808080", "-q"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (c.lost.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            for (const std::string& l : c.lost)
                EXPECT_NE(r.err.find(l), std::string::npos) << l << " in " << r.err;
            EXPECT_EQ(r.err.find("EXIF"), std::string::npos) << r.err;
        }
        const Image out = ReadImage(dir_ / c.name);
        EXPECT_EQ(out.meta.icc, in.meta.icc);
        EXPECT_EQ(out.meta.xmp, in.meta.xmp);
        if (std::string(c.name) != "out.tif") {
            EXPECT_EQ(out.meta.exif, exif);
        }
        if (std::string(c.name) == "out.png") {
            EXPECT_EQ(out.meta.gamma, in.meta.gamma);
            EXPECT_EQ(out.meta.chromaticities, in.meta.chromaticities);
            EXPECT_EQ(out.meta.text, in.meta.text);
            EXPECT_EQ(out.meta.dpiX, 300);
        }
    }
}

TEST_F(FormatTest, JpegOrientationIsApplied) {
    // Stored 4 x 2, to be shown turned a quarter clockwise (orientation 6).
    Image in = MakeImage(40, 20, 3, 8);
    in.meta.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    const fs::path input = dir_ / "turned.jpg";
    ko::host::EncodeOptions q;
    q.quality = 100;
    WriteImage(input, Format::kJpeg, in, q);
    const RunResult r = RunTool({"bounds", input.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["width"], 20);
    EXPECT_EQ(j["height"], 40);
}

#if KOSHADOW_WITH_GIF
// A GIF of one or two frames of 6 x 4 at (3, 2) on a 12 x 10 screen, index
// 0 transparent, 1 red, 2 green.
void WriteGif(const fs::path& path, int frames) {
    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    ASSERT_NE(gif, nullptr);
    const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    ASSERT_EQ(EGifPutScreenDesc(gif, 12, 10, 2, 0, map), GIF_OK);
    for (int f = 0; f < frames; ++f) {
        const GifByteType control[4] = {1, 0, 0, 0};  // transparent index 0
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
        ASSERT_EQ(EGifPutImageDesc(gif, 3, 2, 6, 4, false, nullptr), GIF_OK);
        for (int y = 0; y < 4; ++y) {
            GifPixelType line[6] = {0, 1, 1, 2, 2, 0};
            ASSERT_EQ(EGifPutLine(gif, line, 6), GIF_OK);
        }
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
}
#endif

// GIF (its first frame on its screen), HEIC and AVIF are read as other
// image tools read them, the file's turn applied; animations are refused.
TEST_F(FormatTest, GifHeifAndAvifAreRead) {
    auto bounds = [&](const fs::path& file) {
        const RunResult r = RunTool({"bounds", file.string(), "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.exitCode == 0 ? json::parse(r.out) : json();
    };
#if KOSHADOW_WITH_GIF
    WriteGif(dir_ / "still.gif", 1);
    const Image gif = ReadImage(dir_ / "still.gif");
    ASSERT_EQ(gif.channels, 4);
    EXPECT_EQ(gif.width, 12);
    EXPECT_EQ(gif.height, 10);
    EXPECT_EQ(Sample(gif, 4, 2, 0), 255u);  // red
    EXPECT_EQ(Sample(gif, 4, 2, 3), 255u);
    EXPECT_EQ(Sample(gif, 6, 5, 1), 255u);  // green
    EXPECT_EQ(Sample(gif, 3, 2, 3), 0u);    // the transparent index
    EXPECT_EQ(Sample(gif, 0, 0, 3), 0u);    // off the frame
    EXPECT_EQ(bounds(dir_ / "still.gif")["content"],
              (json{{"left", 4}, {"top", 2}, {"width", 4}, {"height", 4}}));
    WriteGif(dir_ / "moving.gif", 2);
    const RunResult moving =
        RunTool({"make", (dir_ / "moving.gif").string(), "-o", (dir_ / "m.png").string()});
    EXPECT_EQ(moving.exitCode, 1);
    EXPECT_NE(moving.err.find("animated GIF files are not supported"), std::string::npos) << moving.err;
#endif
#if KOSHADOW_WITH_HEIF
    {
        // A 20 x 14 HEIC, made with libheif's HEVC encoder.
        heif_context* ctx = heif_context_alloc();
        heif_encoder* encoder = nullptr;
        if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
            heif_image* image = nullptr;
            ASSERT_EQ(
                heif_image_create(20, 14, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code,
                heif_error_Ok);
            ASSERT_EQ(heif_image_add_plane(image, heif_channel_interleaved, 20, 14, 8).code, heif_error_Ok);
            int stride = 0;
            uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
            for (int y = 0; y < 14; ++y) std::memset(plane + y * stride, 200, 60);
            heif_encoder_set_lossy_quality(encoder, 90);
            ASSERT_EQ(heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code, heif_error_Ok);
            ASSERT_EQ(heif_context_write_to_file(ctx, (dir_ / "phone.heic").c_str()).code, heif_error_Ok);
            heif_encoder_release(encoder);
            heif_image_release(image);
            const json b = bounds(dir_ / "phone.heic");
            EXPECT_EQ(b["width"], 20);
            EXPECT_EQ(b["height"], 14);
            const RunResult made = RunTool({"make", (dir_ / "phone.heic").string(), "-q"});
            EXPECT_EQ(made.exitCode, 0) << made.err;
            EXPECT_TRUE(fs::exists(dir_ / "phone.shadow.png"));
        }
        heif_context_free(ctx);
    }
#endif
#if KOSHADOW_WITH_AVIF
    {
        // A 16 x 10 AVIF that asks to be shown turned a quarter
        // counter-clockwise: 10 x 16, its left column on the bottom row.
        avifImage* image = avifImageCreate(16, 10, 8, AVIF_PIXEL_FORMAT_YUV444);
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, image);
        rgb.format = AVIF_RGB_FORMAT_RGBA;
        std::vector<uint8_t> px(16 * 10 * 4, 0);
        for (int y = 0; y < 10; ++y) px[static_cast<size_t>(y) * 16 * 4 + 3] = 255;  // column 0 opaque
        rgb.pixels = px.data();
        rgb.rowBytes = 16 * 4;
        ASSERT_EQ(avifImageRGBToYUV(image, &rgb), AVIF_RESULT_OK);
        image->transformFlags |= AVIF_TRANSFORM_IROT;
        image->irot.angle = 1;
        avifEncoder* encoder = avifEncoderCreate();
        encoder->minQuantizer = encoder->maxQuantizer = 0;
        encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = 0;
        avifRWData out = AVIF_DATA_EMPTY;
        ASSERT_EQ(avifEncoderWrite(encoder, image, &out), AVIF_RESULT_OK);
        WriteBytes(dir_ / "turned.avif", std::vector<uint8_t>(out.data, out.data + out.size));
        avifRWDataFree(&out);
        avifEncoderDestroy(encoder);
        avifImageDestroy(image);
        const json b = bounds(dir_ / "turned.avif");
        EXPECT_EQ(b["width"], 10);
        EXPECT_EQ(b["height"], 16);
        EXPECT_EQ(b["content"], (json{{"left", 0}, {"top", 15}, {"width", 10}, {"height", 1}}));
    }
    // --format avif writes at --quality: the lower, the smaller.
    const Image photo = MakeImage(40, 40, 4, 8);
    WriteImage(dir_ / "photo.png", Format::kPng, photo);
    for (const char* q : {"30", "95"}) {
        const RunResult r = RunTool({"make", (dir_ / "photo.png").string(), "--format", "avif", "--quality",
                                     q, "-o", (dir_ / (std::string("q") + q + ".avif")).string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_LT(fs::file_size(dir_ / "q30.avif"), fs::file_size(dir_ / "q95.avif"));
    EXPECT_EQ(ReadImage(dir_ / "q30.avif").channels, 4);
#endif
}

// A print JPEG of 8 x 8 in CMYK or YCCK, inks as Adobe writes them (255:
// none): cyan-free, full magenta, yellow-free, no black.
std::vector<uint8_t> CmykJpeg(J_COLOR_SPACE stored) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = 8;
    c.image_height = 8;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(8 * 4);
    for (size_t x = 0; x < 8; ++x) {
        row[x * 4] = 255;
        row[x * 4 + 1] = 0;
        row[x * 4 + 2] = 255;
        row[x * 4 + 3] = 255;
    }
    for (int y = 0; y < 8; ++y) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return bytes;
}

// CMYK and YCCK JPEGs are read as RGB; without a profile by the standard
// inversion, and the tool says so.
TEST_F(FormatTest, CmykAndYcckJpegsBecomeRgb) {
    for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(stored == JCS_CMYK ? "CMYK" : "YCCK");
        WriteBytes(dir_ / "print.jpg", CmykJpeg(stored));
        const Image im = ReadImage(dir_ / "print.jpg");
        ASSERT_EQ(im.channels, 3);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(static_cast<int>(Sample(im, 4, 4, c)), c == 1 ? 0 : 255, 3) << c;
        const RunResult r =
            RunTool({"make", (dir_ / "print.jpg").string(), "-o", (dir_ / "out.png").string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(
            r.err.find("print.jpg: note: a CMYK JPEG without a CMYK ICC profile: converted to RGB by the "
                       "standard inversion"),
            std::string::npos)
            << r.err;
    }
}

// Each EXIF orientation against a picture whose quadrants have four
// colours: the corner of the stored picture that each corner of the shown
// one comes from is known from the orientation's definition, and the
// output says orientation 1, so that no viewer turns it again.
TEST_F(FormatTest, EveryOrientationTurnsThePixelsAndIsWrittenAsOne) {
    enum Corner { kTL, kTR, kBL, kBR };
    const uint8_t colours[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 220}};
    constexpr int kW = 48, kH = 32;  // stored; quadrants of 24 x 16
    Image in;
    ASSERT_TRUE(in.Allocate(kW, kH, 3, 8));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            std::memcpy(&in.pixels[(static_cast<size_t>(y) * kW + x) * 3],
                        colours[(y < kH / 2 ? 0 : 2) + (x < kW / 2 ? 0 : 1)], 3);
    // Where the shown top-left and top-right corners come from; the bottom
    // corners come from the stored corners opposite those.
    struct Row {
        int orientation;
        Corner topLeft, topRight;
    };
    const Row rows[] = {{1, kTL, kTR}, {2, kTR, kTL}, {3, kBR, kBL}, {4, kBL, kBR},
                        {5, kTL, kBL}, {6, kBL, kTL}, {7, kBR, kTR}, {8, kTR, kBR}};
    auto opposite = [](Corner c) { return static_cast<Corner>(3 - c); };
    for (const Row& row : rows)
        for (const char* ext : {".png", ".jpg"}) {
            SCOPED_TRACE(testing::Message() << "orientation " << row.orientation << " into " << ext);
            in.meta.exif = {'I',
                            'I',
                            42,
                            0,
                            8,
                            0,
                            0,
                            0,
                            1,
                            0,
                            0x12,
                            0x01,
                            3,
                            0,
                            1,
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(row.orientation),
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0};
            const fs::path input = dir_ / "turned.jpg", output = dir_ / (std::string("out") + ext);
            ko::host::EncodeOptions q;
            q.quality = 100;
            WriteImage(input, Format::kJpeg, in, q);
            const RunResult r = RunTool({"make", input.string(), "-o", output.string(), "--json", "-q",
                                         "--quality", "100", "--background", "#000000"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const json j = json::parse(Lines(r.out).at(0));
            const int left = j["image"]["left"], top = j["image"]["top"];
            const bool turned = row.orientation >= 5;
            const int w = turned ? kH : kW, h = turned ? kW : kH;
            EXPECT_EQ(j["image"]["width"], w);
            EXPECT_EQ(j["image"]["height"], h);
            const Image out = ReadImage(output);
            ASSERT_FALSE(out.meta.exif.empty());
            EXPECT_EQ(ko::host::ExifOrientation(out.meta.exif), 1);
            const Corner shown[4] = {row.topLeft, row.topRight, opposite(row.topRight),
                                     opposite(row.topLeft)};
            for (int q4 = 0; q4 < 4; ++q4) {
                const int x = left + (q4 % 2 ? 3 * w / 4 : w / 4), y = top + (q4 / 2 ? 3 * h / 4 : h / 4);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(static_cast<int>(Sample(out, x, y, k)), colours[shown[q4]][k], 12)
                        << "shown quadrant " << q4 << ", channel " << k;
            }
        }
}

// Unequal horizontal and vertical resolutions keep their own values in
// every format with a place for them.
TEST_F(FormatTest, UnequalResolutionsStayApart) {
    Image in = MakeImage(16, 16, 4, 8);
    in.meta.dpiX = 72;
    in.meta.dpiY = 144;
    const fs::path input = dir_ / "in.png";
    WriteImage(input, Format::kPng, in);
    for (const char* name : {"out.png", "out.tif", "out.jpg"}) {
        SCOPED_TRACE(name);
        const RunResult r =
            RunTool({"make", input.string(), "-o", (dir_ / name).string(), "--background", "#808080", "-q"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Image out = ReadImage(dir_ / name);
        EXPECT_DOUBLE_EQ(out.meta.dpiX, 72.0);
        EXPECT_DOUBLE_EQ(out.meta.dpiY, 144.0);
    }
}

// The chunk types of a PNG file, in order.
std::vector<std::string> ChunkTypes(const std::vector<uint8_t>& png) {
    std::vector<std::string> types;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t n =
            uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
        types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        at += 12 + size_t{n};
    }
    return types;
}

// The PNG with a chunk put in after IHDR.
std::vector<uint8_t> WithChunk(std::vector<uint8_t> png, const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk = {0, 0, 0, static_cast<uint8_t>(data.size())};
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uint32_t crc = ChunkCrc(&chunk[4], 4 + data.size());
    for (int k = 0; k < 4; ++k) chunk.push_back(static_cast<uint8_t>(crc >> (24 - 8 * k)));
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    return png;
}

// What an input holds is what is kept or named as dropped: nothing is
// added, nothing it lacks is named.
TEST_F(FormatTest, MetadataNotesAreTrue) {
    WriteImage(dir_ / "plain.png", Format::kPng, MakeImage(20, 20, 4, 8));
    const std::vector<uint8_t> plain = ReadBytes(dir_ / "plain.png");
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        const char* output;
        std::vector<std::string> has, lacks;  // chunk types of a PNG output
        const char* note;                     // in the note, or nullptr: no note at all
    };
    const Case cases[] = {
        {"srgb", WithChunk(plain, "sRGB", {0}), "out.png", {"sRGB"}, {"gAMA", "cHRM"}, nullptr},
        {"srgb-webp", WithChunk(plain, "sRGB", {0}), "out.webp", {}, {}, "written without sRGB"},
        {"plain-webp", plain, "out.webp", {}, {}, nullptr},
        {"background", WithChunk(plain, "bKGD", {0, 1, 0, 2, 0, 3}), "out.png", {}, {"bKGD"}, "without bKGD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir_ / "in.png", c.input);
        const RunResult r =
            RunTool({"make", (dir_ / "in.png").string(), "-o", (dir_ / c.output).string(), "-q"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (c.note)
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
        if (std::string(c.output) != "out.png") continue;
        const std::vector<std::string> types = ChunkTypes(ReadBytes(dir_ / c.output));
        for (const std::string& t : c.has)
            EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << t;
        for (const std::string& t : c.lacks)
            EXPECT_EQ(std::find(types.begin(), types.end(), t), types.end()) << t;
    }
    // TIFF: the baseline resolution, and strips of many rows.
    WriteImage(dir_ / "wide.png", Format::kPng, MakeImage(40, 40, 3, 8));
    ASSERT_EQ(
        RunTool({"make", (dir_ / "wide.png").string(), "-o", (dir_ / "wide.tif").string(), "-q"}).exitCode,
        0);
    TIFF* t = TIFFOpen((dir_ / "wide.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint32_t strip = 0, height = 0;
    float xres = 0;
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &strip);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres), 1);
    EXPECT_FLOAT_EQ(xres, 72.0f);
    EXPECT_EQ(strip, height);  // a small picture is one strip
    TIFFClose(t);
}

// A turned JPEG's EXIF states the size of the picture written, not the
// stored one's.
TEST_F(FormatTest, ExifDimensionsAreThoseWritten) {
    Image in = MakeImage(40, 20, 3, 8);
    // IFD0: orientation 6 and the Exif IFD at 38, which holds
    // PixelXDimension 40 and PixelYDimension 20 as LONGs (values at 48, 60).
    in.meta.exif = {'I', 'I',  42,   0, 8, 0,    0,    0,    2, 0,  0x12, 0x01, 3, 0,  1,  0, 0,
                    0,   6,    0,    0, 0, 0x69, 0x87, 4,    0, 1,  0,    0,    0, 38, 0,  0, 0,
                    0,   0,    0,    0, 2, 0,    0x02, 0xA0, 4, 0,  1,    0,    0, 0,  40, 0, 0,
                    0,   0x03, 0xA0, 4, 0, 1,    0,    0,    0, 20, 0,    0,    0, 0,  0,  0, 0};
    ko::host::EncodeOptions q;
    q.quality = 100;
    WriteImage(dir_ / "turned.jpg", Format::kJpeg, in, q);
    for (const char* name : {"out.jpg", "out.png", "out.webp"}) {
        SCOPED_TRACE(name);
        const RunResult r = RunTool({"make", (dir_ / "turned.jpg").string(), "-o", (dir_ / name).string(),
                                     "--background", "white", "-q"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Image out = ReadImage(dir_ / name);
        ASSERT_EQ(out.meta.exif.size(), in.meta.exif.size());
        auto u32 = [&](size_t at) {
            return uint32_t{out.meta.exif[at]} | uint32_t{out.meta.exif[at + 1]} << 8 |
                   uint32_t{out.meta.exif[at + 2]} << 16 | uint32_t{out.meta.exif[at + 3]} << 24;
        };
        EXPECT_EQ(u32(48), static_cast<uint32_t>(out.width));
        EXPECT_EQ(u32(60), static_cast<uint32_t>(out.height));
        EXPECT_GT(out.height, out.width);  // shown upright: 20 wide, 40 tall, and the shadow
    }
}

// A camera's EXIF block in either byte order: IFD0 with Make, Model, the
// orientation and the Exif IFD's place; the Exif IFD with DateTimeOriginal
// and the picture's size. Without exifIfd, IFD0 alone.
std::vector<uint8_t> CameraExif(bool big, uint16_t orientation, uint32_t width, uint32_t height,
                                bool exifIfd = true) {
    std::vector<uint8_t> b;
    auto u16 = [&](uint32_t v) {
        b.push_back(static_cast<uint8_t>(big ? v >> 8 : v));
        b.push_back(static_cast<uint8_t>(big ? v : v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(big ? v >> 16 : v & 0xFFFF);
        u16(big ? v & 0xFFFF : v >> 16);
    };
    const std::string make = "Testcam", model = "Testcam M2 Pro", date = "2024:05:01 10:20:30";
    // IFD0 at 8: 4 entries (58 bytes), then its texts; the Exif IFD after.
    const uint32_t entries = exifIfd ? 4 : 3;
    const uint32_t texts = 8 + 2 + entries * 12 + 4, exifAt = texts + 8 + 16;
    b.insert(b.end(), {static_cast<uint8_t>(big ? 'M' : 'I'), static_cast<uint8_t>(big ? 'M' : 'I')});
    u16(42);
    u32(8);
    u16(entries);
    u16(0x010F), u16(2), u32(static_cast<uint32_t>(make.size() + 1)), u32(texts);
    u16(0x0110), u16(2), u32(static_cast<uint32_t>(model.size() + 1)), u32(texts + 8);
    u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);
    if (exifIfd) u16(0x8769), u16(4), u32(1), u32(exifAt);
    u32(0);
    b.resize(texts + 24, 0);
    std::memcpy(&b[texts], make.c_str(), make.size());
    std::memcpy(&b[texts + 8], model.c_str(), model.size());
    if (!exifIfd) return b;
    u16(3);
    u16(0x9003), u16(2), u32(static_cast<uint32_t>(date.size() + 1)), u32(exifAt + 2 + 3 * 12 + 4);
    u16(0xA002), u16(4), u32(1), u32(width);
    u16(0xA003), u16(4), u32(1), u32(height);
    u32(0);
    b.insert(b.end(), date.begin(), date.end());
    b.push_back(0);
    return b;
}

// A JPEG with camera EXIF, turned by its orientation, keeps the camera's
// fields in TIFF: Make and Model, DateTimeOriginal in an Exif IFD that
// states the size written, and no orientation left to apply; read back by
// libtiff and by the tool. A block of IFD0 alone keeps its Make and Model,
// and nothing is named as dropped.
TEST_F(FormatTest, CameraExifTravelsIntoTiff) {
    for (bool exifIfd : {true, false})
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(big ? "big-endian EXIF" : "little-endian EXIF") +
                         (exifIfd ? "" : ", IFD0 alone"));
            Image in = MakeImage(24, 16, 3, 8);
            in.meta.exif = CameraExif(big, 6, 24, 16, exifIfd);
            WriteImage(dir_ / "in.jpg", Format::kJpeg, in);
            const RunResult r = RunTool({"make", (dir_ / "in.jpg").string(), "-o",
                                         (dir_ / "out.tif").string(), "--background", "white", "-q"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err.find("EXIF"), std::string::npos) << r.err;
            TIFF* t = TIFFOpen((dir_ / "out.tif").c_str(), "r");
            ASSERT_NE(t, nullptr);
            uint32_t w = 0, h = 0;
            uint16_t orientation = 0;
            char *make = nullptr, *model = nullptr, *date = nullptr;
            uint64_t exifAt = 0;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
            EXPECT_GT(h, w) << "the picture was not turned";
            EXPECT_TRUE(TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation));
            EXPECT_EQ(orientation, 1);
            ASSERT_TRUE(TIFFGetField(t, TIFFTAG_MAKE, &make));
            EXPECT_STREQ(make, "Testcam");
            ASSERT_TRUE(TIFFGetField(t, TIFFTAG_MODEL, &model));
            EXPECT_STREQ(model, "Testcam M2 Pro");
            if (!exifIfd) {
                EXPECT_FALSE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifAt));
                TIFFClose(t);
                continue;
            }
            ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifAt));
            ASSERT_TRUE(TIFFReadEXIFDirectory(t, exifAt));
            ASSERT_TRUE(TIFFGetField(t, EXIFTAG_DATETIMEORIGINAL, &date));
            EXPECT_STREQ(date, "2024:05:01 10:20:30");
            uint32_t px = 0, py = 0;
            EXPECT_TRUE(TIFFGetField(t, EXIFTAG_PIXELXDIMENSION, &px));
            EXPECT_TRUE(TIFFGetField(t, EXIFTAG_PIXELYDIMENSION, &py));
            EXPECT_EQ(px, w);
            EXPECT_EQ(py, h);
            TIFFClose(t);
            // The tool reads it back as a block, and writes it on.
            const Image back = ReadImage(dir_ / "out.tif");
            EXPECT_EQ(ko::host::ExifOrientation(back.meta.exif), 1);
            const RunResult again = RunTool({"make", (dir_ / "out.tif").string(), "-o",
                                             (dir_ / "again.jpg").string(), "--background", "white", "-q"});
            ASSERT_EQ(again.exitCode, 0) << again.err;
            const std::vector<uint8_t> e = ReadImage(dir_ / "again.jpg").meta.exif;
            const std::string text(e.begin(), e.end());
            EXPECT_NE(text.find("Testcam M2 Pro"), std::string::npos);
            EXPECT_NE(text.find("2024:05:01 10:20:30"), std::string::npos);
        }
}

// The table of docs/cli.md says, for each output format, what of the
// input's ICC profile, resolution, EXIF and XMP it keeps ("-": dropped and
// named): each cell is checked against a picture made from a PNG that has
// them all.
TEST_F(FormatTest, TheMetadataTableIsWhatHappens) {
    std::ifstream doc(KOSHADOW_CLI_DOC);
    ASSERT_TRUE(doc) << KOSHADOW_CLI_DOC;
    std::vector<std::vector<std::string>> table;
    for (std::string line; std::getline(doc, line);) {
        if (table.empty() && line.rfind("| | PNG | JPEG | WebP | TIFF", 0) != 0) continue;
        if (line.empty() || line[0] != '|') break;
        std::vector<std::string> cells;
        for (size_t at = 1; at < line.size();) {
            const size_t bar = line.find('|', at);
            std::string cell = line.substr(at, bar - at);
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
            at = bar + 1;
        }
        table.push_back(cells);
    }
    ASSERT_GT(table.size(), 2u) << "no metadata table in " << KOSHADOW_CLI_DOC;
    auto cell = [&](const std::string& row, size_t column) -> std::string {
        for (const auto& r : table)
            if (r[0].rfind(row, 0) == 0 && column < r.size()) return r[column];
        ADD_FAILURE() << "no row " << row;
        return "";
    };
    Image in = MakeImage(16, 16, 3, 8);
    in.meta.icc = FakeProfile(false);
    in.meta.dpiX = in.meta.dpiY = 144;
    in.meta.exif = CameraExif(false, 1, 16, 16);
    in.meta.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    WriteImage(dir_ / "in.png", Format::kPng, in);
    for (size_t column = 1; column < table[0].size(); ++column) {
        const std::string format = table[0][column];
        const Format f = ko::host::FormatOfName(format == "JPEG" ? "jpeg" : format);
        if (!ko::host::CanWrite(f)) continue;
        SCOPED_TRACE(format);
        const fs::path out = dir_ / (std::string("out") + ko::host::ExtensionOf(f));
        const RunResult r = RunTool({"make", (dir_ / "in.png").string(), "-o", out.string(), "--background",
                                     "white", "--quality", "100", "-q"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Image got = ReadImage(out);
        const struct {
            const char* row;
            bool there;
            const char* named;
        } fields[] = {{"ICC profile", !got.meta.icc.empty(), "ICC"},
                      {"resolution", got.meta.dpiX == 144, "DPI"},
                      {"EXIF", !got.meta.exif.empty(), "EXIF"},
                      {"XMP", !got.meta.xmp.empty(), "XMP"}};
        for (const auto& field : fields) {
            const bool kept = cell(field.row, column).rfind('-', 0) != 0;
            EXPECT_EQ(field.there, kept) << field.row << ": the table says " << cell(field.row, column);
            if (!kept) {
                EXPECT_NE(r.err.find(field.named), std::string::npos) << field.row << " not named: " << r.err;
            }
        }
    }
}

TEST_F(FormatTest, NamesAndFormatsMustAgree) {
    const Image in = MakeImage(12, 12, 4, 8);
    WriteImage(dir_ / "photo.jpg", Format::kPng, in);  // PNG bytes under a JPEG name
    WriteImage(dir_ / "a.png", Format::kPng, in);
    const std::string a = (dir_ / "a.png").string();
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* message;
    };
    const Case cases[] = {
        {{"make", a, "-o", (dir_ / "x.webp").string(), "--format", "png"},
         2,
         "the name says WebP but --format says PNG"},
        {{"make", a, "-o", (dir_ / "x.bmp").string()}, 2, "cannot tell the format"},
        {{"make", a, "-o", (dir_ / "x.jpg").string()}, 2, "give --background"},
        {{"make", a, "--format", "gif"}, 2, "not a format"},
        {{"make", "-"}, 2, "give -o"},
        {{"make", a, "-o", "-", "--format", "jpeg"}, 2, "give --background"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunTool(c.args);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.exitCode, c.exit);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));
    // The bytes say what a file is; the name's other word is noted.
    const RunResult named = RunTool({"make", (dir_ / "photo.jpg").string(), "-o", (dir_ / "x.png").string()});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_NE(named.err.find("holds a PNG image, but its name says JPEG: read as PNG"), std::string::npos)
        << named.err;
    ASSERT_EQ(RunTool({"make", a, "-o", (dir_ / "y.png").string()}).exitCode, 0);
    EXPECT_EQ(ReadBytes(dir_ / "x.png"), ReadBytes(dir_ / "y.png"));
    // With --format the default name takes its extension.
    const RunResult r = RunTool({"make", a, "--format", "tiff", "-q"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "a.shadow.tif"));
}

TEST_F(FormatTest, StandardInputAndOutput) {
    const Image in = MakeImage(12, 12, 4, 8);
    WriteImage(dir_ / "a.webp", Format::kWebp, in, [] {
        ko::host::EncodeOptions o;
        o.lossless = true;
        return o;
    }());
    // In through a pipe, out through the other, in another format.
    RunOptions stdinFile;
    stdinFile.stdinFile = (dir_ / "a.webp").string();
    const RunResult r = RunTool({"make", "-", "-o", "-", "--format", "png"}, stdinFile);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no "- -> -" beside the picture
    const RunResult named = RunTool({"make", "-", "-o", (dir_ / "named.png").string()}, stdinFile);
    EXPECT_EQ(named.out, "standard input -> " + (dir_ / "named.png").string() + "\n");
    WriteBytes(dir_ / "piped.png", std::vector<uint8_t>(r.out.begin(), r.out.end()));
    const RunResult file =
        RunTool({"make", (dir_ / "a.webp").string(), "-o", (dir_ / "file.png").string(), "-q"});
    ASSERT_EQ(file.exitCode, 0) << file.err;
    EXPECT_EQ(ReadBytes(dir_ / "piped.png"), ReadBytes(dir_ / "file.png"));
    const Image out = ReadImage(dir_ / "piped.png");
    EXPECT_EQ(out.channels, 4);
    // Without --format standard output gets PNG; with it, any format.
    const std::string a = (dir_ / "a.webp").string();
    const RunResult plain = RunTool({"make", a, "-o", "-"}, RunOptions{});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(ko::host::SniffFormat(reinterpret_cast<const uint8_t*>(plain.out.data()), plain.out.size()),
              Format::kPng);
    const RunResult tiff = RunTool({"make", a, "-o", "-", "--format", "tiff"}, RunOptions{});
    ASSERT_EQ(tiff.exitCode, 0) << tiff.err;
    EXPECT_EQ(ko::host::SniffFormat(reinterpret_cast<const uint8_t*>(tiff.out.data()), tiff.out.size()),
              Format::kTiff);
}

// A red disc with a soft edge, photographed on white: no alpha at all.
TEST_F(FormatTest, KeyMaskTakesTheObjectOffWhiteWithoutAHalo) {
    constexpr int kW = 60, kH = 50;
    Image in;
    ASSERT_TRUE(in.Allocate(kW, kH, 3, 8));
    std::vector<int> cover(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double d = std::hypot(x - 30.0, y - 25.0);
            const int a = static_cast<int>(std::clamp((15.5 - d) * 255.0 / 3.0, 0.0, 255.0));  // 3-pixel edge
            cover[y * kW + x] = a;
            const uint8_t red[3] = {200, 30, 20};
            for (int c = 0; c < 3; ++c)
                in.pixels[(y * kW + x) * 3 + c] =
                    static_cast<uint8_t>((red[c] * a + 255 * (255 - a) + 127) / 255);
        }
    const fs::path input = dir_ / "cup.png";
    WriteImage(input, Format::kPng, in);

    const RunResult r = RunTool({"make", input.string(), "-o", (dir_ / "cut.png").string(), "--mask", "key",
                                 "--tolerance", "8", "-x", "6", "-y", "6", "-b", "3", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json j = json::parse(Lines(r.out).at(0));
    const int left = j["image"]["left"], top = j["image"]["top"];
    const Image out = ReadImage(dir_ / "cut.png");
    ASSERT_EQ(out.channels, 4);
    // The white around is gone: no shadow of the whole rectangle.
    EXPECT_EQ(Sample(out, left + kW - 1, top, 3), 0u);
    EXPECT_EQ(Sample(out, left, top + kH - 1, 3), 0u);
    // The middle is the object, unchanged and opaque.
    EXPECT_EQ(Sample(out, left + 30, top + 25, 0), 200u);
    EXPECT_EQ(Sample(out, left + 30, top + 25, 3), 255u);
    // The edge is soft, and its colour is the object's, not pink: where the
    // shadow (the disc moved by 6, 6 and grown by 3) does not reach,
    // half-covered pixels keep red's hue.
    int soft = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t a = Sample(out, left + x, top + y, 3);
            if (a == 0 || a == 255 || cover[y * kW + x] == 0 || std::hypot(x - 36.0, y - 31.0) < 20) continue;
            ++soft;
            EXPECT_GT(Sample(out, left + x, top + y, 0), 150u) << x << "," << y;
            EXPECT_LT(Sample(out, left + x, top + y, 1), 90u) << x << "," << y << ": a white halo";
        }
    EXPECT_GT(soft, 20);

    // Laid back on white, the background is white again.
    const RunResult flat = RunTool({"make", input.string(), "-o", (dir_ / "flat.jpg").string(), "--mask",
                                    "key", "--background", "#FFFFFF", "-x", "6", "-y", "6", "-b", "3", "-q"});
    ASSERT_EQ(flat.exitCode, 0) << flat.err;
    const Image back = ReadImage(dir_ / "flat.jpg");
    EXPECT_EQ(back.channels, 3);
    EXPECT_GE(Sample(back, 1, 1, 1), 250u);
}

}  // namespace
