// The lean road of make: a picture read twice by rows, once for its mask
// and again as the output is written, gives the bytes of the picture read
// whole; its rows are served in any order; a file that breaks or changes
// between the readings fails cleanly.
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "image/codec.h"
#include "image/row_reader.h"
#include "image/row_window.h"
#include "ko_test.h"
#include "tool_harness.h"

namespace {

using namespace tooltest;

// A picture with an object, an edge of half-covered pixels and colour that
// changes across and down, in the file's own layout.
PngRecipe Object(int w, int h, int colorType, int bitDepth, bool interlaced = false) {
    PngRecipe r;
    r.width = w;
    r.height = h;
    r.colorType = colorType;
    r.bitDepth = bitDepth;
    r.interlaced = interlaced;
    const int channels = colorType == PNG_COLOR_TYPE_GRAY         ? 1
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : colorType == PNG_COLOR_TYPE_RGB        ? 3
                                                                  : 4;
    const int bytes = bitDepth / 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int dx = x - w / 2, dy = y - h / 2;
            const int d = dx * dx * 16 / (w * w) + dy * dy * 16 / (h * h);
            const int alpha = d < 2 ? 255 : d < 3 ? 128 : 0;
            for (int c = 0; c < channels; ++c) {
                const bool isAlpha = (channels == 2 || channels == 4) && c == channels - 1;
                const int v = isAlpha ? alpha : (x * 7 + y * 3 + c * 50) & 255;
                const int sample = bytes == 2 ? v * 257 + (x & 1) : v;
                if (bytes == 2) r.data.push_back(static_cast<uint8_t>(sample >> 8));
                r.data.push_back(static_cast<uint8_t>(sample));
            }
        }
    return r;
}

// A JPEG of channels (1 or 3) with a bright object on a dark ground.
void WriteJpeg(const fs::path& path, int w, int h, int channels) {
    ko::host::RowSource rows;
    rows.width = w;
    rows.height = h;
    rows.channels = channels;
    rows.row = [w, h, channels](int32_t y, uint8_t* out) {
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const bool object = std::abs(x - w / 2) < w / 4 && std::abs(y - h / 2) < h / 3;
                out[x * channels + c] =
                    static_cast<uint8_t>(object ? 200 + ((x + c * 9) & 31) : (y * 2) & 63);
            }
    };
    ko::host::MemorySink sink;
    ko::host::CodecContext ctx;
    ASSERT_EQ(ko::host::EncodeImage(ko::host::Format::kJpeg, rows, ko::host::EncodeOptions{}, sink, ctx), "");
    WriteBytes(path, sink.bytes);
}

// Runs make on input with the lean road forced on or off; the output's
// bytes, and whether the record says the lean road was taken.
std::vector<uint8_t> Make(const fs::path& input, const fs::path& output,
                          const std::vector<std::string>& extra, bool lean, bool& tookLean) {
    std::vector<std::string> args = {"make", input.string(), "-o", output.string(), "--json"};
    if (std::find(extra.begin(), extra.end(), "--type") == extra.end())
        args.insert(args.end(), {"--type", "right-down", "--x", "12", "--y", "8"});
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions o;
    o.env = {std::string("KOSHADOW_LEAN=") + (lean ? "1" : "0")};
    const RunResult r = RunTool(args, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    tookLean = false;
    for (const std::string& line : Lines(r.out)) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("lean")) tookLean = j["lean"].get<bool>();
    }
    return ReadBytes(output);
}

// Every layout PNG has, through the outputs, flattened or not: the same
// bytes by both roads. An interlaced file is not read by rows and keeps the
// whole road.
// A case whose input is a JPEG of `channels` channels, not a PNG recipe.
PngRecipe JpegInput(int channels) {
    PngRecipe r;
    r.height = channels;
    return r;
}

TEST(LeanRoadTest, SameBytesAsTheWholeRoad) {
    ScratchDir dir;
    struct Case {
        const char* name;
        PngRecipe png;
        std::vector<std::string> extra;
        const char* out;
        bool lean;
    };
    const std::vector<Case> cases = {
        {"rgba8", Object(97, 61, PNG_COLOR_TYPE_RGBA, 8), {}, "o.png", true},
        {"rgba16", Object(64, 40, PNG_COLOR_TYPE_RGBA, 16), {}, "o.png", true},
        {"greyalpha", Object(50, 70, PNG_COLOR_TYPE_GRAY_ALPHA, 8), {}, "o.png", true},
        {"rgb-luma", Object(80, 30, PNG_COLOR_TYPE_RGB, 8), {"--mask", "luma"}, "o.png", true},
        {"onto-colour", Object(97, 61, PNG_COLOR_TYPE_RGBA, 8), {"--background", "#336699"}, "o.png", true},
        {"jpeg-out", Object(97, 61, PNG_COLOR_TYPE_RGBA, 8), {"--background", "white"}, "o.jpg", true},
        {"multiply-linear",
         Object(60, 45, PNG_COLOR_TYPE_RGBA, 16),
         {"--background", "#c0a080", "--blend", "multiply", "--linear"},
         "o.png",
         true},
        {"soft-floor",
         Object(70, 50, PNG_COLOR_TYPE_RGBA, 8),
         {"--type", "floor", "--softness", "30"},
         "o.png",
         true},
        {"interlaced", Object(40, 30, PNG_COLOR_TYPE_RGBA, 8, true), {}, "o.png", false},
        {"jpeg-rgb", JpegInput(3), {"--mask", "luma"}, "o.png", true},
        {"jpeg-grey-to-jpeg", JpegInput(1), {"--mask", "any", "--background", "grey"}, "o.jpg", true},
        // No alpha under the alpha mask: the whole picture is the object, and
        // the first read only checks the file through.
        {"rgb-whole-object", Object(80, 30, PNG_COLOR_TYPE_RGB, 8), {}, "o.png", true},
        {"jpeg-whole-object", JpegInput(3), {"--background", "white"}, "o.jpg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool jpeg = c.png.width == 0;  // a JPEG of png.height channels
        const fs::path in = dir / (std::string(c.name) + (jpeg ? ".jpg" : ".png"));
        if (jpeg)
            WriteJpeg(in, 90, 70, c.png.height);
        else
            WritePng(in, c.png);
        bool wholeLean = true, lean = false;
        const std::vector<uint8_t> whole =
            Make(in, dir / (std::string("w") + c.out), c.extra, false, wholeLean);
        const std::vector<uint8_t> rows = Make(in, dir / (std::string("l") + c.out), c.extra, true, lean);
        EXPECT_FALSE(wholeLean);
        EXPECT_EQ(lean, c.lean);
        ASSERT_FALSE(whole.empty());
        EXPECT_TRUE(whole == rows);
    }
}

// A file cut short fails on the lean road as on the whole one, under the
// input's name and before any output is written, also where the first read
// only checks the file through (a JPEG under the alpha mask).
TEST(LeanRoadTest, TruncatedFileFailsWithoutOutput) {
    ScratchDir dir;
    std::vector<uint8_t> png = WritePng(dir / "whole.png", Object(90, 90, PNG_COLOR_TYPE_RGBA, 8));
    WriteJpeg(dir / "whole.jpg", 90, 300, 3);
    std::vector<uint8_t> jpeg = ReadBytes(dir / "whole.jpg");
    png.resize(png.size() * 2 / 3);
    jpeg.resize(jpeg.size() * 2 / 3);
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
        const char* out;
        const char* fault;
    };
    for (const Case& c : {Case{"cut.png", png, "o.png", "truncated"},
                          Case{"cut.jpg", jpeg, "o.jpg", "damaged JPEG: Premature end of JPEG file"}}) {
        SCOPED_TRACE(c.name);
        const fs::path in = dir / c.name, out = dir / c.out;
        WriteBytes(in, c.bytes);
        RunOptions o;
        o.env = {"KOSHADOW_LEAN=1"};
        const RunResult r = RunTool({"make", in.string(), "--background", "white", "-o", out.string()}, o);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(in.string() + ": " + c.fault), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

std::unique_ptr<ko::host::RowReader> Open(const fs::path& file, ko::host::CodecContext& ctx,
                                          std::string& fault) {
    return ko::host::OpenRowReader(file.string(), int64_t{1} << 40, ctx, fault);
}

// Rows asked for in any order, from several threads' worth of places, come
// out as the whole decoder gives them, reading the file again when a row
// has left a small window.
TEST(RowWindowTest, AnyOrderGivesTheDecodedRows) {
    ScratchDir dir;
    const fs::path in = dir / "p.png";
    const std::vector<uint8_t> bytes = WritePng(in, Object(33, 40, PNG_COLOR_TYPE_RGBA, 16));
    ko::host::Image whole;
    ASSERT_EQ(ko::host::DecodeImage(bytes.data(), bytes.size(), int64_t{1} << 40, whole), "");
    ko::host::CodecContext ctx;
    ko::host::RowWindow window([&](std::string& fault) { return Open(in, ctx, fault); }, 8);
    ASSERT_EQ(window.Start(), "");
    ASSERT_EQ(window.Header().RowBytes(), whole.RowBytes());
    std::vector<uint8_t> row(whole.RowBytes());
    for (int32_t y : {0, 5, 3, 39, 38, 2, 20, 20, 0, 39}) {
        SCOPED_TRACE(y);
        window.Row(y, row.data());
        EXPECT_EQ(std::memcmp(row.data(), whole.Row(y), row.size()), 0);
    }
    EXPECT_EQ(window.Fault(), "");
    EXPECT_EQ(window.Restarts(), 2);  // back to 2 after 39, and to 0 after 20
}

// A file that is another picture when read again, or that is gone, fails
// the rows with the reason; the rows asked for are zeros.
TEST(RowWindowTest, FileChangedOrGoneBetweenReadings) {
    ScratchDir dir;
    const fs::path a = dir / "a.png", b = dir / "b.png";
    WritePng(a, Object(20, 30, PNG_COLOR_TYPE_RGBA, 8));
    WritePng(b, Object(21, 30, PNG_COLOR_TYPE_RGBA, 8));
    ko::host::CodecContext ctx;
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone);
        int opened = 0;
        ko::host::RowWindow window(
            [&](std::string& fault) {
                const fs::path& file = opened++ == 0 ? a : gone ? dir / "missing.png" : b;
                return Open(file, ctx, fault);
            },
            4);
        ASSERT_EQ(window.Start(), "");
        std::vector<uint8_t> row(window.Header().RowBytes(), 7);
        window.Row(10, row.data());
        window.Row(1, row.data());
        EXPECT_EQ(window.Fault(), gone ? "cannot be read again" : "the file changed while it was read");
        EXPECT_EQ(row, std::vector<uint8_t>(row.size(), 0));
    }
}

}  // namespace
