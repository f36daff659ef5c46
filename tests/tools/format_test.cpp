// The tool over every image format: colour type, depth, colour profile,
// resolution and text survive `make`; names and formats must agree; and
// objects photographed on white get a mask from their background.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/codec.h"
#include "image/exif.h"
#include "tool_harness.h"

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
    if (c.format == Format::kJpeg) args.insert(args.end(), {"--quality", "100"});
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
};
INSTANTIATE_TEST_SUITE_P(Formats, FormatTable, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& i) {
                             return std::string(i.param.name);
                         });

class FormatTest : public ::testing::Test {
  protected:
    ScratchDir dir_;
};

// A list of shadows is painted at 8 bits: any image comes out 8-bit RGBA
// (RGB on a background), exactly as the image rounded to 8-bit RGBA does,
// with its metadata.
TEST_F(FormatTest, StackedStylesTakeEveryDepthAndColourType) {
    const std::vector<std::string> stack{"--shadow", "inset 2 2 4", "--shadow", "3 3 5", "--json", "-q"};
    for (int channels : {1, 2, 3, 4})
        for (int depth : {8, 16}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(depth) + " bits");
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
            EXPECT_EQ(json::parse(Lines(r.out).at(0))["channels"], 4);
            EXPECT_EQ(json::parse(Lines(r.out).at(0))["depth"], 8);
            args = {"make", (dir_ / "rgba.png").string(), "-o", (dir_ / "want.png").string()};
            args.insert(args.end(), stack.begin(), stack.end());
            ASSERT_EQ(RunTool(args).exitCode, 0);
            const Image out = ReadImage(dir_ / "out.png"), want = ReadImage(dir_ / "want.png");
            EXPECT_EQ(out.channels, 4);
            EXPECT_EQ(out.depth, 8);
            EXPECT_EQ(out.meta.icc, in.meta.icc);
            ASSERT_EQ(out.width, want.width);
            ASSERT_EQ(out.height, want.height);
            EXPECT_EQ(0, std::memcmp(out.pixels.get(), want.pixels.get(), out.RowBytes() * out.height));
            // On a background the picture has no alpha and JPEG takes it.
            args = {"make",   (dir_ / "in.png").string(), "-o", (dir_ / "out.jpg").string(), "--background",
                    "#FFFFFF"};
            args.insert(args.end(), stack.begin(), stack.end());
            r = RunTool(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(json::parse(Lines(r.out).at(0))["channels"], 3);
            EXPECT_EQ(ReadImage(dir_ / "out.jpg").channels, 3);
        }
}

// PNG carries everything; JPEG and TIFF name what they leave out, once.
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
    for (const Case& c : {Case{"out.png", {}}, Case{"out.jpg", {"gAMA", "cHRM", "text (1 entry)"}},
                          Case{"out.tif", {"gAMA", "cHRM", "EXIF"}},
                          Case{"out.webp", {"gAMA", "cHRM", "DPI", "text (2 entries)"}}}) {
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
        {{"make", (dir_ / "photo.jpg").string(), "-o", (dir_ / "x.png").string()},
         1,
         "holds a PNG image, but its name says JPEG"},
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
