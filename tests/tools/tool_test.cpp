// End-to-end tests of the koshadow tool, run as a subprocess on PNG files
// made here.
#include <png.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "ko_test.h"
#include "koshadow_looks.h"
#include "koshadow_style.h"
#include "tool_harness.h"

namespace {

using namespace tooltest;
using nlohmann::json;

// FNV-1a over the size and the pixels.
uint64_t Checksum(const Picture& p) {
    // The hash goes over the decoded pixels rather than the file, so a picture stored with another
    // compression keeps its checksum while one changed channel byte alters it. Multiplication
    // wraps modulo 2^64, which is defined for unsigned integers.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    // The three dimensions go in first, so pictures of 2 x 3 and 3 x 2 with the same bytes hash
    // differently. Each is fed low byte first by shifting, which makes the result independent of
    // the host's byte order: 300 gives 0x2C, 0x01, 0x00, 0x00.
    for (int v : {p.width, p.height, p.channels})
        for (int k = 0; k < 4; ++k) mix(static_cast<uint8_t>(v >> (8 * k)));
    for (uint8_t b : p.pixels) mix(b);
    return h;
}

// A w x h RGBA picture: transparent, with an opaque orange block at
// (bx, by) of bw x bh whose one-pixel rim is half transparent.
std::vector<uint8_t> BlockPicture(int w, int h, int bx, int by, int bw, int bh) {
    // Everything outside the block stays transparent black. The block must lie within the picture,
    // because the loops below write to the buffer without clipping.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
    for (int y = by; y < by + bh; ++y)
        for (int x = bx; x < bx + bw; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            // The rim gives the tests intermediate alpha besides 0 and 255. For the 33 x 31 block
            // used below, 124 pixels carry 100 and the inner 31 x 29 carry 255.
            const bool rim = x == bx || y == by || x == bx + bw - 1 || y == by + bh - 1;
            p[0] = 240;
            // Green follows the column and blue the row, so a picture that comes out shifted or
            // mirrored no longer matches. In wide blocks the value wraps modulo 256: column 300
            // gives 400 - 256 = 144.
            p[1] = static_cast<uint8_t>(100 + x);
            p[2] = static_cast<uint8_t>(20 + y);
            p[3] = rim ? 100 : 255;
        }
    return px;
}

// Takes every fourth byte, which is the mask the tool is expected to derive from an RGBA file when
// no --mask is given. Handing it to the library directly gives the reference that the tool's
// output is compared with.
std::vector<uint8_t> AlphaOf(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> a(rgba.size() / 4);
    for (size_t i = 0; i < a.size(); ++i) a[i] = rgba[4 * i + 3];
    return a;
}

// googletest builds a new fixture object for each test, so each one starts with its own empty
// directory. That is why so many tests can use the same names, such as in.png and out.png, without
// meeting each other's files.
class ToolTest : public kotest::KoTest {
  protected:
    ScratchDir dir_;
};

// ---- demo --------------------------------------------------------------

// The contact sheet is the same on every run and for any number of
// threads; its checksum is pinned so that a change in what the library
// makes, or in the tool's drawing, shows.
TEST_F(ToolTest, DemoSheetIsStableAndIndependentOfThreads) {
    // The pin covers the size and the decoded pixels. After an intended change, take the new value
    // from the failure message below, which prints it in hexadecimal.
    constexpr uint64_t kDemoChecksum = 0x15dfd4c4aea66662ull;
    // The first run is on one thread and not quiet, so its output must name the sheet. It is
    // asserted because everything below reads the file it makes.
    const RunResult one = RunTool({"demo", "-o", (dir_ / "one").string(), "-j", "1"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_NE(one.out.find("koshadow-demo.png"), std::string::npos);
    // Eight threads write to a directory of their own, so both sheets exist for the comparison.
    // With -q, standard output must be empty even though the file is written.
    const RunResult many = RunTool({"demo", "-o", (dir_ / "many").string(), "-j", "8", "-q"});
    ASSERT_EQ(many.exitCode, 0) << many.err;
    EXPECT_EQ(many.out, "");
    // Whole files are compared here, so the encoding has to be repeatable too, not only the
    // picture. The checksum further down looks at the pixels alone.
    EXPECT_EQ(ReadBytes(dir_ / "one" / "koshadow-demo.png"), ReadBytes(dir_ / "many" / "koshadow-demo.png"));
    const Picture sheet = ReadPicture(dir_ / "one" / "koshadow-demo.png");
    ASSERT_EQ(sheet.channels, 4);
    EXPECT_EQ(Checksum(sheet), kDemoChecksum)
        << "the demo sheet changed; if the library's shadows or the drawing changed on purpose, pin 0x"
        << std::hex << Checksum(sheet);
}

// ---- make: the round blur and its styles ---------------------------------

// Without an engine option make uses the round blur: the mask is the style
// export's, byte for byte, and the options map onto its record.
TEST_F(ToolTest, StylesAreTheStyleExportsShadows) {
    constexpr int kW = 60, kH = 50;
    const std::vector<uint8_t> rgba = BlockPicture(kW, kH, 12, 8, 33, 31);
    WriteRgba(dir_ / "in.png", kW, kH, rgba);
    // Builds the record that a case's command line should amount to. Value initialisation zeroes
    // the angle, distance and reserved fields, and opacity stays at 100 because the grey mask of
    // --shadow-only is expected at full strength, whatever opacity the tool would draw it with.
    auto style = [](int32_t flags, int32_t x, int32_t y, int32_t blur, int32_t spread) {
        STYLESHADOW s{};
        s.cbSize = sizeof s;
        s.nFlags = flags;
        s.nX = x;
        s.nY = y;
        s.nBlur = blur;
        s.nSpread = spread;
        s.nOpacity = 100;
        return s;
    };
    // With KSF_ANGLE the place is given by angle and distance, so both offsets stay 0. The two
    // fields are set here because the helper has no parameters for them.
    STYLESHADOW angled = style(KSF_ANGLE | KSF_DITHER, 0, 0, 9, 0);
    angled.nAngle = 200;
    angled.nDistance = 13;
    // Each row pairs command line text with the record it must turn into. No options at all means
    // offset 10, 10 and blur 12; left-up negates both offsets, so 4 and 7 become -4 and -7;
    // --choke 2 is a spread of -2; the contact preset is 0, 3 with blur 8.
    const struct {
        std::vector<std::string> args;
        STYLESHADOW want;
    } cases[] = {
        {{}, style(0, 10, 10, 12, 0)},
        {{"--type", "left-up", "-x", "4", "-y", "7", "--blur", "30", "--spread", "3"},
         style(0, -4, -7, 30, 3)},
        {{"--blur", "0", "--choke", "2"}, style(0, 10, 10, 0, -2)},
        {{"--angle", "200", "--distance", "13", "--blur", "9", "--dither"}, angled},
        {{"--preset", "contact"}, style(0, 0, 3, 8, 0)},
    };
    // One source buffer serves every case and is released after the loop. It holds the same alpha
    // as the file the tool reads, so a difference can come only from how the options were mapped.
    HKOBUF src = kotest::MakeBuffer(kW, kH, AlphaOf(rgba));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "defaults" : c.args[0]);
        HKOBUF shadow = 0;
        SHADOWPOS pos{};
        ASSERT_TRUE(koStyleShadow(src, &c.want, &shadow, &pos, nullptr));
        // The pixels are copied into a vector before the buffer is released, because the
        // comparison happens only after the tool has run.
        const std::vector<uint8_t> mask = kotest::Pixels(shadow);
        buf32Free(shadow);
        std::vector<std::string> args{"make",   (dir_ / "in.png").string(),
                                      "-o",     (dir_ / "mask.png").string(),
                                      "--json", "--shadow-only"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The image's record comes first, ahead of the summary. Using at() makes empty output fail
        // the test with an exception instead of reading past the end.
        const json j = json::parse(Lines(r.out).at(0));
        EXPECT_EQ(j["params"]["engine"], "round");
        // The placement must be exact as well as the mask: a right mask put one pixel off would
        // pass the pixel comparison alone.
        EXPECT_EQ(
            j["placement"],
            (json{{"left", pos.nLeft}, {"top", pos.nTop}, {"width", pos.nWidth}, {"height", pos.nHeight}}));
        EXPECT_EQ(ReadPicture(dir_ / "mask.png").pixels, mask);
    }
    buf32Free(src);
    // Lists and inner shadows come back as whole pictures on the stack's
    // canvas; an inner shadow alone keeps the image's size.
    const struct {
        std::vector<std::string> args;
        // Says whether the canvas must be larger than the image in both directions. It grows with
        // the extent of the whole picture and not of the block: a shadow at 5 5 without blur moves
        // a 60 x 50 mask to reach 65 x 55, although the block itself, ending at column 44, would
        // still fit.
        bool grows;
    } pictures[] = {
        {{"--type", "inner", "-x", "3", "-y", "3", "--blur", "6"}, false},
        {{"--shadow", "0 3 8 0 rgba(0, 0, 0, 0.6)", "--shadow", "0 20 60 -8 #00000040"}, true},
        {{"--shadow", "inset 2 2 4", "--shadow", "5 5"}, true},
        {{"--preset", "product", "--dither"}, true},
    };
    for (const auto& c : pictures) {
        SCOPED_TRACE(c.args.at(1));
        std::vector<std::string> args{"make", (dir_ / "in.png").string(), "-o", (dir_ / "out.png").string(),
                                      "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json j = json::parse(Lines(r.out).at(0));
        const Picture out = ReadPicture(dir_ / "out.png");
        EXPECT_EQ(j["canvas"], (json{{"width", out.width}, {"height", out.height}}));
        // The comparison yields a bool, so this checks both directions: a drop shadow must widen
        // the canvas, and an inner one must leave it at 60.
        EXPECT_EQ(out.width > kW, c.grows);
        EXPECT_EQ(out.height > kH, c.grows);
    }
}

TEST_F(ToolTest, BlurOfTwoRadiiIsTheExportsAndEqualOnesAreOne) {
    constexpr int kW = 30, kH = 24;
    const std::vector<uint8_t> rgba = BlockPicture(kW, kH, 6, 5, 14, 12);
    WriteRgba(dir_ / "in.png", kW, kH, rgba);
    HKOBUF src = kotest::MakeBuffer(kW, kH, AlphaOf(rgba));
    STYLESHADOW s{};
    s.cbSize = sizeof s;
    // KSF_BLUR_Y makes nReserved count as the blur down the picture, while nBlur remains the one
    // across. The text 20x4 must therefore become nBlur 20 and nReserved 4; swapped radii would
    // give another mask.
    s.nFlags = KSF_BLUR_Y;
    s.nX = s.nY = 10;
    s.nBlur = 20;
    s.nReserved = 4;
    s.nOpacity = 100;
    HKOBUF shadow = 0;
    SHADOWPOS pos{};
    ASSERT_TRUE(koStyleShadow(src, &s, &shadow, &pos, nullptr));
    const std::vector<uint8_t> mask = kotest::Pixels(shadow);
    buf32Free(shadow);
    buf32Free(src);
    // Runs the tool and returns the mask's pixels. The check inside is an EXPECT because
    // googletest's ASSERT macros return without a value, which a lambda returning pixels cannot
    // do; the same holds for the other helpers here that return a picture.
    auto make = [&](const char* blur, const char* out) {
        const RunResult r = RunTool({"make", (dir_ / "in.png").string(), "-o", (dir_ / out).string(),
                                     "--shadow-only", "--blur", blur});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadPicture(dir_ / out).pixels;
    };
    EXPECT_EQ(make("20x4", "a.png"), mask);
    EXPECT_EQ(make("9x9", "b.png"), make("9", "c.png"));
    // Neither side may be missing, a third radius and another separator are errors, and the second
    // radius has the same range as a single one, so 4001 is refused with the usage exit code 2.
    for (const char* bad : {"20x", "x4", "20x4x2", "20y4", "20x4001"}) {
        const RunResult r =
            RunTool({"make", (dir_ / "in.png").string(), "-o", (dir_ / "bad.png").string(), "--blur", bad});
        EXPECT_EQ(r.exitCode, 2) << bad;
    }
}

TEST_F(ToolTest, LongShadowIsTheLongShadowExport) {
    constexpr int kW = 40, kH = 30;
    const std::vector<uint8_t> rgba = BlockPicture(kW, kH, 10, 6, 17, 15);
    WriteRgba(dir_ / "in.png", kW, kH, rgba);
    HKOBUF src = kotest::MakeBuffer(kW, kH, AlphaOf(rgba));
    // The argument is angle and length, optionally followed by the end opacity and the line blur.
    // The line blur is kept outside LONGSHADOW because a wrapping record carries it, and the last
    // column is the separate --blur option.
    const struct {
        const char* arg;
        LONGSHADOW want;
        int32_t lineBlur, blur;
    } cases[] = {
        {"135,25", {sizeof(LONGSHADOW), 135, 25, 100, 0, 0}, 0, 0},
        {"200,40,30", {sizeof(LONGSHADOW), 200, 40, 100, 30, 0}, 0, 0},
        {"-30,12,100", {sizeof(LONGSHADOW), -30, 12, 100, 100, 0}, 0, 7},
        {"60,30,10,6", {sizeof(LONGSHADOW), 60, 30, 100, 10, 0}, 6, 0},
        {"300,20,0,3", {sizeof(LONGSHADOW), 300, 20, 100, 0, 0}, 3, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        HKOBUF cast = 0;
        SHADOWPOS pos{};
        // The wrapper is used even when the line blur is 0, so one library call covers rows with
        // and without it.
        const LONGSHADOWBLUR look{sizeof(LONGSHADOWBLUR), c.want, c.lineBlur};
        ASSERT_TRUE(koLongShadowBlurred(src, &look, &cast, &pos, nullptr));
        // The tool's --blur on a long shadow is expected to equal two library steps: cast first,
        // then a round blur of that cast at offset 0. Blurring the object before casting would be
        // a different picture.
        if (c.blur) {
            STYLESHADOW soft{};
            soft.cbSize = sizeof soft;
            soft.nBlur = c.blur;
            soft.nOpacity = 100;
            HKOBUF blurred = 0;
            SHADOWPOS at{};
            ASSERT_TRUE(koStyleShadow(cast, &soft, &blurred, &at, nullptr));
            // The unblurred cast is released only once the blur has been made from it. The handle
            // then takes over the blurred buffer, so the single release further down fits both
            // paths.
            buf32Free(cast);
            cast = blurred;
            // The blur reports its place relative to the cast, so the two offsets add up, while
            // the size is the blurred one's. A cast at -3, 2 whose blur lies at -7, -7 would end
            // up at -10, -5.
            pos = SHADOWPOS{pos.nLeft + at.nLeft, pos.nTop + at.nTop, at.nWidth, at.nHeight};
        }
        const std::vector<uint8_t> mask = kotest::Pixels(cast);
        buf32Free(cast);
        std::vector<std::string> args{"make",
                                      (dir_ / "in.png").string(),
                                      "-o",
                                      (dir_ / "mask.png").string(),
                                      "--json",
                                      "--shadow-only",
                                      "--long-shadow",
                                      c.arg};
        // Rows with blur 0 leave the option out on purpose: without it a long shadow must stay
        // sharp, and the 12 that a plain shadow gets by default must not apply.
        if (c.blur) args.insert(args.end(), {"--blur", std::to_string(c.blur)});
        const RunResult r = RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json j = json::parse(Lines(r.out).at(0));
        EXPECT_EQ(j["params"]["longShadow"]["length"], c.want.nLength);
        EXPECT_EQ(j["params"]["longShadow"]["lineBlur"], c.lineBlur);
        EXPECT_EQ(
            j["placement"],
            (json{{"left", pos.nLeft}, {"top", pos.nTop}, {"width", pos.nWidth}, {"height", pos.nHeight}}));
        EXPECT_EQ(ReadPicture(dir_ / "mask.png").pixels, mask);
    }
    buf32Free(src);
    // Refused are a missing length, a length of 20001, an end opacity of 101, line blurs of 1001
    // and -1, a fifth number, text in place of the angle, and a long shadow together with a
    // preset.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--long-shadow", "135"},
                                               {"--long-shadow", "135,20001"},
                                               {"--long-shadow", "1,2,101"},
                                               {"--long-shadow", "1,2,3,1001"},
                                               {"--long-shadow", "1,2,3,-1"},
                                               {"--long-shadow", "1,2,3,4,5"},
                                               {"--long-shadow", "135,10", "--preset", "product"},
                                               {"--long-shadow", "x,10"}}) {
        std::vector<std::string> args{"make", (dir_ / "in.png").string(), "-o", (dir_ / "bad.png").string()};
        args.insert(args.end(), bad.begin(), bad.end());
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << bad[1];
        // The message has to name the option, so that a user with a long command line can tell
        // which argument was at fault.
        EXPECT_NE(r.err.find("--long-shadow"), std::string::npos) << r.err;
    }
}

TEST_F(ToolTest, LightsAreTheLightShadowExport) {
    constexpr int kW = 40, kH = 50;
    const std::vector<uint8_t> rgba = BlockPicture(kW, kH, 12, 10, 16, 34);
    WriteRgba(dir_ / "in.png", kW, kH, rgba);
    HKOBUF src = kotest::MakeBuffer(kW, kH, AlphaOf(rgba));
    // Fills the record that the --light options should produce. The far opacity of 40 is what the
    // tool must use on its own, since no case passes one.
    auto lights = [](int32_t tilt, std::vector<LIGHT> list, int32_t flags = 0) {
        LIGHTSHADOW s{};
        s.cbSize = sizeof s;
        s.nTilt = tilt;
        s.nFarOpacity = 40;
        s.nFlags = flags;
        // nCount doubles as the write index, so it ends up as the number of lights. There is no
        // bounds check: a list must fit into aLights.
        for (const LIGHT& l : list) s.aLights[s.nCount++] = l;
        return s;
    };
    // The first row shows what is filled in when only two numbers are given: 5 and 100 for the
    // third and fourth, and a tilt of 30. In the second row the third number is an explicit 0,
    // which must stay 0 and not fall back to 5.
    const struct {
        std::vector<std::string> args;
        LIGHTSHADOW want;
    } cases[] = {
        {{"--light", "0,45"}, lights(30, {{0, 45, 5, 100}})},
        {{"--light", "150,30,12,70", "--light", "-60,60,0", "--tilt", "75", "--dither"},
         lights(75, {{150, 30, 12, 70}, {-60, 60, 0, 100}}, KSF_DITHER)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.at(1));
        HKOBUF shadow = 0;
        SHADOWPOS pos{};
        ASSERT_TRUE(koLightShadow(src, &c.want, &shadow, &pos, nullptr));
        const std::vector<uint8_t> mask = kotest::Pixels(shadow);
        buf32Free(shadow);
        std::vector<std::string> args{"make",   (dir_ / "in.png").string(),
                                      "-o",     (dir_ / "mask.png").string(),
                                      "--json", "--shadow-only"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json j = json::parse(Lines(r.out).at(0));
        // The record must list as many lights as there were --light options, so a later option
        // adds to the earlier ones instead of replacing them.
        EXPECT_EQ(j["params"]["lights"].size(), size_t(c.want.nCount));
        EXPECT_EQ(
            j["placement"],
            (json{{"left", pos.nLeft}, {"top", pos.nTop}, {"width", pos.nWidth}, {"height", pos.nHeight}}));
        EXPECT_EQ(ReadPicture(dir_ / "mask.png").pixels, mask);
    }
    buf32Free(src);
    // A light needs at least two numbers, and 90, 46 and 101 are refused as the second, third and
    // fourth. Lights do not combine with --blur, a tilt of 0 is refused, and --tilt without any
    // light is an error as well.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--light", "0"},
                                               {"--light", "0,90"},
                                               {"--light", "0,45,46"},
                                               {"--light", "0,45,5,101"},
                                               {"--light", "0,45", "--blur", "3"},
                                               {"--light", "0,45", "--tilt", "0"},
                                               {"--tilt", "40"}}) {
        std::vector<std::string> args{"make", (dir_ / "in.png").string(), "-o", (dir_ / "bad.png").string()};
        args.insert(args.end(), bad.begin(), bad.end());
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << bad[1];
        // Either option will do, because the rows with a wrong or lonely --tilt may be reported
        // under that name.
        EXPECT_TRUE(r.err.find("--light") != std::string::npos || r.err.find("--tilt") != std::string::npos)
            << r.err;
    }
}

TEST_F(ToolTest, BackgroundPicturesAndBlends) {
    constexpr int kW = 30, kH = 24;
    WriteRgba(dir_ / "in.png", kW, kH, BlockPicture(kW, kH, 6, 5, 14, 12));
    // Writes a 7 x 5 picture of one opaque colour, much smaller than the canvas, so the tool has
    // to enlarge or repeat it. With a single colour the result cannot depend on which of the two
    // it does.
    auto solid = [&](const char* name, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> px;
        for (int i = 0; i < 7 * 5; ++i) px.insert(px.end(), {r, g, b, 255});
        WriteRgba(dir_ / name, 7, 5, px);
        return (dir_ / name).string();
    };
    const std::string white = solid("white.png", 255, 255, 255), teal = solid("teal.png", 40, 160, 150);
    // Overwritten by every successful call of the helper below, so it must be read before a run
    // with another geometry.
    json image;  // where the image lies on the last canvas made
    auto make = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"make",      (dir_ / "in.png").string(),
                                      "-o",        (dir_ / "out.png").string(),
                                      "--color",   "#803020",
                                      "--opacity", "80",
                                      "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (r.exitCode == 0) image = json::parse(Lines(r.out).at(0))["image"];
        return ReadPicture(dir_ / "out.png");
    };
    // A multiplied shadow over white is the normal one; a picture of one
    // colour is that colour; the shadow over it darkens only.
    EXPECT_EQ(make({"--background", white, "--blend", "multiply"}).pixels,
              make({"--background", white}).pixels);
    // Two comparisons use this run: the same colour given as text must produce the same pixels,
    // and then the shadow is checked for never being lighter than the backdrop.
    const Picture onTeal = make({"--background", teal, "--blend", "multiply"});
    EXPECT_EQ(onTeal.pixels, make({"--background", "rgb(40, 160, 150)", "--blend", "multiply"}).pixels);
    ASSERT_EQ(onTeal.channels, 4);  // read back as RGBA
    const uint8_t tealRgb[3] = {40, 160, 150};
    // Multiplying by a colour can only lower a channel. Under full coverage the shadow's red of
    // 0x80 turns the teal's 40 into about 40 * 128 / 255 = 20, and weaker coverage lands between
    // 20 and 40.
    int32_t lighter = 0;
    // The last run was the one with the textual colour. Its shadow options were the same as those
    // of onTeal, so the image lies at the same place on both canvases.
    const int ix = image["left"], iy = image["top"];
    for (int y = 0; y < onTeal.height; ++y)
        for (int x = 0; x < onTeal.width; ++x) {
            // The orange block has a red of 240, far above the backdrop's 40, and would be counted
            // as lighter although it is no shadow.
            if (x >= ix && x < ix + kW && y >= iy && y < iy + kH) continue;  // the image lies over it
            for (int k = 0; k < 3; ++k)
                lighter += onTeal.pixels[(size_t(y) * onTeal.width + x) * 4 + k] > tealRgb[k];
        }
    EXPECT_EQ(lighter, 0);
    // Linear light makes a half shadow lighter than sRGB codes do.
    const Picture plain = make({"--background", "white", "-x", "0", "-y", "0", "--blur", "8"});
    const Picture linear = make({"--background", "white", "-x", "0", "-y", "0", "--blur", "8", "--linear"});
    ASSERT_EQ(plain.pixels.size(), linear.pixels.size());
    // Halfway between white and black is code 128 when codes are averaged and about 188 when light
    // is. The sums take in the alpha bytes too, which are 255 throughout on an opaque background,
    // and 64 bits leave ample room.
    int64_t sumPlain = 0, sumLinear = 0;
    for (size_t i = 0; i < plain.pixels.size(); ++i)
        sumPlain += plain.pixels[i], sumLinear += linear.pixels[i];
    EXPECT_GT(sumLinear, sumPlain);
    // An unknown fit or blend is refused, and so are --blend and --linear without a background to
    // work on. The last row shows that --linear does not go together with a preset either.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--fit", "stretch", "--background", white},
                                               {"--blend", "screen", "--background", white},
                                               {"--blend", "multiply"},
                                               {"--linear"},
                                               {"--linear", "--background", white, "--preset", "product"}}) {
        std::vector<std::string> args{"make", (dir_ / "in.png").string(), "-o", (dir_ / "bad.png").string()};
        args.insert(args.end(), bad.begin(), bad.end());
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << bad[0] << " " << r.err;
    }
}

TEST_F(ToolTest, ReflectionIsTheObjectMirroredBelowItWithItsFade) {
    constexpr int kW = 20, kH = 30;
    const std::vector<uint8_t> rgba = BlockPicture(kW, kH, 4, 3, 11, 14);  // rows 3..16: contact row 16
    WriteRgba(dir_ / "in.png", kW, kH, rgba);
    // Opacity 0 removes the ordinary shadow, so any alpha below the object comes from the
    // reflection alone. The argument 50,8 means half strength, fading out over 8 rows.
    const RunResult r = RunTool({"make", (dir_ / "in.png").string(), "-o", (dir_ / "out.png").string(),
                                 "--json", "--opacity", "0", "--reflection", "50,8"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json j = json::parse(Lines(r.out).at(0));
    const Picture out = ReadPicture(dir_ / "out.png");
    const int ix = j["image"]["left"], iy = j["image"]["top"];
    // Coordinates are the image's own; the image's place on the canvas is added here, so the loops
    // need not care whether the canvas grew on the left or at the top.
    auto alpha = [&](int x, int y) { return out.pixels[(size_t(iy + y) * out.width + ix + x) * 4 + 3]; };
    // Ten rows are checked although the reflection has eight, so that the last two prove that it
    // ends.
    for (int d = 0; d < 10; ++d)
        for (int x = 0; x < kW; ++x) {
            const int mirrored = 16 - d;
            // Row 17 + d mirrors row 16 - d, and the strength falls linearly. At d = 0 the rim's
            // alpha of 100 gives 100 * 0.5 * 8 / 8 = 50; at d = 1 an opaque pixel gives 255 * 0.5
            // * 7 / 8 = 111.6; from d = 8 on it is 0.
            const double want = d < 8 ? rgba[(size_t(mirrored) * kW + x) * 4 + 3] * 0.5 * (8 - d) / 8 : 0;
            // A tolerance of one level leaves the tool free in how it rounds the product.
            EXPECT_NEAR(alpha(x, 17 + d), want, 1.0) << "row " << d << " below the contact, column " << x;
        }
    // Row 10 lies inside the block, away from the mirrored rows, and must keep its alpha exactly,
    // without a tolerance.
    for (int x = 0; x < kW; ++x) EXPECT_EQ(alpha(x, 10), rgba[(size_t(10) * kW + x) * 4 + 3]) << "the object";
    // Both strength and length are required, a strength of 101, a length of 0 and a third number
    // of 121 are refused, and a reflection goes neither with a preset nor with --mask key.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--reflection", "50"},
                                               {"--reflection", "101,8"},
                                               {"--reflection", "50,0"},
                                               {"--reflection", "50,8,121"},
                                               {"--reflection", "50,8", "--preset", "product"},
                                               {"--reflection", "50,8", "--mask", "key"}}) {
        std::vector<std::string> args{"make", (dir_ / "in.png").string(), "-o", (dir_ / "bad.png").string()};
        args.insert(args.end(), bad.begin(), bad.end());
        const RunResult b = RunTool(args);
        EXPECT_EQ(b.exitCode, 2) << bad[1] << " " << b.err;
        EXPECT_NE(b.err.find("--reflection"), std::string::npos) << b.err;
    }
}

TEST_F(ToolTest, KeepShadowKeepsThePhotographedShadowAndNotTheProduct) {
    // A blue product on a white backdrop, its cast shadow to the right
    // taking up to 35 % of the light and fading out.
    constexpr int kW = 80, kH = 40;
    // The shadow touches the product's right edge at column 40, where it takes 0.35 of the light,
    // and falls linearly to 0.35 / 30, about 0.012, at column 69. Everywhere else it takes none.
    auto cast = [](int x, int y) {
        return y >= 20 && y < 36 && x >= 40 && x < 70 ? 0.35 * (70 - x) / 30 : 0.0;
    };
    std::vector<uint8_t> px;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool product = x >= 16 && x < 40 && y >= 8 && y < 36;
            // At column 40 this is 255 * 0.65, rounded to 166. The mask expected back there is
            // 0.35 * 255 = 89, which is what is missing to white.
            const uint8_t v = static_cast<uint8_t>(std::lround(255 * (1 - cast(x, y))));
            if (product)
                px.insert(px.end(), {40, 90, 170, 255});
            else
                px.insert(px.end(), {v, v, v, 255});
        }
    WriteRgba(dir_ / "photo.png", kW, kH, px);
    // Opacity 0 takes away the shadow the tool would make itself, leaving only the photographed
    // one. The threshold of 0 keeps its faint end too, which the comparison below includes.
    const RunResult r = RunTool({"make", (dir_ / "photo.png").string(), "-o", (dir_ / "kept.png").string(),
                                 "--json", "--mask", "key", "--keep-shadow", "--keep-threshold", "0",
                                 "--opacity", "0", "--shadow-only"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json j = json::parse(Lines(r.out).at(0));
    const Picture kept = ReadPicture(dir_ / "kept.png");
    // The mask need not start at the photograph's corner. Its place is subtracted to find the
    // pixel belonging to a photograph coordinate, which relies on the mask covering the whole
    // photograph.
    const int left = j["placement"]["left"], top = j["placement"]["top"];
    int off = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int v = kept.pixels[size_t(y - top) * kept.width + size_t(x - left)];
            const bool product = x >= 16 && x < 40 && y >= 8 && y < 36;
            // Each comparison adds 0 or 1, so the test reports how many pixels are off by more
            // than three levels. Inside the product 0 is expected: its blue must not be taken for
            // a dark shadow.
            off += std::abs(v - (product ? 0 : cast(x, y) * 255)) > 3;
        }
    EXPECT_EQ(off, 0);
    // Keeping a shadow depends on telling the product from its backdrop, so without --mask key the
    // option is refused, and the message says what to add.
    const RunResult bad =
        RunTool({"make", (dir_ / "photo.png").string(), "-o", (dir_ / "x.png").string(), "--keep-shadow"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--mask key"), std::string::npos) << bad.err;
}

TEST_F(ToolTest, TintTakesTheColourOfTranslucentPartsOnly) {
    constexpr int kW = 40, kH = 30;
    // An opaque object: the tint is the shadow colour, the bytes are the same.
    std::vector<uint8_t> opaque = BlockPicture(kW, kH, 8, 6, 20, 16);
    // Index 3 is the first alpha byte and every fourth one follows. The rim goes from 100 to 255,
    // while pixels outside the block stay at 0.
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = opaque[i] ? 255 : 0;  // no translucent rim
    WriteRgba(dir_ / "opaque.png", kW, kH, opaque);
    // The offset of 12, 9 is smaller than both test objects, so part of the shadow lies beside the
    // object and part beneath it. Both regions turn up in the loops that follow.
    auto make = [&](const fs::path& in, std::vector<std::string> extra) {
        std::vector<std::string> args{"make", in.string(), "-o", (dir_ / "out.png").string(),
                                      "-x",   "12",        "-y", "9"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadPicture(dir_ / "out.png");
    };
    EXPECT_EQ(make(dir_ / "opaque.png", {"--tint"}).pixels, make(dir_ / "opaque.png", {}).pixels);
    // Blue glass at half coverage: its shadow beside it is half blue, half
    // the shadow's black, whatever its strength.
    std::vector<uint8_t> glass(size_t(kW) * kH * 4, 0);
    for (int y = 6; y < 22; ++y)
        for (int x = 8; x < 28; ++x) {
            uint8_t* p = &glass[(size_t(y) * kW + x) * 4];
            // An alpha of 128 lets 127 / 255 of the light through, about half. That share is what
            // scales the glass's colour in the shadow.
            p[0] = 30, p[1] = 120, p[2] = 220, p[3] = 128;
        }
    WriteRgba(dir_ / "glass.png", kW, kH, glass);
    const Picture tinted = make(dir_ / "glass.png", {"--tint", "--blur", "4", "--opacity", "100"});
    int seen = 0;
    // Only pixels with an alpha from 40 to 60 are compared, which picks the shadow's soft edge. At
    // lower alpha the colour stored in eight bits can be too coarse to compare, and higher values
    // include pixels where the glass covers its own shadow.
    for (size_t i = 0; i < tinted.pixels.size(); i += 4) {
        const uint8_t* p = &tinted.pixels[i];
        if (p[3] < 40 || p[3] == 128) continue;  // faint, or the glass itself
        if (p[3] > 60) continue;                 // where the glass lies over its shadow
        ++seen;
        // The rest of the mix is black, which adds nothing: 30, 120 and 220 become about 15, 60
        // and 110. PNG stores colour without multiplying it by alpha, so these numbers hold
        // however faint the pixel is.
        EXPECT_NEAR(p[0], 30 * 127 / 255.0, 3);
        EXPECT_NEAR(p[1], 120 * 127 / 255.0, 3);
        EXPECT_NEAR(p[2], 220 * 127 / 255.0, 3);
    }
    // Without this count a picture with no pixel in the chosen alpha range would pass, since the
    // loop would compare nothing.
    EXPECT_GT(seen, 20);
    // An engine's shadow is tinted too: the mask it weighs the colour by is
    // kept for the tint, not released once the shadow is made.
    const Picture engine =
        make(dir_ / "glass.png", {"--tint", "--engine", "soft", "--softness", "6", "--opacity", "100"});
    int blue = 0;
    for (size_t i = 0; i < engine.pixels.size(); i += 4) {
        const uint8_t* p = &engine.pixels[i];
        // A black shadow has equal red and blue. The tint expected here puts blue about 95 above
        // red, so a margin of 40 separates the two even if the engine's edge is shaped
        // differently.
        if (p[3] >= 40 && p[3] <= 60 && p[2] > p[0] + 40) ++blue;
    }
    EXPECT_GT(blue, 20);
    // Tinting is refused for the floor type, presets, spread and hardening, and with
    // --shadow-only, whose output has a single channel and so no room for a colour.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--tint", "--type", "floor"},
                                               {"--tint", "--preset", "product"},
                                               {"--tint", "--spread", "3"},
                                               {"--tint", "--harden"},
                                               {"--tint", "--shadow-only"}}) {
        std::vector<std::string> args{"make", (dir_ / "glass.png").string(), "-o",
                                      (dir_ / "bad.png").string()};
        args.insert(args.end(), bad.begin(), bad.end());
        const RunResult b = RunTool(args);
        EXPECT_EQ(b.exitCode, 2) << bad[1] << " " << b.err;
        EXPECT_NE(b.err.find("--tint"), std::string::npos) << b.err;
    }
}

// ---- make: placement, JSON and pixels against the library ---------------

struct PlacementCase {
    // Becomes part of the googletest name, so it must be unique among the rows and made of letters
    // and digits only.
    const char* name;
    // The first two entries must be --type and its value, because the test compares args[1] with
    // the type in the JSON record.
    std::vector<std::string> args;
    // Must describe the same shadow as args. Options that args leaves out appear here with the
    // tool's own defaults, such as the offsets of 10 in the row CenterScaled.
    SHADOWPARAM param;
    // Passed to the library as its hardening argument; 1 goes with --harden in args, 0 with its
    // absence.
    int32_t harden;
    // Selects the engine in the library call: 0 stands beside --engine pyramid, and 1 is what the
    // tool must choose when no engine is named.
    int32_t softBlur;
    int32_t floorLimit;                             // 0: koCreateShadow
    // Filled only where the numbers can be worked out without the library. The default initialiser
    // lets the other rows end after floorLimit.
    std::optional<SHADOWPOS> known = std::nullopt;  // worked out by hand
};

// Joins the scratch directory of ToolTest with a parameter, so the one test body runs once for
// each row of kPlacementCases.
class MakePlacement : public ToolTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(MakePlacement, MatchesTheLibrary) {
    const PlacementCase& c = GetParam();
    constexpr int kW = 60, kH = 50;
    const std::vector<uint8_t> rgba = BlockPicture(kW, kH, 12, 8, 33, 31);
    WriteRgba(dir_ / "in.png", kW, kH, rgba);

    // What the library itself makes of the same mask.
    HKOBUF src = kotest::MakeBuffer(kW, kH, AlphaOf(rgba));
    HKOBUF shadow = 0;
    SHADOWPOS pos{};
    // The row Floor has no limit of its own and goes through koCreateShadow, while
    // FloorMirrorOwnLimit needs the other export to pass its 200 on.
    const int32_t ok =
        c.floorLimit
            ? koCreateFloorShadow(src, &c.param, &shadow, &pos, c.harden, c.softBlur, c.floorLimit, nullptr)
            : koCreateShadow(src, &c.param, &shadow, &pos, c.harden, c.softBlur, nullptr);
    ASSERT_TRUE(ok);
    const std::vector<uint8_t> mask = kotest::Pixels(shadow);
    buf32Free(shadow);
    buf32Free(src);
    // Checks the library rather than the tool: comparing the tool only with the library would miss
    // a mistake that both share.
    if (c.known) {
        EXPECT_EQ(pos.nLeft, c.known->nLeft);
        EXPECT_EQ(pos.nTop, c.known->nTop);
        EXPECT_EQ(pos.nWidth, c.known->nWidth);
        EXPECT_EQ(pos.nHeight, c.known->nHeight);
    }

    // The output path is the fourth entry, args[3], and is replaced for the second run further
    // down. Anything inserted before it would break that.
    std::vector<std::string> args{"make", (dir_ / "in.png").string(), "-o", (dir_ / "out.png").string(),
                                  "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunTool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;  // the image's record and the summary
    const json j = json::parse(lines[0]);
    EXPECT_EQ(j["placement"],
              (json{{"left", pos.nLeft}, {"top", pos.nTop}, {"width", pos.nWidth}, {"height", pos.nHeight}}));
    // The canvas is the smallest box holding image and shadow. In the row LeftUpHardened the
    // shadow lies at -14, -9 with 68 x 58, so it ends at 54, 49 inside the image; the canvas is 60
    // + 14 = 74 by 50 + 9 = 59 and the image sits at 14, 9.
    const int64_t minX = std::min(0, pos.nLeft), minY = std::min(0, pos.nTop);
    // The edge is added up in 64 bits, so a large offset plus a width cannot overflow the 32-bit
    // fields.
    const int64_t cw = std::max<int64_t>(kW, int64_t{pos.nLeft} + pos.nWidth) - minX;
    const int64_t ch = std::max<int64_t>(kH, int64_t{pos.nTop} + pos.nHeight) - minY;
    EXPECT_EQ(j["canvas"], (json{{"width", cw}, {"height", ch}}));
    EXPECT_EQ(j["image"], (json{{"left", -minX}, {"top", -minY}, {"width", kW}, {"height", kH}}));
    EXPECT_EQ(j["params"]["type"], c.args[1]);

    // The picture: canvas size, and every opaque image pixel kept as it was.
    const Picture out = ReadPicture(dir_ / "out.png");
    ASSERT_EQ(out.width, cw);
    ASSERT_EQ(out.height, ch);
    ASSERT_EQ(out.channels, 4);
    int checked = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* s = &rgba[(static_cast<size_t>(y) * kW + x) * 4];
            // The half-transparent rim is left out because the shadow shows through it and changes
            // its colour, and empty pixels may be covered by the shadow.
            if (s[3] != 255) continue;
            const uint8_t* d = &out.pixels[(static_cast<size_t>(y - minY) * cw + (x - minX)) * 4];
            ASSERT_EQ(std::vector<uint8_t>(d, d + 4), std::vector<uint8_t>(s, s + 4)) << x << "," << y;
            ++checked;
        }
    // Guards against a loop that skipped every pixel and so proved nothing.
    EXPECT_GT(checked, 0);

    // The shadow alone is the library's mask, byte for byte.
    args[3] = (dir_ / "mask.png").string();
    args.push_back("--shadow-only");
    const RunResult m = RunTool(args);
    ASSERT_EQ(m.exitCode, 0) << m.err;
    const Picture maskPng = ReadPicture(dir_ / "mask.png");
    EXPECT_EQ(maskPng.channels, 1);
    EXPECT_EQ(maskPng.width, pos.nWidth);
    EXPECT_EQ(maskPng.height, pos.nHeight);
    EXPECT_EQ(maskPng.pixels, mask);
    // With --shadow-only the canvas is the shadow's own box, so the image's place is the placement
    // with its sign turned. It may be negative: -6 in the row RightDown, 14 in LeftUpHardened.
    EXPECT_EQ(json::parse(Lines(m.out).at(0))["image"]["left"], -pos.nLeft);
}

// Goes into the first field of each SHADOWPARAM below, the record's size. For the rows with a
// known place, 10 - 4 and 5 - 4 give 6, 1, and -10 - 4 and -5 - 4 give -14, -9.
constexpr int32_t kP = sizeof(SHADOWPARAM);
// For the offset types at 100 percent the placement follows from the
// picture alone: (+-x - softness, +-y - softness), 60 + 8 by 50 + 8.
// clang-format off
const PlacementCase kPlacementCases[] = {
    {"RightDown", {"--type", "right-down", "-x", "10", "-y", "5", "--softness", "4"},
     {kP, ST_RIGHT_DOWN, 10, 5, 100, 4}, 0, 1, 0, SHADOWPOS{6, 1, 68, 58}},
    {"LeftUpHardened", {"--type", "left-up", "-x", "10", "-y", "5", "--softness", "4", "--harden"},
     {kP, ST_LEFT_UP, 10, 5, 100, 4}, 1, 1, 0, SHADOWPOS{-14, -9, 68, 58}},
    {"CenterScaled", {"--type", "center", "--scale", "149", "--softness", "0"},
     {kP, ST_CENTER, 10, 10, 149, 0}, 0, 1, 0},
    {"RightUpPyramid",
     {"--type", "right-up", "-x", "-3", "-y", "7", "--scale", "151", "--softness", "6", "--engine", "pyramid"},
     {kP, ST_RIGHT_UP, -3, 7, 151, 6}, 0, 0, 0},
    {"Floor", {"--type", "floor", "-x", "30", "-y", "50", "--softness", "10"},
     {kP, ST_FLOOR, 30, 50, 100, 10}, 0, 1, 0},
    {"FloorMirrorOwnLimit",
     {"--type", "floor-mirror", "-x", "20", "-y", "150", "--floor-limit", "200", "--softness", "3"},
     {kP, ST_FLOOR_MIRROR, 20, 150, 100, 3}, 0, 1, 200},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Types, MakePlacement, ::testing::ValuesIn(kPlacementCases),
                         [](const auto& p) { return std::string(p.param.name); });

// predict gives what koGetFloorShadowResult gives, which is where make
// puts the shadow.
TEST_F(ToolTest, PredictMatchesTheLibraryAndMake) {
    constexpr int kW = 70, kH = 55;
    const std::vector<uint8_t> rgba = BlockPicture(kW, kH, 20, 5, 30, 40);
    WriteRgba(dir_ / "in.png", kW, kH, rgba);
    // Shared by both commands, so they cannot drift apart. The y of 120 is allowed only because
    // the floor limit is raised to 150; without that option the range ends at 100.
    const std::vector<std::string> shadowArgs{"--type",        "floor-mirror", "-x", "25",         "-y",
                                              "120",           "--scale",      "80", "--softness", "5",
                                              "--floor-limit", "150"};
    std::vector<std::string> args{"predict", (dir_ / "in.png").string(), "--json"};
    args.insert(args.end(), shadowArgs.begin(), shadowArgs.end());
    const RunResult p = RunTool(args);
    ASSERT_EQ(p.exitCode, 0) << p.err;

    // The same numbers as in shadowArgs, written out a second time for the library; change both
    // together.
    const SHADOWPARAM param{kP, ST_FLOOR_MIRROR, 25, 120, 80, 5};
    HKOBUF src = kotest::MakeBuffer(kW, kH, AlphaOf(rgba));
    SHADOWPOS pos{};
    // Gives the position without creating a shadow buffer, so only the source has to be released.
    ASSERT_TRUE(koGetFloorShadowResult(&param, src, &pos, 150));
    buf32Free(src);
    const json pj = json::parse(Lines(p.out).at(0));
    EXPECT_EQ(pj["placement"],
              (json{{"left", pos.nLeft}, {"top", pos.nTop}, {"width", pos.nWidth}, {"height", pos.nHeight}}));

    // Swapping the command word keeps every option the same for the second run. The output path is
    // added only now, since predict writes no picture.
    args[0] = "make";
    args.insert(args.end(), {"-o", (dir_ / "out.png").string()});
    const RunResult m = RunTool(args);
    ASSERT_EQ(m.exitCode, 0) << m.err;
    const json mj = json::parse(Lines(m.out).at(0));
    // Compares the two commands with each other and not just with the library, including the
    // fields the library knows nothing about, such as the canvas.
    for (const char* key : {"placement", "canvas", "image", "shadow"}) EXPECT_EQ(mj[key], pj[key]) << key;

    // Text form, and a value make refuses is refused the same way.
    const RunResult text = RunTool({"predict", (dir_ / "in.png").string(), "--type", "floor"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("in.png: shadow "), std::string::npos) << text.out;
    // The image is fine and only the value is wrong, so the exit code must be 2 for usage, with
    // the value repeated in the message.
    const RunResult wrong = RunTool({"predict", (dir_ / "in.png").string(), "--blur", "5000"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("--blur 5000 is out of range"), std::string::npos) << wrong.err;
}

// predict reports, for every look make has, the placement and canvas make
// writes: the round blur by default, the engines, spread, angles, lists,
// inner shadows, contact floors, presets, scale, long shadows and lights.
class PredictEqualsMake : public ToolTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

// The same options go to predict and then to make, and their records are compared field by field.
// To cover a new look, one more row in the list below is enough.
TEST_P(PredictEqualsMake, CanvasAndPlacement) {
    constexpr int kW = 64, kH = 52;
    WriteRgba(dir_ / "in.png", kW, kH, BlockPicture(kW, kH, 14, 6, 30, 38));
    std::vector<std::string> args{"predict", (dir_ / "in.png").string(), "--json"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    const RunResult p = RunTool(args);
    ASSERT_EQ(p.exitCode, 0) << p.err;
    args[0] = "make";
    args.insert(args.end(), {"-o", (dir_ / "out.png").string()});
    const RunResult m = RunTool(args);
    ASSERT_EQ(m.exitCode, 0) << m.err;
    const json pj = json::parse(Lines(p.out).at(0)), mj = json::parse(Lines(m.out).at(0));
    // The parameters are compared as well, so the two commands must also agree on how they read
    // the options. Times and paths are left out, since they differ between any two runs.
    for (const char* key : {"placement", "canvas", "image", "shadow", "params"})
        EXPECT_EQ(pj[key], mj[key]) << key << "\npredict: " << pj.dump() << "\nmake:    " << mj.dump();
    // The file's real size is held against the prediction too, because both records could agree
    // and still be wrong about what was written.
    const Picture out = ReadPicture(dir_ / "out.png");
    EXPECT_EQ(out.width, pj["canvas"]["width"]);
    EXPECT_EQ(out.height, pj["canvas"]["height"]);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Looks, PredictEqualsMake, ::testing::Values(
    std::vector<std::string>{},
    std::vector<std::string>{"--type", "floor", "-x", "30", "-y", "50"},
    std::vector<std::string>{"--type", "floor", "-x", "30", "-y", "50", "--softness", "10"},
    std::vector<std::string>{"--type", "floor-mirror", "--contact", "2,20", "-y", "5"},
    std::vector<std::string>{"--type", "left-up", "-x", "7", "-y", "3", "--softness", "4", "--engine", "pyramid"},
    std::vector<std::string>{"--type", "center", "--scale", "150"},
    std::vector<std::string>{"--spread", "4", "--blur", "9"},
    std::vector<std::string>{"--choke", "3", "--angle", "45", "--distance", "12"},
    std::vector<std::string>{"--shadow", "4 6 10 2 red", "--shadow", "-20 0 3"},
    std::vector<std::string>{"--type", "inner", "--blur", "6"},
    std::vector<std::string>{"--preset", "ambient"},
    std::vector<std::string>{"--preset", "product"},
    std::vector<std::string>{"--long-shadow", "135,40", "--blur", "4"},
    std::vector<std::string>{"--long-shadow", "200,25", "--blur", "0"},
    std::vector<std::string>{"--long-shadow", "160,30,20,5", "--blur", "2"},
    std::vector<std::string>{"--long-shadow", "250,18,0,9"},
    std::vector<std::string>{"--softness", "24x8"},
    std::vector<std::string>{"--type", "center", "--scale", "120", "--softness", "0x9"},
    std::vector<std::string>{"--type", "floor", "-x", "30", "-y", "10", "--softness", "12x5"},
    std::vector<std::string>{"--type", "floor", "--light", "30,45", "--light", "-60,20,10"},
    std::vector<std::string>{"--shadow-only", "--blur", "20", "-x", "-9"},
    std::vector<std::string>{"--reflection", "40,20,3", "--type", "floor", "-y", "6"}));
// clang-format on

// A manifest item takes every look of make under the Python keywords'
// names, and the output's format and quality: each output is the bytes
// make writes with the same options on the command line. An item whose
// output or parameters are wrong fails alone, with its line.
TEST_F(ToolTest, ManifestItemsTakeEveryMakeOption) {
    constexpr int kW = 40, kH = 30;
    WriteRgba(dir_ / "in.png", kW, kH, BlockPicture(kW, kH, 8, 5, 20, 18));
    const std::string in = (dir_ / "in.png").string();
    // Each row gives one look twice: as a manifest item's params and as command line options.
    // Values left out of the JSON must equal the ones spelled out beside them: a long shadow
    // without end_opacity matches 135,12,0, and a shadow object without spread matches a spread of
    // 0.
    const struct {
        const char* output;
        json params;
        std::vector<std::string> args;
    } good[] = {
        {"blur.png",
         {{"blur", 6}, {"spread", 2}, {"dither", true}},
         {"--blur", "6", "--spread", "2", "--dither"}},
        {"angle.png",
         {{"choke", 1}, {"angle", 45}, {"distance", 5}},
         {"--choke", "1", "--angle", "45", "--distance", "5"}},
        {"inner.png", {{"inner", true}, {"blur", 4}}, {"--type", "inner", "--blur", "4"}},
        {"list.png",
         {{"shadows", json::array({"3 4 5 1 red", json{{"x", -2}, {"y", 1}, {"blur", 3}, {"inner", true}}})}},
         {"--shadow", "3 4 5 1 red", "--shadow", "-2 1 3 0 inset"}},
        {"contact.png",
         {{"type", "floor"}, {"y", 4}, {"contact", json::array({2, 15})}},
         {"--type", "floor", "-y", "4", "--contact", "2,15"}},
        {"preset.png", {{"preset", "product"}}, {"--preset", "product"}},
        {"long.png", {{"long_shadow", {{"angle", 135}, {"length", 12}}}}, {"--long-shadow", "135,12,0"}},
        {"long-blurred.png",
         {{"long_shadow", {{"angle", 200}, {"length", 15}, {"end_opacity", 10}, {"line_blur", 4}}}},
         {"--long-shadow", "200,15,10,4"}},
        {"two-radii.png", {{"blur", json::array({14, 3})}}, {"--blur", "14x3"}},
        {"two-softness.png", {{"softness", "12x4"}}, {"--softness", "12x4"}},
        {"lights.png",
         {{"type", "floor"}, {"lights", json::array({json::array({30, 45}), "-40,20,8"})}, {"tilt", 40}},
         {"--type", "floor", "--light", "30,45", "--light", "-40,20,8", "--tilt", "40"}},
        {"lossy.webp", {{"format", "webp"}, {"quality", 40}}, {"--quality", "40"}},
    };
    // One JSON object per line, the good items first. This order fixes which output line and which
    // line number each item gets below.
    std::string manifest;
    for (const auto& g : good)
        manifest += json{{"input", in}, {"output", g.output}, {"params", g.params}}.dump() + "\n";
    // Each item is paired with words its error must contain. Output names and item values are both
    // tested: a JPEG name, a format that contradicts the name, an unknown format, two values out
    // of range, and a shadow object without its y.
    const std::pair<json, const char*> bad[] = {
        {json{{"input", in}, {"output", "flat.jpg"}}, "JPEG has no alpha"},
        {json{{"input", in}, {"output", "x.png"}, {"params", {{"format", "webp"}}}}, "the name says PNG"},
        {json{{"input", in}, {"output", "y.png"}, {"params", {{"format", "bmp"}}}},
         "format 'bmp' is not a format"},
        {json{{"input", in}, {"output", "z.png"}, {"params", {{"blur", 5000}}}},
         "--blur 5000 is out of range"},
        {json{{"input", in}, {"output", "q.png"}, {"params", {{"quality", 0}}}}, "quality 0 is out of range"},
        {json{{"input", in}, {"output", "s.png"}, {"params", {{"shadows", json::array({json{{"x", 1}}})}}}},
         "lacks y"},
    };
    for (const auto& [line, words] : bad) manifest += line.dump() + "\n";
    WriteBytes(dir_ / "list.jsonl", std::vector<uint8_t>(manifest.begin(), manifest.end()));

    const fs::path out = dir_ / "out";
    // Two threads may finish items out of turn, yet the records are read below in manifest order,
    // so the tool has to keep that order.
    const RunResult r = RunTool({"make", "--manifest", (dir_ / "list.jsonl").string(), "--json", "-o",
                                 out.string() + "/", "-j", "2"});
    // Failed items do not stop the others, but they make the whole run end with 1.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // One record for each of the 12 good and 6 bad items, plus the summary: 19 lines.
    ASSERT_EQ(lines.size(), std::size(good) + std::size(bad) + 1) << r.out;
    for (size_t k = 0; k < std::size(good); ++k) {
        EXPECT_EQ(json::parse(lines[k])["status"], "done") << lines[k];
        // The file name stays the same in another directory, because the format follows from the
        // extension, as in lossy.webp.
        std::vector<std::string> args{"make", in, "-o", (dir_ / "alone" / good[k].output).string()};
        args.insert(args.end(), good[k].args.begin(), good[k].args.end());
        const RunResult alone = RunTool(args);
        ASSERT_EQ(alone.exitCode, 0) << alone.err;
        EXPECT_EQ(ReadBytes(out / good[k].output), ReadBytes(dir_ / "alone" / good[k].output))
            << good[k].output;
    }
    for (size_t k = 0; k < std::size(bad); ++k) {
        const json j = json::parse(lines[std::size(good) + k]);
        const size_t line = std::size(good) + k + 1;
        EXPECT_EQ(j["status"], "failed") << j;
        EXPECT_EQ(j["line"], line) << j;
        // rfind with position 0 finds the text only at the very start, which makes this a test for
        // a prefix.
        EXPECT_EQ(j["error"].get<std::string>().rfind("manifest line " + std::to_string(line) + ": ", 0), 0u)
            << j;
        EXPECT_NE(j["error"].get<std::string>().find(bad[k].second), std::string::npos) << j;
    }
    EXPECT_EQ(json::parse(lines.back())["summary"]["failed"], std::size(bad));
}

// --softness XxY softens the engines' shadow by one amount across and
// another down, with either engine: equal amounts are the one amount's
// bytes, two amounts another shadow of the same place, and text that is
// neither is refused.
TEST_F(ToolTest, SoftnessAcrossAndDown) {
    WriteRgba(dir_ / "in.png", 30, 24, BlockPicture(30, 24, 6, 5, 14, 12));
    const std::string in = (dir_ / "in.png").string();
    for (const char* engine : {"soft", "pyramid"}) {
        SCOPED_TRACE(engine);
        // Returns the exit code instead of checking it, so each call can be asserted at its own
        // line, where a failure stops the test.
        auto make = [&](const char* text, const char* name) {
            return RunTool({"make", in, "--softness", text, "--engine", engine, "-o", (dir_ / name).string()})
                .exitCode;
        };
        ASSERT_EQ(make("9x9", "xy.png"), 0);
        ASSERT_EQ(make("9", "one.png"), 0);
        EXPECT_EQ(ReadBytes(dir_ / "xy.png"), ReadBytes(dir_ / "one.png"));
        // These names carry the engine, because both files are compared after the loop. The others
        // are overwritten in the second round, once they have served.
        ASSERT_EQ(make("9x2", std::string(engine).append("-two.png").c_str()), 0);
        EXPECT_NE(ReadBytes(dir_ / (std::string(engine) + "-two.png")), ReadBytes(dir_ / "one.png"));
    }
    // The engines soften differently, and place alike.
    EXPECT_NE(ReadBytes(dir_ / "soft-two.png"), ReadBytes(dir_ / "pyramid-two.png"));
    // The plain text output is compared as a whole. It must be equal although the pixels differ,
    // since the amounts alone decide the space that a shadow takes.
    const RunResult soft = RunTool({"predict", in, "--softness", "9x2", "--engine", "soft"});
    const RunResult pyramid = RunTool({"predict", in, "--softness", "9x2", "--engine", "pyramid"});
    ASSERT_EQ(soft.exitCode, 0) << soft.err;
    ASSERT_EQ(pyramid.exitCode, 0) << pyramid.err;
    EXPECT_EQ(soft.out, pyramid.out);
    // The first two lack one of the amounts. The third is well formed, but 151 lies above the
    // limit of 150, which holds down the picture too.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"--softness", "9x"}, "is not an amount or XxY"},
        {{"--softness", "x4"}, "is not an amount or XxY"},
        {{"--softness", "4x151"}, "out of range"},
    };
    for (const auto& [args, words] : refused) {
        std::vector<std::string> a{"make", in, "-o", (dir_ / "no.png").string()};
        a.insert(a.end(), args.begin(), args.end());
        const RunResult r = RunTool(a);
        EXPECT_NE(r.exitCode, 0) << args[1];
        EXPECT_NE(r.err.find(words), std::string::npos) << args[1] << ": " << r.err;
    }
}

// --shadow takes CSS's drop-shadow() beside box-shadow's form: its third
// length is a standard deviation, half the blur radius box-shadow means.
TEST_F(ToolTest, DropShadowIsBoxShadowOfTwiceTheBlur) {
    WriteRgba(dir_ / "in.png", 30, 24, BlockPicture(30, 24, 6, 5, 14, 12));
    // A deviation of 10px must equal a blur of 20, and 2.5px one of 5, so the doubling has to come
    // before any rounding to whole pixels. The last pair allows blanks around the function and
    // leaves out blur and colour.
    const std::pair<const char*, const char*> same[] = {
        {"drop-shadow(12px 12px 10px rgba(0, 0, 0, 0.5))", "12 12 20 0 rgba(0, 0, 0, 0.5)"},
        {"drop-shadow(-3px 4px 2.5px red)", "-3px 4px 5px 0 red"},
        {"  drop-shadow(2 3)  ", "2 3 0 0"},
    };
    for (const auto& [drop, box] : same) {
        SCOPED_TRACE(drop);
        for (const auto& [text, name] : {std::pair{drop, "drop.png"}, std::pair{box, "box.png"}})
            ASSERT_EQ(
                RunTool({"make", (dir_ / "in.png").string(), "--shadow", text, "-o", (dir_ / name).string()})
                    .exitCode,
                0);
        // Equal file bytes mean that both spellings led to the same picture, with no tolerance for
        // rounding.
        EXPECT_EQ(ReadBytes(dir_ / "drop.png"), ReadBytes(dir_ / "box.png"));
    }
    // A missing closing bracket must be reported as such, and not lead to a shadow made from the
    // numbers read so far.
    const RunResult open = RunTool({"make", (dir_ / "in.png").string(), "--shadow", "drop-shadow(1 2 3", "-o",
                                    (dir_ / "x.png").string()});
    EXPECT_EQ(open.exitCode, 2);
    EXPECT_NE(open.err.find("is not closed"), std::string::npos) << open.err;
}

// One --shadow may hold CSS's comma-separated list: the same picture as the
// shadows given one by one, and the list counts toward the stack's limit.
TEST_F(ToolTest, ShadowListIsRepeatedShadows) {
    WriteRgba(dir_ / "in.png", 30, 24, BlockPicture(30, 24, 6, 5, 14, 12));
    const std::string in = (dir_ / "in.png").string();
    // Two options hold three shadows: two in the list and one in the second option. The first is
    // red at half opacity written as hsl, the second blue and inset, and drop-shadow's 1px becomes
    // a blur of 2.
    ASSERT_EQ(RunTool({"make", in, "--shadow", "0 2px 4px hsl(0 100% 50% / 50%), inset 1px 1px 2px #0000ff",
                       "--shadow", "drop-shadow(3px 3px 1px)", "-o", (dir_ / "list.png").string()})
                  .exitCode,
              0);
    // The same three in the same order, each in an option of its own. Here the word inset stands
    // at the end, where it must mean the same as in front.
    ASSERT_EQ(RunTool({"make", in, "--shadow", "0 2 4 0 rgba(255, 0, 0, 0.5)", "--shadow",
                       "1 1 2 0 blue inset", "--shadow", "3 3 2", "-o", (dir_ / "one.png").string()})
                  .exitCode,
              0);
    EXPECT_EQ(ReadBytes(dir_ / "list.png"), ReadBytes(dir_ / "one.png"));
    // Despite its name this string holds 16 shadows, the first and 15 more, which is just the
    // limit. The seventeenth is the separate option in the call below, so the test fails if the
    // two sources are counted apart.
    std::string seventeen = "0 1";
    for (int i = 0; i < 15; ++i) seventeen += ", 0 1";
    const RunResult r =
        RunTool({"make", in, "--shadow", seventeen, "--shadow", "2 2", "-o", (dir_ / "x.png").string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("a stack holds at most 16 shadows"), std::string::npos) << r.err;
}

// ---- compositing ---------------------------------------------------------

// Half-transparent pixels keep their colour over empty canvas, blend as
// "over" on the shadow, and the colour of fully transparent pixels never
// shows.
TEST_F(ToolTest, CompositeBlendsPremultipliedWithoutFringes) {
    // green opaque, white half, red invisible, red invisible, white half
    const std::vector<uint8_t> rgba{0, 255, 0,   255, 255, 255, 255, 128, 255, 0,
                                    0, 0,   255, 0,   0,   0,   255, 255, 255, 128};
    WriteRgba(dir_ / "in.png", 5, 1, rgba);
    // Without softness the shadow is the alpha row moved right by one: 255, 128, 0, 0, 128 at
    // columns 1 to 5. Full opacity and pure blue make each expected value easy to work out by
    // hand.
    const RunResult r =
        RunTool({"make", (dir_ / "in.png").string(), "-o", (dir_ / "out.png").string(), "-x", "1", "-y", "0",
                 "--softness", "0", "--color", "#0000ff", "--opacity", "100"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture out = ReadPicture(dir_ / "out.png");
    // Five pixels plus the offset of one; no softness means no margin.
    ASSERT_EQ(out.width, 6);
    ASSERT_EQ(out.height, 1);
    auto px = [&](int x) {
        return std::vector<int>(out.pixels.begin() + 4 * x, out.pixels.begin() + 4 * x + 4);
    };
    // Nothing casts a shadow on column 0, so the opaque green must come back untouched.
    EXPECT_EQ(px(0), (std::vector<int>{0, 255, 0, 255}));
    // White at 128 over opaque blue: red and green are white's share,
    // 255 * 128 / 255; blue is 255 from both.
    const std::vector<int> over = px(1);
    EXPECT_NEAR(over[0], 128, 1);
    EXPECT_NEAR(over[1], 128, 1);
    EXPECT_EQ(over[2], 255);
    EXPECT_EQ(over[3], 255);
    // The invisible red pixel lies over the shadow of the half-transparent white one. Only blue at
    // 128 may appear; any red would be the hidden colour leaking in.
    EXPECT_EQ(px(2), (std::vector<int>{0, 0, 255, 128}));
    // Both the pixel and the shadow cast on it are empty here. Only alpha is checked, since a
    // fully transparent pixel has no meaningful colour.
    EXPECT_EQ(px(3)[3], 0);
    // The pixel before this one is invisible and casts nothing, so the white stands on empty
    // canvas and must keep its full 255 instead of being darkened towards black.
    EXPECT_EQ(px(4), (std::vector<int>{255, 255, 255, 128}));
    EXPECT_EQ(px(5), (std::vector<int>{0, 0, 255, 128}));
}

// ---- input kinds -------------------------------------------------------

// Every PNG kind gives the same 8-bit mask: the object's alpha (or its
// brightness with --mask luma, any colour with --mask any).
TEST_F(ToolTest, EveryPngKindGivesTheSameMask) {
    constexpr int kW = 9, kH = 7;
    // Alpha levels of the object: 255 inside, 64 and 200 on two pixels.
    std::vector<uint8_t> alpha(kW * kH, 0);
    // The object covers columns 2 to 6 and rows 1 to 4. The bounds check at the end of the test
    // relies on these numbers: left 2, top 1, 5 x 4.
    for (int y = 1; y < 5; ++y)
        for (int x = 2; x < 7; ++x) alpha[static_cast<size_t>(y) * kW + x] = 255;
    alpha[1 * kW + 2] = 64;
    alpha[4 * kW + 6] = 200;
    // What is expected of kinds that can only say present or absent, such as one-bit grey: the
    // levels 64 and 200 both become 255.
    const std::vector<uint8_t> binary = [&] {
        std::vector<uint8_t> b(alpha);
        for (auto& v : b) v = v ? 255 : 0;
        return b;
    }();

    struct Kind {
        const char* name;
        PngRecipe recipe;
        // The value handed to --mask, which decides where the tool finds the object in a file of
        // this kind.
        const char* mask;
        // Points at alpha or binary above. Both are locals of the test and outlive the list, so
        // nothing is copied.
        const std::vector<uint8_t>* expected;
    };
    // Builds a picture of any kind: sample is called once per pixel and appends that pixel's
    // samples to the row, given its position and wanted alpha. Depths below 8 expect one value per
    // sample, which is packed afterwards.
    auto recipe = [&](int colorType, int depth, bool interlaced, auto sample) {
        PngRecipe s;
        s.width = kW;
        s.height = kH;
        s.colorType = colorType;
        s.bitDepth = depth;
        s.interlaced = interlaced;
        for (int y = 0; y < kH; ++y) {
            std::vector<uint8_t> row;
            for (int x = 0; x < kW; ++x) sample(row, x, y, alpha[static_cast<size_t>(y) * kW + x]);
            // Packing is done row by row because each PNG row starts on a byte of its own. Nine
            // one-bit samples take (9 + 7) / 8 = 2 bytes; sample 3 goes into byte 0, shifted left
            // by 8 - 1 - 3 = 4.
            if (depth < 8) {  // pack the samples, high bits first
                std::vector<uint8_t> packed((row.size() * depth + 7) / 8, 0);
                for (size_t i = 0; i < row.size(); ++i)
                    packed[i * depth / 8] |= static_cast<uint8_t>(row[i] << (8 - depth - (i * depth) % 8));
                row = packed;
            }
            s.data.insert(s.data.end(), row.begin(), row.end());
        }
        return s;
    };
    // Both bytes are the same, so their order does not matter: 200 becomes 0xC8C8 = 51400 and
    // comes back as exactly 200 in eight bits.
    auto push16 = [](std::vector<uint8_t>& row, uint8_t v) {  // v * 257: the same level in 16 bits
        row.push_back(v);
        row.push_back(v);
    };
    std::vector<Kind> kinds;
    kinds.push_back({"rgba8",
                     recipe(PNG_COLOR_TYPE_RGBA, 8, false,
                            [](auto& r, int x, int, uint8_t a) {
                                r.insert(r.end(), {static_cast<uint8_t>(x * 20), 90, 30, a});
                            }),
                     "alpha", &alpha});
    kinds.push_back({"rgba16-interlaced",
                     recipe(PNG_COLOR_TYPE_RGBA, 16, true,
                            [&](auto& r, int x, int, uint8_t a) {
                                push16(r, static_cast<uint8_t>(x * 20));
                                push16(r, 90);
                                push16(r, 30);
                                push16(r, a);
                            }),
                     "alpha", &alpha});
    kinds.push_back({"grey-alpha8",
                     recipe(PNG_COLOR_TYPE_GRAY_ALPHA, 8, false,
                            [](auto& r, int, int, uint8_t a) {
                                r.insert(r.end(), {77, a});
                            }),
                     "alpha", &alpha});
    kinds.push_back({"grey-alpha16-interlaced",
                     recipe(PNG_COLOR_TYPE_GRAY_ALPHA, 16, true,
                            [&](auto& r, int, int, uint8_t a) {
                                push16(r, 77);
                                push16(r, a);
                            }),
                     "alpha", &alpha});
    {
        // Palette: index 0 transparent, 1 opaque, 2 and 3 the two odd levels.
        PngRecipe s = recipe(PNG_COLOR_TYPE_PALETTE, 8, false, [](auto& r, int, int, uint8_t a) {
            // Translates each of the four alpha levels in the object into the index of a palette
            // entry that carries it.
            r.push_back(a == 0 ? 0 : a == 255 ? 1 : a == 64 ? 2 : 3);
        });
        s.palette = {0, 0, 0, 200, 50, 50, 10, 200, 10, 10, 10, 200};
        // The order must match the indices chosen above: entry 2 holds 64 and entry 3 holds 200. A
        // different order would swap the two odd levels in the mask.
        s.trnsAlpha = {0, 255, 64, 200};
        kinds.push_back({"palette-trns", s, "alpha", &alpha});
        // The same four indices fit into four bits, so palette and alphas are shared; only packing
        // and interlacing differ.
        PngRecipe s4 = recipe(PNG_COLOR_TYPE_PALETTE, 4, true, [](auto& r, int, int, uint8_t a) {
            r.push_back(a == 0 ? 0 : a == 255 ? 1 : a == 64 ? 2 : 3);
        });
        s4.palette = s.palette;
        s4.trnsAlpha = s.trnsAlpha;
        kinds.push_back({"palette4-trns-interlaced", s4, "alpha", &alpha});
    }
    {
        // Grey with a transparent level: 0 is the background.
        PngRecipe s = recipe(PNG_COLOR_TYPE_GRAY, 8, false,
                             [](auto& r, int, int, uint8_t a) { r.push_back(a ? 150 : 0); });
        // A grey PNG can name just one level as transparent and all others are opaque. The object
        // is therefore drawn in a flat 150, and the expected mask is the binary one.
        s.trnsGray = 0;
        kinds.push_back({"grey-trns", s, "alpha", &binary});
    }
    // The wanted mask is written as brightness, with no alpha in the file, so --mask luma must
    // return the very same levels.
    kinds.push_back(
        {"grey8-luma",
         recipe(PNG_COLOR_TYPE_GRAY, 8, false, [](auto& r, int, int, uint8_t a) { r.push_back(a); }), "luma",
         &alpha});
    kinds.push_back(
        {"grey16-luma",
         recipe(PNG_COLOR_TYPE_GRAY, 16, false, [&](auto& r, int, int, uint8_t a) { push16(r, a); }), "luma",
         &alpha});
    // One bit holds only 0 and 1. The 1 must be widened to 255, not taken as a brightness of 1.
    kinds.push_back(
        {"grey1-luma",
         recipe(PNG_COLOR_TYPE_GRAY, 1, false, [](auto& r, int, int, uint8_t a) { r.push_back(a ? 1 : 0); }),
         "luma", &binary});
    // A green of 1 is nearly black, yet --mask any must count it as fully covered. A brightness
    // mask would have lost the object.
    kinds.push_back({"rgb8-any",
                     recipe(PNG_COLOR_TYPE_RGB, 8, false,
                            [](auto& r, int, int, uint8_t a) {
                                r.insert(r.end(), {0, static_cast<uint8_t>(a ? 1 : 0), 0});
                            }),
                     "any", &binary});

    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const fs::path in = dir_ / (std::string(k.name) + ".png");
        WritePng(in, k.recipe);
        // With no softness, no offset and no hardening the shadow is the
        // mask itself.
        const RunResult r = RunTool({"make", in.string(), "--mask", k.mask, "--shadow-only", "-b", "0", "-x",
                                     "0", "-y", "0", "-o", (dir_ / "mask.png").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Picture m = ReadPicture(dir_ / "mask.png");
        EXPECT_EQ(m.width, kW);
        EXPECT_EQ(m.pixels, *k.expected);
        // bounds reads the same file with the same mask, so its reading of every kind is tested
        // along with that of make.
        const RunResult b = RunTool({"bounds", in.string(), "--mask", k.mask, "--json"});
        ASSERT_EQ(b.exitCode, 0) << b.err;
        EXPECT_EQ(json::parse(b.out)["content"],
                  (json{{"left", 2}, {"top", 1}, {"width", 5}, {"height", 4}}));
    }
}

// ---- threads -----------------------------------------------------------

// Several images on one thread or on many: the same files, the same lines
// in the same order, the same complaints.
TEST_F(ToolTest, ParallelRunMatchesSerialRun) {
    std::vector<std::string> inputs;
    // Every picture has another size, from 30 x 25 up to 65 x 50, so their work differs and
    // threads may finish out of order.
    for (int i = 0; i < 6; ++i) {
        const int w = 30 + 7 * i, h = 25 + 5 * i;
        const fs::path p = dir_ / ("img" + std::to_string(i) + ".png");
        WriteRgba(p, w, h, BlockPicture(w, h, 3 + i, 4, w / 2, h / 2));
        inputs.push_back(p.string());
    }
    WriteBytes(dir_ / "broken.png", {'n', 'o', 'p', 'e'});
    // Placed fourth, between good pictures, so that its record has to appear at index 3 and the
    // pictures after it prove that a failure does not end the run.
    inputs.insert(inputs.begin() + 3, (dir_ / "broken.png").string());

    std::vector<RunResult> runs;
    for (const char* jobs : {"1", "4"}) {
        std::vector<std::string> args{"make"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const std::string out = (dir_ / ("out" + std::string(jobs))).string();
        args.insert(args.end(), {"-o", out, "-j", jobs, "--json", "--type", "floor", "-x", "35", "-y", "20",
                                 "--softness", "7"});
        runs.push_back(RunTool(args));
        // One input of seven cannot be read, so both runs must report 1.
        EXPECT_EQ(runs.back().exitCode, 1) << runs.back().err;
    }
    // Output paths differ by directory only, and the records by their times.
    auto normalise = [&](std::string s) {
        // The loop ends because the text put in does not contain the text looked for. Both names
        // have the same length and lie next to each other in the scratch directory.
        for (size_t at; (at = s.find("out4")) != std::string::npos;) s.replace(at, 4, "out1");
        std::vector<json> records;
        for (const std::string& line : Lines(s)) {
            json j = json::parse(line);
            // Times differ from run to run, so each record loses its own and the summary its wall
            // time. Everything left has to be equal.
            j.erase("time");
            if (j.contains("summary")) j["summary"].erase("wall");
            records.push_back(j);
        }
        return records;
    };
    const std::vector<json> records = normalise(runs[0].out);
    EXPECT_EQ(normalise(runs[1].out), records);
    // Six pictures and the failure's record, in command-line order, then
    // the summary.
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[3], (json{{"input", (dir_ / "broken.png").string()},
                                {"output", (dir_ / "out1" / "broken.shadow.png").string()},
                                {"status", "failed"},
                                {"error", "not a PNG file"},
                                {"exit", 1}}));
    EXPECT_EQ(records[7], (json{{"summary", {{"done", 6}, {"skipped", 0}, {"failed", 1}}}}));
    // Errors are compared without any adjustment: the one message is about an input, and that path
    // is the same in both runs.
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(Lines(runs[0].err).size(), 1u) << runs[0].err;
    const std::vector<std::string> names = ListDir(dir_ / "out1");
    // The broken input must not leave an output behind, so six names result from seven inputs.
    EXPECT_EQ(names.size(), 6u);
    EXPECT_EQ(ListDir(dir_ / "out4"), names);
    for (const std::string& n : names)
        EXPECT_EQ(ReadBytes(dir_ / "out1" / n), ReadBytes(dir_ / "out4" / n)) << n;
}

// ---- cancel ------------------------------------------------------------

// Ctrl-C in the middle of a long shadow: exit 130 and no file, neither the
// output nor a temporary one.
TEST_F(ToolTest, InterruptCancelsAndLeavesNoFile) {
    // A large picture with the softness of 150, on one thread, keeps the tool busy long enough for
    // the signal to arrive while it is still working.
    constexpr int kW = 1600, kH = 1600;
    std::vector<uint8_t> rgba(static_cast<size_t>(kW) * kH * 4, 0);
    for (int y = 200; y < kH - 200; ++y)
        for (int x = 200; x < kW - 200; ++x) rgba[(static_cast<size_t>(y) * kW + x) * 4 + 3] = 255;
    WriteRgba(dir_ / "big.png", kW, kH, rgba);
    fs::create_directory(dir_ / "out");
    // The callback may run again for each further piece of standard error, and the text keeps its
    // percent sign from then on. The flag makes sure that the signal is sent once.
    bool sent = false;
    const RunResult r = RunTool({"make", (dir_ / "big.png").string(), "-o", (dir_ / "out").string(),
                                 "--progress", "-j", "1", "--softness", "150"},
                                [&](int pid, const std::string& err) {
                                    // A percent sign means that work has begun. An earlier signal
                                    // would test the start of the program and not a cancelled
                                    // shadow.
                                    if (!sent && err.find('%') != std::string::npos) {
                                        kill(pid, SIGINT);
                                        sent = true;
                                    }
                                });
    ASSERT_TRUE(sent) << "no progress seen: " << r.err;
    // 130 is 128 + 2, the number of SIGINT. RunTool reports the same value for a child killed by
    // the signal, so the message checked next is what proves that the tool ended in its own way.
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("koshadow: cancelled"), std::string::npos) << r.err;
    EXPECT_EQ(ListDir(dir_ / "out"), std::vector<std::string>{});
}

// ---- bad input -----------------------------------------------------------

// One clear line naming the file and its fault, exit 1, no output file.
TEST_F(ToolTest, BrokenAndHostileFilesAreRefusedClearly) {
    const std::vector<uint8_t> good =
        WriteRgba(dir_ / "good.png", 20, 20, BlockPicture(20, 20, 2, 2, 10, 10));
    // Offsets in a PNG made by libpng: signature 8, IHDR length 4, type 4,
    // then width at 16, height at 20, bit depth 24, colour type 25; the
    // IHDR CRC at 29.
    auto withIhdr = [&](auto edit) {
        std::vector<uint8_t> b = good;
        edit(b);
        // The checksum covers type and data, 4 + 13 = 17 bytes from offset 12, and is stored right
        // behind them at 29. Renewing it lets the edited header pass the CRC check, so the wrong
        // value itself has to be found.
        const uint32_t crc = ChunkCrc(&b[12], 17);
        for (int k = 0; k < 4; ++k) b[29 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
        return b;
    };
    // PNG stores its integers big-endian, so the highest byte goes to the lowest offset.
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
    };
    // Walks the chunks from behind the 8-byte signature. Each takes 12 bytes for length, type and
    // CRC besides its data, so IHDR with 13 bytes leads from 8 to 33. The result is the offset of
    // the length field, with the type 4 and the data 8 further on.
    const size_t idat = [&] {
        for (size_t i = 8; i + 8 < good.size(); i += 12 + (size_t(good[i]) << 24 | size_t(good[i + 1]) << 16 |
                                                           size_t(good[i + 2]) << 8 | good[i + 3]))
            if (std::memcmp(&good[i + 4], "IDAT", 4) == 0) return i;
        return size_t{0};
    }();
    // 0 stands for not found and cannot be a real place, since the signature lies there. The cases
    // below would damage the wrong bytes with it.
    ASSERT_NE(idat, 0u);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // A part of the message that must appear. Two files can both be refused for different
        // reasons, and this tells whether it was the right one.
        const char* fault;
    };
    // The cases run from files that are no PNG, over cut ones, to whole files with one wrong
    // field. Five bytes of a right signature count as truncated, not as a foreign format, and
    // dropping the last 12 bytes removes just the IEND chunk.
    std::vector<Case> cases{
        {"text.png", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a PNG file"},
        {"empty.png", {}, "not a PNG file"},
        {"sig-only.png", {good.begin(), good.begin() + 5}, "truncated"},
        {"half.png", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}, "truncated"},
        {"no-iend.png", {good.begin(), good.end() - 12}, "truncated"},
        {"bad-crc.png",
         [&] {
             auto b = good;
             const size_t len =
                 size_t(b[idat]) << 24 | size_t(b[idat + 1]) << 16 | size_t(b[idat + 2]) << 8 | b[idat + 3];
             // Skips length, type and data to flip bits in the first CRC byte. The pixels
             // themselves stay intact, so the checksum alone must lead to the refusal.
             b[idat + 8 + len] ^= 0x55;  // the chunk's CRC
             return b;
         }(),
         "CRC error"},
        {"huge.png", withIhdr([&](auto& b) {
             // 100000 x 100000 is 10^10 pixels, well above the limit of 268435456 and too large
             // for 32 bits, so the product must be formed in a wider type.
             put32(b, 16, 100000);
             put32(b, 20, 100000);
         }),
         "more than the limit of 268435456"},
        {"zero-width.png", withIhdr([&](auto& b) { put32(b, 16, 0); }), "corrupt PNG"},
        // A text chunk after the pixels claiming 2 GB in a file of a few
        // hundred bytes: refused from its header, nothing allocated for it.
        {"huge-text.png",
         [&] {
             const size_t len = size_t(good[idat]) << 24 | size_t(good[idat + 1]) << 16 |
                                size_t(good[idat + 2]) << 8 | good[idat + 3];
             // Keeps everything up to and including the CRC of IDAT: 8 bytes of length and type,
             // the data, and 4 more.
             std::vector<uint8_t> b(good.begin(), good.begin() + static_cast<long>(idat + 12 + len));
             // The length 0x7FFFFFF0 is the 2147483632 of the expected message. Only 5 bytes of
             // data follow, so the file ends long before the chunk does.
             const uint8_t text[] = {0x7F, 0xFF, 0xFF, 0xF0, 't', 'E', 'X', 't', 'k', 'e', 'y', 0, 'v'};
             b.insert(b.end(), std::begin(text), std::end(text));
             return b;
         }(),
         "a chunk claims 2147483632 bytes"},
        {"bad-depth.png", withIhdr([&](auto& b) { b[24] = 3; }), "corrupt PNG"},
        {"bad-zlib.png",
         [&] {
             auto b = good;
             const size_t len =
                 size_t(b[idat]) << 24 | size_t(b[idat + 1]) << 16 | size_t(b[idat + 2]) << 8 | b[idat + 3];
             // The first two bytes, the zlib header, are kept, and the compressed data after them
             // is overwritten with a fixed pattern. The CRC is then renewed, so the fault shows
             // only when the data is unpacked.
             for (size_t i = 2; i < len; ++i) b[idat + 8 + i] = static_cast<uint8_t>(i * 37);
             const uint32_t crc = ChunkCrc(&b[idat + 4], len + 4);
             put32(b, idat + 8 + len, crc);
             return b;
         }(),
         "corrupt PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = dir_ / c.name;
        WriteBytes(in, c.bytes);
        const RunResult r = RunTool({"make", in.string(), "-o", (dir_ / "out.png").string()});
        EXPECT_EQ(r.exitCode, 1);
        const std::vector<std::string> lines = Lines(r.err);
        // Exactly one line: a message from libpng printed next to the tool's own would fail here.
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind("koshadow: " + in.string() + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.fault), std::string::npos) << lines[0];
        // The output name is the same for all cases, so a file left by any of them would be
        // noticed, at the latest by the next one.
        EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    }
    // Not there, a directory, and the pixel limit.
    for (const auto& [path, fault, extra] : std::vector<std::tuple<fs::path, std::string, std::string>>{
             {dir_ / "missing.png", "cannot open", ""},
             {dir_.Path(), "is a directory", ""},
             {dir_ / "good.png", "more than the limit of 399", "399"}}) {
        std::vector<std::string> args{"bounds", path.string()};
        // good.png has 20 x 20 = 400 pixels, so a limit of 399 misses it by one.
        if (!extra.empty()) args.insert(args.end(), {"--max-pixels", extra});
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 1) << path;
        EXPECT_NE(r.err.find(path.string() + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(fault), std::string::npos) << r.err;
    }
}

// Wrong usage: exit 2, with the allowed range in the message, before any
// file is touched.
TEST_F(ToolTest, BadParametersNameTheirRange) {
    WriteRgba(dir_ / "in.png", 8, 8, BlockPicture(8, 8, 1, 1, 5, 5));
    const std::string in = (dir_ / "in.png").string();
    // Most values lie just outside the range that the message must state, such as 49 and 201 for
    // 50..200. For the floor types the range of y follows --floor-limit, so 201 against a limit of
    // 200 must be answered with 0..200. The other rows are unknown words, malformed lists and
    // options that exclude each other.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--scale", "49"}, "allowed 50..200"},
        {{"--scale", "201"}, "allowed 50..200"},
        {{"--softness", "151"}, "allowed 0..150"},
        {{"--softness", "-1"}, "allowed 0..150"},
        {{"--type", "7"}, "allowed 0..6"},
        {{"--type", "sideways"}, "allowed 0..6"},
        {{"--type", "floor", "-x", "76"}, "allowed 0..75"},
        {{"--type", "floor-mirror", "-x", "-1"}, "allowed 0..75"},
        {{"--type", "floor", "-y", "101"}, "allowed 0..100"},
        {{"--type", "6", "-y", "201", "--floor-limit", "200"}, "allowed 0..200"},
        {{"--type", "floor", "--floor-limit", "0"}, "allowed 1..2147483647"},
        {{"--floor-limit", "50"}, "only to the floor types"},
        {{"-x", "2147483648"}, "allowed -2147483648..2147483647"},
        {{"--opacity", "101"}, "allowed 0..100"},
        {{"--color", "reddish"}, "#rrggbb"},
        {{"--color", "#ff00f"}, "#rrggbb"},
        {{"--color", "rgb(1, 2)"}, "rgb(r, g, b, alpha)"},
        {{"--max-memory", "lots"}, "--max-memory"},
        {{"--format", "bmp"}, "allowed png"},
        {{"--engine", "fast"}, "soft or pyramid"},
        {{"--mask", "blue"}, "alpha, luma, any or key"},
        {{"--max-pixels", "0"}, "--max-pixels"},
        {{"--scale", "big"}, "--scale"},
        {{"--no-such-option"}, "no-such-option"},
        {{"--blur", "4001"}, "allowed 0..4000"},
        {{"--blur", "5", "--engine", "soft"}, "leave out one or the other"},
        {{"--type", "inner", "--softness", "3"}, "leave out one or the other"},
        {{"--spread", "2", "--choke", "2"}, "not both"},
        {{"--contact", "3,9"}, "applies to the floor types"},
        {{"--type", "floor", "--contact", "3"}, "NEAR,FAR"},
        {{"--type", "floor", "--contact", "3,x"}, "NEAR,FAR"},
        {{"--type", "floor", "--contact", "3,4001"}, "allowed 0..4000"},
        {{"--shadow", "5"}, "at least an x and a y"},
        {{"--shadow", "5 5 3 1 nocolour"}, "#rrggbb"},
        {{"--preset", "glow"}, "allowed contact, ambient or product"},
        {{"--preset", "product", "--shadow-only"}, "--shadow-only"},
    };
    for (const auto& [extra, message] : cases) {
        std::vector<std::string> args{"make", in, "-o", (dir_ / "out.png").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = RunTool(args);
        // 2 means wrong usage and is distinct from the 1 for a file that could not be processed;
        // scripts can tell the two apart.
        EXPECT_EQ(r.exitCode, 2) << extra[0];
        EXPECT_NE(r.err.find(message), std::string::npos) << extra[0] << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    }
    EXPECT_EQ(RunTool({"make"}).exitCode, 2);
    EXPECT_EQ(RunTool({}).exitCode, 2);
    // The second input does not exist, which alone would give 1. Getting 2 shows that the options
    // are checked before the files are opened.
    EXPECT_EQ(RunTool({"bounds", in, in + "x", "--jobs", "-2"}).exitCode, 2);
    // Each command's help lists what it takes, and only that.
    const struct {
        const char* cmd;
        // lacks guards against one help text shared by all commands: an option listed there must
        // not be offered by a command that does not take it.
        std::vector<std::string> has, lacks;
    } helps[] = {
        // clang-format off
        {"make", {"50..200", "0..150", "0..75", "0..6", "--harden", "--engine", "types 0..3", "--format"},
                 {}},
        {"predict", {"50..200", "0..150", "0..75", "0..6", "--engine", "--blur", "--preset", "--shadow-only"},
                    {"--format", "--background", "--manifest"}},
        {"bounds", {"--mask", "--max-memory"}, {"--type", "--softness"}},
        // clang-format on
    };
    for (const auto& h : helps) {
        const RunResult help = RunTool({h.cmd, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        for (const std::string& text : h.has)
            EXPECT_NE(help.out.find(text), std::string::npos) << h.cmd << " " << text;
        for (const std::string& text : h.lacks)
            EXPECT_EQ(help.out.find(text), std::string::npos) << h.cmd << " " << text;
    }
}

// ---- output names --------------------------------------------------------

TEST_F(ToolTest, OutputNamesNeverOverwriteAnInput) {
    // The original bytes are kept to prove later that the refused runs did not touch the file.
    const std::vector<uint8_t> a = WriteRgba(dir_ / "a.png", 10, 10, BlockPicture(10, 10, 2, 2, 5, 5));
    fs::create_directory(dir_ / "sub");
    WriteRgba(dir_ / "sub" / "a.png", 10, 10, BlockPicture(10, 10, 1, 1, 5, 5));
    const std::string in = (dir_ / "a.png").string();

    // Default: beside the input.
    ASSERT_EQ(RunTool({"make", in, "-q"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(dir_ / "a.shadow.png"));

    // -o naming the input, also by another spelling of its path.
    for (const std::string& o : {in, (dir_ / "sub" / ".." / "a.png").string()}) {
        // The second spelling goes through sub and back, so the paths differ as text. The tool
        // must compare the files they lead to.
        const RunResult r = RunTool({"make", in, "-o", o});
        EXPECT_EQ(r.exitCode, 2) << o;
        EXPECT_NE(r.err.find("refusing to write the output over the input itself"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(ReadBytes(dir_ / "a.png"), a);
    // An input whose default output is another input, named like an
    // output: a batch leaves that one out.
    WriteRgba(dir_ / "b.shadow.png", 4, 4, BlockPicture(4, 4, 1, 1, 2, 2));
    // By default b.png would be written to b.shadow.png, which is itself among the inputs. That
    // one is taken for an earlier result and left out with a notice, and the run still succeeds.
    WriteRgba(dir_ / "b.png", 4, 4, BlockPicture(4, 4, 1, 1, 2, 2));
    const RunResult skip = RunTool({"make", (dir_ / "b.png").string(), (dir_ / "b.shadow.png").string()});
    EXPECT_EQ(skip.exitCode, 0) << skip.err;
    EXPECT_NE(skip.err.find("skipping 1 input named like this tool's outputs"), std::string::npos)
        << skip.err;
    // An output that leads through a link to another input is refused,
    // naming both sides.
    fs::create_directory(dir_ / "links");
    // The name a.shadow.png is what the output for a.png will be called in this directory. Writing
    // through the link would replace b.png, which the run also reads.
    fs::create_symlink(dir_ / "b.png", dir_ / "links" / "a.shadow.png");
    const RunResult other = RunTool({"make", in, (dir_ / "b.png").string(), "-o", (dir_ / "links").string()});
    EXPECT_EQ(other.exitCode, 2) << other.err;
    EXPECT_NE(other.err.find(in + " would be written to " + (dir_ / "links" / "a.shadow.png").string() +
                             ", which is the input " + (dir_ / "b.png").string()),
              std::string::npos)
        << other.err;
    // Two inputs of one name into one directory.
    const RunResult clash =
        RunTool({"make", in, (dir_ / "sub" / "a.png").string(), "-o", (dir_ / "outdir").string()});
    // Both inputs are called a.png and would become outdir/a.shadow.png. The run is refused as a
    // whole, so that one result does not silently replace the other.
    EXPECT_EQ(clash.exitCode, 2);
    EXPECT_NE(clash.err.find("would both be written to"), std::string::npos) << clash.err;
    // Several images and -o an existing file.
    EXPECT_EQ(
        RunTool({"make", in, (dir_ / "b.png").string(), "-o", (dir_ / "a.shadow.png").string()}).exitCode, 2);
    // Several images into a new directory.
    const RunResult two = RunTool({"make", in, (dir_ / "b.png").string(), "-o", (dir_ / "new").string()});
    ASSERT_EQ(two.exitCode, 0) << two.err;
    // The directory did not exist before, so the tool has to create it, and nothing but the two
    // results may be in it.
    EXPECT_EQ(ListDir(dir_ / "new"), (std::vector<std::string>{"a.shadow.png", "b.shadow.png"}));
    // Inputs that differ only in their extension keep it, beside them and
    // in a directory.
    WriteRgba(dir_ / "b.tif", 4, 4, BlockPicture(4, 4, 1, 1, 2, 2));
    // Both inputs would shorten to b.shadow.png, so their extensions stay in the name. The first
    // round writes beside the inputs, the second into a directory. The .tif file holds PNG data,
    // since only its name matters here.
    for (const std::vector<std::string>& where :
         {std::vector<std::string>{}, {"-o", (dir_ / "kept").string()}}) {
        std::vector<std::string> args{"make", (dir_ / "b.png").string(), (dir_ / "b.tif").string(), "-q"};
        args.insert(args.end(), where.begin(), where.end());
        const RunResult kept = RunTool(args);
        ASSERT_EQ(kept.exitCode, 0) << kept.err;
        EXPECT_NE(kept.err.find("keep the input's extension (b.png.shadow.png, b.tif.shadow.png)"),
                  std::string::npos)
            << kept.err;
        const fs::path at = where.empty() ? dir_.Path() : dir_ / "kept";
        EXPECT_TRUE(fs::exists(at / "b.png.shadow.png") && fs::exists(at / "b.tif.shadow.png"));
    }
}

}  // namespace

namespace {

// ---- colours ---------------------------------------------------------------

// An opaque pixel whose shadow lies beside it at full opacity: the shadow
// pixel is the colour itself, its alpha the colour's.
TEST_F(ToolTest, ColoursAsCssWritesThem) {
    // A single opaque pixel, moved by one column without blur, gives a picture of 2 x 1: the dot
    // on the left, its shadow alone on the right.
    WriteRgba(dir_ / "dot.png", 1, 1, {10, 20, 30, 255});
    // Short hexadecimal forms double each digit, so the 8 in #0f08 is 0x88. Fractions are rounded
    // to the nearest level: 0.5 gives 128, 25% gives 63.75 and so 64. Names and digits may be in
    // either case, and the hash may be missing.
    const std::vector<std::pair<std::string, std::vector<int>>> cases{
        {"red", {255, 0, 0, 255}},
        {"RebeccaPurple", {0x66, 0x33, 0x99, 255}},
        {"#f00", {255, 0, 0, 255}},
        {"#0f08", {0, 255, 0, 0x88}},
        {"#1234AB", {0x12, 0x34, 0xab, 255}},
        {"1234ab", {0x12, 0x34, 0xab, 255}},
        {"#ff000080", {255, 0, 0, 0x80}},
        {"rgb(255, 128, 0)", {255, 128, 0, 255}},
        {"rgba(0,0,255,0.5)", {0, 0, 255, 128}},
        {"rgb(100% 50% 0% / 25%)", {255, 128, 0, 64}},
    };
    for (const auto& [colour, want] : cases) {
        const RunResult r = RunTool({"make", (dir_ / "dot.png").string(), "-o", (dir_ / "out.png").string(),
                                     "-x", "1", "-y", "0", "-b", "0", "--opacity", "100", "--color", colour});
        ASSERT_EQ(r.exitCode, 0) << colour << ": " << r.err;
        const Picture p = ReadPicture(dir_ / "out.png");
        ASSERT_EQ(p.width, 2);
        // Starts at byte 4 to skip the dot and reads to the end, so it compares exactly the one
        // shadow pixel, alpha included.
        EXPECT_EQ(std::vector<int>(p.pixels.begin() + 4, p.pixels.end()), want) << colour;
    }
}

// ---- JSON records ------------------------------------------------------------

// Every image gives one record with its status and time, failures as
// {input, output, error, exit}, and a summary ends them; options the type
// ignores are left out of the record and named in a warning.
TEST_F(ToolTest, JsonRecordsForEveryImage) {
    WriteRgba(dir_ / "good.png", 20, 20, BlockPicture(20, 20, 2, 2, 10, 10));
    WriteBytes(dir_ / "broken.png", {'n', 'o', 'p', 'e'});
    // One picture that works, one that can be opened but is no PNG, and one that is not there:
    // both kinds of failure must give a record of the same shape.
    const std::vector<std::string> inputs{(dir_ / "good.png").string(), (dir_ / "broken.png").string(),
                                          (dir_ / "missing.png").string()};
    std::vector<std::string> args{"make"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-o", (dir_ / "out").string(), "--json", "--type", "center", "-x", "5"});
    const RunResult r = RunTool(args);
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    const json ok = json::parse(lines[0]);
    EXPECT_EQ(ok["input"], inputs[0]);
    EXPECT_EQ(ok["status"], "done");
    // The time cannot be predicted, so only its kind and sign are checked.
    EXPECT_TRUE(ok["time"].is_number() && ok["time"] >= 0) << ok;
    // The offset was given on the command line, but the centre type does not use it, and the
    // record must not suggest that it did. The warning checked below tells the user instead.
    EXPECT_FALSE(ok["params"].contains("x"));
    EXPECT_FALSE(ok["params"].contains("y"));
    for (size_t i : {1u, 2u}) {
        json fail = json::parse(lines[i]);
        EXPECT_TRUE(fail["time"].is_number()) << fail;
        EXPECT_TRUE(fail["error"].is_string() && !fail["error"].get<std::string>().empty());
        // Time and wording are checked above and then removed, so that the whole rest can be
        // compared: an unexpected extra field would fail as well.
        fail.erase("time");
        fail.erase("error");
        EXPECT_EQ(
            fail,
            (json{{"input", inputs[i]},
                  {"output", (dir_ / "out" / (fs::path(inputs[i]).stem().string() + ".shadow.png")).string()},
                  {"status", "failed"},
                  {"exit", 1}}));
    }
    const json summary = json::parse(lines[3]).at("summary");
    EXPECT_TRUE(summary["wall"].is_number()) << summary;
    // The wall time is copied from the record itself, which leaves it free while fixing every
    // other field.
    EXPECT_EQ(summary, json({{"done", 1}, {"skipped", 0}, {"failed", 2}, {"wall", summary["wall"]}}));
    EXPECT_NE(r.err.find("warning: --type center ignores -x; left out of the JSON record"), std::string::npos)
        << r.err;

    // A refusal before the work gives the records of the inputs it names.
    const RunResult usage = RunTool({"make", inputs[0], "-o", inputs[0], "--json"});
    EXPECT_EQ(usage.exitCode, 2);
    // Even a run refused before any work must print a record, so a program reading the output
    // learns the result without parsing standard error.
    const json refused = json::parse(Lines(usage.out).at(0));
    EXPECT_EQ(refused["input"], inputs[0]);
    EXPECT_EQ(refused["exit"], 2);
    EXPECT_EQ(refused["status"], "failed");

    // The record states the colour, the opacity each shadow is drawn at
    // and the mask, as used.
    const struct {
        std::vector<std::string> args;
        // Holds only the fields worth checking. In the first row the colour's own alpha joins the
        // opacity: 80 * 0x80 / 255 is about 40, and the shadow's colour is then written without
        // alpha. In the product preset the second shadow is drawn at half of the given 50, so at
        // 25.
        json want;  // a part of params
    } looks[] = {
        {{"--color", "#ff000080", "--opacity", "80", "--mask", "luma"},
         {{"color", "#ff000080"},
          {"opacity", 80},
          {"mask", "luma"},
          {"shadows",
           {{{"blur", 12},
             {"color", "#ff0000"},
             {"inner", false},
             {"opacity", 40},
             {"spread", 0},
             {"x", 10},
             {"y", 10}}}}}},
        {{"--preset", "product", "--opacity", "50"},
         {{"opacity", 50},
          {"shadows",
           {{{"blur", 8},
             {"color", "#000000"},
             {"inner", false},
             {"opacity", 50},
             {"spread", 0},
             {"x", 0},
             {"y", 3}},
            {{"blur", 70},
             {"color", "#000000"},
             {"inner", false},
             {"opacity", 25},
             {"spread", -10},
             {"x", 0},
             {"y", 20}}}}}},
        {{"--softness", "3", "--color", "navy"},
         {{"color", "#000080ff"}, {"opacity", 60}, {"mask", "alpha"}}},
    };
    for (const auto& look : looks) {
        std::vector<std::string> made{"make", inputs[0], "-o", (dir_ / "look.png").string(), "--json"};
        made.insert(made.end(), look.args.begin(), look.args.end());
        const RunResult m = RunTool(made);
        ASSERT_EQ(m.exitCode, 0) << m.err;
        const json params = json::parse(Lines(m.out).at(0))["params"];
        // Walks over the expected fields rather than the actual ones, so params may hold more than
        // a row mentions.
        for (const auto& [key, value] : look.want.items())
            EXPECT_EQ(params[key], value) << key << ": " << params;
    }
}

// ---- limits before the pixels ------------------------------------------------

// Small files whose headers claim huge pictures: every output path, the
// shadow alone too, is refused from the header, before memory is taken
// for the pixels (the files hold 20 x 20 pixels, so a decode would fail
// otherwise).
TEST_F(ToolTest, HugeHeadersAreRefusedBeforeDecoding) {
    const std::vector<uint8_t> good =
        WriteRgba(dir_ / "good.png", 20, 20, BlockPicture(20, 20, 2, 2, 10, 10));
    // Copies a good file and changes only width and height in its header, leaving the pixel data
    // as it was. The path is returned ready for the command line.
    auto claim = [&](const std::string& name, uint32_t w, uint32_t h) {
        std::vector<uint8_t> b = good;
        for (int k = 0; k < 4; ++k) {
            b[16 + k] = static_cast<uint8_t>(w >> (24 - 8 * k));
            b[20 + k] = static_cast<uint8_t>(h >> (24 - 8 * k));
        }
        // Without a new checksum the file would be refused for its CRC, and the size limits would
        // never be reached.
        const uint32_t crc = ChunkCrc(&b[12], 17);
        for (int k = 0; k < 4; ++k) b[29 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
        WriteBytes(dir_ / name, b);
        return (dir_ / name).string();
    };
    const struct {
        const char* name;
        uint32_t w, h;
        std::vector<std::string> args;
        // The sizes can be worked out by hand. An engine's default softness of 8 adds 16, so 10000
        // becomes 10016 and 8645 at 200 percent becomes 17290 + 16 = 17306. Without blur the
        // default offset of 10 still makes the picture 10010 wide. The memory rows must instead
        // fail on the budget given to --max-memory.
        std::string fault;
    } cases[] = {
        // clang-format off
        {"square-shadow-only", 10000, 10000, {"make", "--shadow-only", "--engine", "soft"},
         "the shadow would be 10016 x 10016 pixels"},
        {"scaled-shadow-only", 8645, 8647, {"make", "--shadow-only", "--scale", "200"},
         "the shadow would be 17306 x 17310 pixels"},
        {"square-picture", 10000, 10000, {"make", "-b", "0"},
         "the picture with its shadow would be 10010 x 10010"},
        {"tall", 1, 100000000, {"make", "--engine", "soft"}, "the shadow would be 17 x 100000016 pixels"},
        {"wide-scaled", 100000000, 1, {"make", "--scale", "150", "-b", "0"},
         "the shadow would be 150000000 x 1 pixels"},
        {"memory", 9000, 9000, {"make", "--engine", "soft", "--max-memory", "160M"},
         "more than the limit of 160.0 MiB (--max-memory)"},
        {"memory-floor", 9000, 9000, {"make", "--type", "floor", "--engine", "soft", "--max-memory", "128M"},
         "more than the limit of 128.0 MiB (--max-memory)"},
        {"memory-bounds", 9000, 9000, {"bounds", "--max-memory", "100M"}, "(--max-memory)"},
        {"memory-predict", 9000, 9000, {"predict", "--max-memory", "100M"}, "(--max-memory)"},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // The path goes in right behind the command word, ahead of the options.
        args.insert(args.begin() + 1, claim(std::string(c.name) + ".png", c.w, c.h));
        // 10000 x 10000 is exactly 100000000, so the input itself is allowed and only the larger
        // shadow or picture exceeds the limit. That separates the check of the output from the
        // check of the input.
        args.insert(args.end(), {"--max-pixels", "100000000"});
        // Only make writes a file; bounds and predict run without an output path.
        if (args[0] == "make") args.insert(args.end(), {"-o", (dir_ / "out.png").string()});
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    }
    // The default limit takes a 12000 x 9000 photograph: this one is
    // refused only because its pixels are missing.
    const RunResult photo = RunTool({"bounds", claim("photo.png", 12000, 9000), "--max-memory", "1T"});
    EXPECT_EQ(photo.exitCode, 1);
    // 12000 x 9000 is 108000000 pixels, below the default limit of 268435456. The error must
    // therefore not mention the pixel limit, and the memory limit of 1T keeps that check out of
    // the way too.
    EXPECT_EQ(photo.err.find("--max-pixels"), std::string::npos) << photo.err;
    EXPECT_NE(photo.err.find("photo.png: "), std::string::npos) << photo.err;
}

// The library's report of a step that found no memory reads as such.
TEST_F(ToolTest, LibraryOutOfMemoryIsNamed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
#endif
    // At 200 percent the 2000 x 2000 picture needs a shadow of more than 4000 x 4000 pixels, four
    // times the area. That makes the shadow step the one that runs out.
    constexpr int kSide = 2000;
    WriteRgba(dir_ / "big.png", kSide, kSide, BlockPicture(kSide, kSide, 300, 300, 1400, 1400));
    // Room for the picture and its mask, not for the shadow at twice the size
    // (which the library makes in about 110 MiB of address space).
    RunOptions tight;
    // 100 << 20 is 104857600 bytes, or 100 MiB. The limit counts mapped address space, including
    // the program and its libraries, so it is sensitive to what the tool links and to how many
    // threads it starts.
    tight.addressSpace = uint64_t{100} << 20;
    // The tool's own budget is raised to 100G, so it does not refuse the work beforehand and the
    // allocation really fails. A single job keeps further thread stacks out of the address space.
    const RunResult r = RunTool({"make", (dir_ / "big.png").string(), "-o", (dir_ / "out.png").string(), "-s",
                                 "200", "-j", "1", "--max-memory", "100G"},
                                tight);
    // An ordinary failure is expected, with a message and no output. A child ended by a signal
    // would show up as 128 or more.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find((dir_ / "big.png").string() + ": out of memory"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
}

}  // namespace
