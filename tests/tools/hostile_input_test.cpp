// What users and attackers really send the tool: manifests built to crash
// or mislead it, and names that lead back to the inputs.
#include <unistd.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

#include <lcms2.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "image/codec.h"
#include "image/tiff_exif.h"
#include "ko_test.h"
#include "tool_harness.h"

namespace {

using namespace tooltest;
using nlohmann::json;

class HostileInputTest : public kotest::KoTest {
  protected:
    ScratchDir dir_;

    std::string Png(const std::string& name) {
        WriteRgba(dir_ / name, 6, 6, std::vector<uint8_t>(6 * 6 * 4, 200));
        return (dir_ / name).string();
    }
};

// The records of a --json run, by manifest line.
std::map<size_t, json> RecordsByLine(const std::string& out) {
    std::map<size_t, json> by;
    size_t n = 0;
    for (const std::string& line : Lines(out)) {
        json j = json::parse(line);
        if (!j.contains("summary")) by[j.value("line", size_t{0}) ? j["line"].get<size_t>() : ++n + 1000] = j;
    }
    return by;
}

// A TIFF's Exif IFD built to blow up its copy: thousands of entries that
// all name one large value, entries that reach past the file, counts that
// overflow. Nothing of the file is copied more than once, and what lies
// outside it not at all.
TEST(TiffExifCopy, HostileDirectoriesStayBounded) {
    struct Case {
        const char* name;
        uint16_t entries;
        uint32_t count;   // of each entry's UNDEFINED bytes
        uint32_t offset;  // where each entry's value lies
        bool kept;
    };
    const Case cases[] = {
        {"one value named 4000 times", 4000, 40000, 8, false},
        {"a value past the end", 1, 64, 0xFFFFFF00u, false},
        {"a count that overflows", 1, 0xFFFFFFFFu, 8, false},
        {"a sound entry", 1, 16, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t ifd = 8 + 48000;
        std::vector<uint8_t> file(ifd + 2 + 12 * size_t{c.entries} + 4, 0x55);
        auto put16 = [&](size_t at, uint32_t v) {
            file[at] = static_cast<uint8_t>(v);
            file[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        auto put32 = [&](size_t at, uint32_t v) {
            put16(at, v & 0xFFFF);
            put16(at + 2, v >> 16);
        };
        file[0] = file[1] = 'I';
        put16(2, 42);
        put32(4, static_cast<uint32_t>(ifd));
        put16(ifd, c.entries);
        for (size_t k = 0; k < c.entries; ++k) {
            const size_t e = ifd + 2 + 12 * k;
            put16(e, 0x9000 + static_cast<uint32_t>(k));
            put16(e + 2, 7);
            put32(e + 4, c.count);
            put32(e + 8, c.offset);
        }
        const std::vector<uint8_t> block =
            ko::host::ExifBlockFromTiff(file.data(), file.size(), false, ifd, "Make", "");
        EXPECT_EQ(!block.empty(), c.kept);
        EXPECT_LE(block.size(), file.size() + 64);
    }
}

// Each hostile line fails alone, with its number and a short message; the
// good lines around it are made.
TEST_F(HostileInputTest, HostileManifestLinesAreRefusedAlone) {
    const std::string a = Png("a.png");
    const std::string deep = R"({"input":")" + a + R"(","params":{"x":)" + std::string(60000, '[') +
                             std::string(60000, ']') + "}}";
    const std::string huge(std::size_t{2} << 20, 'x');
    struct Line {
        std::string text;
        std::string words;  // in the line's failure; empty: made
    };
    const std::vector<Line> lines{
        {a, ""},
        {deep, "nested deeper than 64 levels"},
        {json{{"input", a}, {"output", std::string("t.png\0a.png", 11)}}.dump(), "control character"},
        {json{{"input", a}, {"output", std::string("t.png\0b.png", 11)}}.dump(), "control character"},
        {json{{"input", std::string("a\x1b[2J.png")}}.dump(), "control character"},
        {huge, "longer than 1 MB"},
        {json{{"input", a}, {"output", "long.png"}, {"params", {{"x", std::string(5000, 'y')}}}}.dump(),
         "x must be an integer"},
        {json{{"input", a}, {"output", "two.png"}}.dump(), ""},
    };
    std::string text;
    for (const Line& l : lines) text += l.text + "\n";
    WriteBytes(dir_ / "m.txt", std::vector<uint8_t>(text.begin(), text.end()));
    const RunResult r =
        RunTool({"make", "--manifest", (dir_ / "m.txt").string(), "--json", "-o", (dir_ / "out/").string()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::map<size_t, json> by = RecordsByLine(r.out);
    for (size_t n = 1; n <= lines.size(); ++n) {
        SCOPED_TRACE("line " + std::to_string(n));
        const Line& l = lines[n - 1];
        if (l.words.empty()) continue;
        ASSERT_TRUE(by.count(n)) << r.out;
        const std::string error = by.at(n)["error"];
        EXPECT_EQ(by.at(n)["status"], "failed");
        EXPECT_EQ(error.rfind("manifest line " + std::to_string(n) + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(l.words), std::string::npos) << error;
        EXPECT_LT(error.size(), 160u) << "a message repeats the value";
    }
    EXPECT_EQ(ListDir(dir_ / "out"), (std::vector<std::string>{"a.shadow.png", "two.png"}));
    EXPECT_LT(r.err.size(), 2000u);
}

// An output that is an input under another name (a hard link, a path
// through ..) is found among thousands of items without comparing each
// pair, and refused before any image is read.
TEST_F(HostileInputTest, OutputsThatAreInputsAreFoundAmongMany) {
    const std::string a = Png("a.png");
    fs::create_directory(dir_ / "sub");
    ASSERT_EQ(link(a.c_str(), (dir_ / "sub" / "hard.png").c_str()), 0);
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "o%d.png", i);
        text += json{{"input", a}, {"output", name}}.dump() + "\n";
    }
    for (const std::string& out :
         {(dir_ / "sub" / "hard.png").string(), (dir_ / "sub" / ".." / "a.png").string()}) {
        SCOPED_TRACE(out);
        const std::string all = text + json{{"input", a}, {"output", out}}.dump() + "\n";
        WriteBytes(dir_ / "m.txt", std::vector<uint8_t>(all.begin(), all.end()));
        const RunResult r = RunTool({"make", "--manifest", (dir_ / "m.txt").string(), "-q"});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("(manifest line 3001): refusing to write the output over the input itself"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "o0.png"));
    }
}

// Standard input is never replaced: not by its name, nor by another name
// of the same file.
TEST_F(HostileInputTest, StandardInputIsNeverTheTarget) {
    const std::string a = Png("a.png");
    const std::vector<uint8_t> before = ReadBytes(a);
    ASSERT_EQ(link(a.c_str(), (dir_ / "hard.png").c_str()), 0);
    for (const fs::path& out : {fs::path(a), dir_ / "hard.png"}) {
        SCOPED_TRACE(out);
        RunOptions o;
        o.stdinFile = a;
        const RunResult r = RunTool({"make", "-", "-o", out.string()}, o);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("standard input reads: refusing to overwrite it"), std::string::npos) << r.err;
        EXPECT_EQ(ReadBytes(a), before);
    }
    RunOptions o;
    o.stdinFile = a;
    EXPECT_EQ(RunTool({"make", "-", "-o", (dir_ / "fine.png").string()}, o).exitCode, 0);
}

// A shadow of the round blur or a stack that cannot fit the limit whatever
// the object is refused from the header: the file here ends right after
// it, so reading on would fail otherwise.
TEST_F(HostileInputTest, OversizedStylesAreRefusedFromTheHeader) {
    std::vector<uint8_t> png =
        WriteRgba(dir_ / "whole.png", 300, 300, std::vector<uint8_t>(300 * 300 * 4, 255));
    png.resize(60);  // the signature and IHDR
    WriteBytes(dir_ / "cut.png", png);
    const std::string in = (dir_ / "cut.png").string();
    struct Case {
        std::vector<std::string> options;
        const char* words;
    };
    for (const Case& c : {
             Case{{"-x", "200"}, "the picture with its shadow would be at least 500 x 310 pixels"},
             Case{{"--shadow", "0 300 4 0 black"}, "would be at least 300 x 600 pixels"},
             Case{{"--shadow", "0 0 4 0 black", "--shadow", "-250 0 0 0 red"}, "would be at least 550 x 300"},
             Case{{"-x", "20"}, "truncated"},  // fits: read on, and the file ends
         }) {
        SCOPED_TRACE(c.words);
        std::vector<std::string> args{"make", in, "--max-pixels", "100000", "-o", (dir_ / "o.png").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    }
}

// A file name need not be UTF-8: its record is still one JSON line, the
// stray byte shown as U+FFFD, and the image is made.
TEST_F(HostileInputTest, NamesThatAreNotUtf8GiveRecords) {
    const std::string in = Png("bad\xff.png");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"make", in, "--json", "-o", (dir_ / "out.png").string()},
          std::vector<std::string>{"bounds", in, "--json"}}) {
        SCOPED_TRACE(args[0]);
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_FALSE(lines.empty());
        const json record = json::parse(lines[0]);
        EXPECT_EQ(record["input"], (dir_ / "bad\xef\xbf\xbd.png").string());
    }
}

// A w x h RGB picture of ramps, which every format keeps in many bytes.
std::vector<uint8_t> Ramps(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(x * 7 + y);
            p[1] = static_cast<uint8_t>(y * 3);
            p[2] = static_cast<uint8_t>(x ^ y);
        }
    return px;
}

std::vector<uint8_t> Encode(ko::host::Format f, int w, int h) {
    const std::vector<uint8_t> px = Ramps(w, h);
    ko::host::RowSource rows;
    rows.width = w;
    rows.height = h;
    rows.channels = 3;
    rows.row = [&px, w](int32_t y, uint8_t* out) {
        std::memcpy(out, &px[static_cast<size_t>(y) * w * 3], static_cast<size_t>(w) * 3);
    };
    ko::host::MemorySink sink;
    ko::host::CodecContext ctx;
    EXPECT_EQ(ko::host::EncodeImage(f, rows, {}, sink, ctx), "");
    return sink.bytes;
}

// A progressive JPEG whose last scan comes `repeats` times more.
std::vector<uint8_t> ScanBomb(int w, int h, int repeats) {
    const std::vector<uint8_t> px = Ramps(w, h);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&px[static_cast<size_t>(c.next_scanline) * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    // The last scan runs from its SOS marker to the closing EOI.
    size_t sos = bytes.size() - 2;
    while (sos > 0 && !(bytes[sos] == 0xFF && bytes[sos + 1] == 0xDA)) --sos;
    const std::vector<uint8_t> scan(bytes.begin() + static_cast<std::ptrdiff_t>(sos), bytes.end() - 2);
    bytes.resize(bytes.size() - 2);
    for (int i = 0; i < repeats; ++i) bytes.insert(bytes.end(), scan.begin(), scan.end());
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

// An ICC profile lcms2 cannot read, or one for other colours, is dropped
// with a warning; a sound one travels to the output.
TEST_F(HostileInputTest, UnreadableIccProfilesAreDropped) {
    std::vector<uint8_t> srgb;
    const cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    ASSERT_TRUE(cmsSaveProfileToMem(p, nullptr, &n));
    srgb.resize(n);
    ASSERT_TRUE(cmsSaveProfileToMem(p, srgb.data(), &n));
    cmsCloseProfile(p);
    std::vector<uint8_t> grey;
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    const cmsHPROFILE g = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    ASSERT_TRUE(cmsSaveProfileToMem(g, nullptr, &n));
    grey.resize(n);
    ASSERT_TRUE(cmsSaveProfileToMem(g, grey.data(), &n));
    cmsCloseProfile(g);
    std::vector<uint8_t> junk(5000);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 131 + 7);
    struct Case {
        const char* name;
        std::vector<uint8_t> icc;
        const char* warning;  // empty: kept
    };
    for (const Case& c :
         {Case{"junk", junk, "the ICC profile (5000 bytes) was dropped: it cannot be read"},
          Case{"grey", grey, "was dropped: it is not for RGB pictures"}, Case{"srgb", srgb, ""}}) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> px = Ramps(40, 30);
        ko::host::Metadata meta;
        meta.icc = c.icc;
        ko::host::RowSource rows;
        rows.width = 40;
        rows.height = 30;
        rows.channels = 3;
        rows.meta = &meta;
        rows.row = [&px](int32_t y, uint8_t* out) {
            std::memcpy(out, &px[static_cast<size_t>(y) * 120], 120);
        };
        ko::host::MemorySink sink;
        ko::host::CodecContext ctx;
        ASSERT_EQ(ko::host::EncodeImage(ko::host::Format::kJpeg, rows, {}, sink, ctx), "");
        const fs::path in = dir_ / (std::string(c.name) + ".jpg"),
                       out = dir_ / (std::string(c.name) + ".png");
        WriteBytes(in, sink.bytes);
        const RunResult r = RunTool({"make", in.string(), "-o", out.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<uint8_t> written = ReadBytes(out);
        static constexpr char kIccp[] = "iCCP";
        const bool hasIcc = std::search(written.begin(), written.end(), kIccp, kIccp + 4) != written.end();
        if (*c.warning) {
            EXPECT_NE(r.err.find(in.string() + ": warning: "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
            EXPECT_FALSE(hasIcc);
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(hasIcc);
        }
    }
}

// Damaged files fail by default with the file and the fault named, and
// --accept-damaged reads them as far as they go with a warning; a file of
// too many scans fails either way.
TEST_F(HostileInputTest, DamagedFilesFailUnlessAccepted) {
    using ko::host::Format;
    auto truncated = [](std::vector<uint8_t> b, size_t keep) {
        b.resize(keep);
        return b;
    };
    auto scrambled = [](std::vector<uint8_t> b, size_t at) {
        // Stray restart markers in the middle of the data.
        for (size_t i = 0; i < 64; ++i) b[at + i] = i % 2 ? 0xD3 : 0xFF;
        return b;
    };
    const std::vector<uint8_t> jpeg = Encode(Format::kJpeg, 400, 300), webp = Encode(Format::kWebp, 400, 300),
                               tiff = Encode(Format::kTiff, 400, 300);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* fault;
    };
    const std::vector<Case> cases{
        {"cut.jpg", truncated(jpeg, jpeg.size() / 2), "damaged JPEG: Premature end of JPEG file"},
        {"scrambled.jpg", scrambled(jpeg, jpeg.size() / 2), "damaged JPEG: Corrupt JPEG data"},
        {"cut.webp", truncated(webp, webp.size() / 2), "damaged WebP: the file ends early"},
        {"scrambled.tif", scrambled(tiff, 4096), "damaged TIFF: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir_ / c.name, c.bytes);
        const std::string in = (dir_ / c.name).string();
        const RunResult refused = RunTool({"make", in, "--background", "white", "-o", in + ".out.png"});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find(in + ": " + c.fault), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--accept-damaged"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(in + ".out.png"));
        const RunResult accepted = RunTool({"make", in, "--accept-damaged", "-o", in + ".out.png"});
        EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
        EXPECT_NE(accepted.err.find(in + ": warning: " + c.fault), std::string::npos) << accepted.err;
        EXPECT_GT(ReadPicture(in + ".out.png").width, 400) << "the picture with its shadow";
    }
    WriteBytes(dir_ / "scans.jpg", ScanBomb(64, 64, 1200));
    for (const char* accept : {"", "--accept-damaged"}) {
        std::vector<std::string> args{"bounds", (dir_ / "scans.jpg").string()};
        if (*accept) args.push_back(accept);
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(*accept ? "more than 1000 scans" : "damaged JPEG: "), std::string::npos)
            << r.err;
    }
    WriteBytes(dir_ / "fine.jpg", ScanBomb(64, 64, 0));
    EXPECT_EQ(RunTool({"bounds", (dir_ / "fine.jpg").string()}).exitCode, 0);
}

}  // namespace
