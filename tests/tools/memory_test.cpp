// The tool's memory: the limit it reads from its own control group, runs
// of many images at once under a small address space, and the forecast of
// each road at 8 and 16 bits.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <png.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include "library_call/forecast.h"
#include "ko_test.h"
#include "tool_harness.h"

namespace {

using namespace tooltest;

void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The group is the process's own, read from /proc/self/cgroup, and the
// lowest limit on the way up holds; "max" and v1's huge "no limit" are
// none.
TEST(CgroupLimitTest, OwnGroupAndItsParentsInBothVersions) {
    ScratchDir dir;
    const fs::path root = dir.Path();
    WriteText(root / "memory.max", "max\n");
    WriteText(root / "user.slice" / "memory.max", "max\n");
    WriteText(root / "user.slice" / "job" / "memory.max", "314572800\n");
    WriteText(root / "user.slice" / "tight" / "memory.max", "max\n");
    WriteText(root / "memory" / "memory.limit_in_bytes", "9223372036854771712\n");
    WriteText(root / "memory" / "batch" / "memory.limit_in_bytes", "209715200\n");
    WriteText(root / "memory" / "batch" / "inner" / "memory.limit_in_bytes", "9223372036854771712\n");
    WriteText(root / "other" / "memory.max", "1000\n");
    struct Case {
        const char* cgroup;
        uint64_t limit;
    };
    for (const Case& c : {
             Case{"0::/user.slice/job\n", 314572800},
             Case{"0::/user.slice/tight\n", 0},
             Case{"0::/\n", 0},
             Case{"0::/user.slice/job/missing/deeper\n", 314572800},  // a group not mounted here
             Case{"0::/../../other\n", 0},                            // never above the root
             Case{"12:cpu,cpuacct:/x\n4:memory:/batch/inner\n1:name=systemd:/y\n", 209715200},
             Case{"5:pids:/batch\n", 0},
             Case{"garbage\n\n", 0},
             Case{"", 0},
         }) {
        SCOPED_TRACE(c.cgroup);
        EXPECT_EQ(ko::host::CgroupMemoryLimit(c.cgroup, root), c.limit);
    }
}

// Kills the child once `seconds` pass, should it still run.
void Deadline(int pid, int seconds) {
    for (int k = 0; k < seconds * 10 && kill(pid, 0) == 0; ++k) usleep(100000);
    kill(pid, SIGKILL);
}

// Many images at once in a small address space: every image is made or
// fails with "out of memory", the run ends with its summary and exit 1 at
// worst, never an abort.
TEST(ManyJobsTest, SmallAddressSpaceNeverAborts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
#endif
    ScratchDir dir;
    std::vector<std::string> args{"make",       "-j", "512", "--json",
                                  "--softness", "30", "-o",  (dir / "out/").string()};
    std::vector<uint8_t> px(300 * 300 * 4, 0);
    for (size_t i = 3; i < px.size(); i += 16) px[i] = 255;
    for (int i = 0; i < 80; ++i) {
        const fs::path p = dir / ("in" + std::to_string(i) + ".png");
        WriteRgba(p, 300, 300, px);
        args.push_back(p.string());
    }
    struct Case {
        uint64_t space;
        const char* budget;  // --max-memory, or the default
    };
    for (const Case& c : {Case{300u << 20, ""}, Case{600u << 20, ""}, Case{900u << 20, "400M"}}) {
        SCOPED_TRACE(std::to_string(c.space) + " " + c.budget);
        RunOptions o;
        o.addressSpace = c.space;
        o.onStart = [](int pid) { Deadline(pid, 120); };
        std::vector<std::string> run = args;
        if (*c.budget) run.insert(run.end(), {"--max-memory", c.budget});
        const RunResult r = RunTool(run, o);
        ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << "\n" << r.err.substr(0, 2000);
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_FALSE(lines.empty());
        const nlohmann::json summary = nlohmann::json::parse(lines.back())["summary"];
        EXPECT_EQ(summary["done"].get<int>() + summary["failed"].get<int>(), 80) << summary;
        for (const std::string& line : Lines(r.err))
            EXPECT_NE(line.find("out of memory"), std::string::npos) << line;
    }
}

// The memory the tool forecasts for an image, read from its refusal.
uint64_t ForecastOf(const std::vector<std::string>& args) {
    std::vector<std::string> run = args;
    run.insert(run.end(), {"--max-memory", "1M"});
    const RunResult r = RunTool(run);
    const size_t at = r.err.find("would need about ");
    EXPECT_NE(at, std::string::npos) << r.err;
    if (at == std::string::npos) return 0;
    const double mib = std::stod(r.err.substr(at + 17));
    EXPECT_NE(r.err.find(" MiB of memory", at), std::string::npos) << r.err;
    return static_cast<uint64_t>((mib + 0.2) * 1048576);  // shown to a tenth
}

// A 16-bit image under a list of shadows is painted at 16 bits a channel,
// which holds more than the 8-bit road: under the limit its 8-bit twin is
// made in, it is refused before a pixel is read; with its own forecast's
// worth it is made.
TEST(MemoryForecastTest, A16BitListIsForecastAtWhatItsPaintingHolds) {
    ScratchDir dir;
    constexpr int w = 1500, h = 1200;
    PngRecipe deep;
    deep.width = w;
    deep.height = h;
    deep.colorType = PNG_COLOR_TYPE_RGBA;
    deep.bitDepth = 16;
    deep.data.assign(size_t{w} * h * 8, 0);
    std::vector<uint8_t> shallow(size_t{w} * h * 4, 0);
    for (size_t y = 300; y < 900; ++y)
        for (size_t x = 400; x < 1100; ++x) {
            std::fill_n(&deep.data[(y * w + x) * 8], 8, uint8_t{0xc0});
            std::fill_n(&shallow[(y * w + x) * 4], 4, uint8_t{0xc0});
        }
    WritePng(dir / "deep.png", deep);
    WriteRgba(dir / "shallow.png", w, h, shallow);
    auto args = [&](const char* in) {
        return std::vector<std::string>{
            "make",     (dir / in).string(),    "-o",       (dir / "out.png").string(),
            "--shadow", "10px 10px 20px black", "--shadow", "0 0 40px red"};
    };
    const uint64_t twin = ForecastOf(args("shallow.png")), own = ForecastOf(args("deep.png"));
    ASSERT_GT(twin, 0u);
    struct Case {
        const char* input;
        uint64_t limit;
        bool made;
    };
    for (const Case& c :
         {Case{"shallow.png", twin, true}, Case{"deep.png", twin, false}, Case{"deep.png", own, true}}) {
        SCOPED_TRACE(std::string(c.input) + " " + std::to_string(c.limit));
        std::vector<std::string> run = args(c.input);
        run.insert(run.end(), {"--max-memory", std::to_string(c.limit)});
        RunOptions o;
        o.onStart = [](int pid) { Deadline(pid, 120); };
        const RunResult r = RunTool(run, o);
        EXPECT_EQ(r.exitCode, c.made ? 0 : 1) << r.err;
        EXPECT_EQ(r.err.find("(--max-memory)") == std::string::npos, c.made) << r.err;
    }
}

// The header of a width x height RGBA PNG of depth bits and hardly any
// pixels: the forecast is made, and an image refused, before a pixel is
// read.
void WritePngHeader(const fs::path& path, uint32_t width, uint32_t height, int depth) {
    std::vector<uint8_t> b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto u32 = [&b](uint32_t v) {
        for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        u32(static_cast<uint32_t>(data.size()));
        const size_t at = b.size();
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), data.begin(), data.end());
        u32(static_cast<uint32_t>(crc32(0, b.data() + at, static_cast<uInt>(b.size() - at))));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height})
        for (int k = 3; k >= 0; --k) ihdr.push_back(static_cast<uint8_t>(v >> (8 * k)));
    ihdr.insert(ihdr.end(), {static_cast<uint8_t>(depth), PNG_COLOR_TYPE_RGBA, 0, 0, 0});
    chunk("IHDR", ihdr);
    // The start of the pixels, which are never read.
    std::vector<uint8_t> row(64, 0), packed(compressBound(64));
    uLongf size = static_cast<uLongf>(packed.size());
    EXPECT_EQ(compress(packed.data(), &size, row.data(), static_cast<uLong>(row.size())), Z_OK);
    packed.resize(size);
    chunk("IDAT", packed);
    chunk("IEND", {});
    WriteBytes(path, b);
}

// Under a limit of what a 24 MP picture was measured to hold at its peak
// (on one core, the least it holds anywhere), which the forecast once
// admitted, each road is refused before a pixel is read: the 8-bit inner
// shadow and long shadow, 16-bit pictures under a library engine's shadow,
// offset and on the floor, and predict and bounds reading a 16-bit
// picture, which were counted at 4 bytes a pixel.
TEST(MemoryForecastTest, EachRoadIsRefusedBelowWhatItHolds) {
    ScratchDir dir;
    WritePngHeader(dir / "8.png", 6000, 4000, 8);
    WritePngHeader(dir / "16.png", 6000, 4000, 16);
    struct Case {
        std::vector<std::string> args;
        const char* input;
        const char* held;  // the measured peak; the old forecast in the comment
    };
    const Case cases[] = {
        {{"make", "--type", "inner"}, "8.png", "407M"},   // 406.4 MiB
        {{"make", "--softness", "8"}, "16.png", "292M"},  // 260.5 MiB
        {{"make", "--type", "floor", "-x", "30", "-y", "50", "--softness", "8"}, "16.png", "268M"},  // 236.6
        {{"make", "--long-shadow", "135,200"}, "8.png", "177M"},  // 362.0 MiB, before its lines were banded
        {{"predict", "--softness", "8"}, "16.png", "220M"},       // 145.3 MiB
        {{"bounds"}, "16.png", "253M"},                           // 145.3 MiB
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::string label = c.input;
        for (const std::string& a : args) label += " " + a;
        SCOPED_TRACE(label);
        args.insert(args.end(), {(dir / c.input).string(), "--max-memory", c.held});
        if (args[0] == "make") args.insert(args.end(), {"-o", (dir / "out.png").string()});
        RunOptions o;
        o.env = {"KOSHADOW_LEAN=0"};
        const RunResult r = RunTool(args, o);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("(--max-memory)"), std::string::npos) << r.err;
    }
    // The lean road's forecast of a long shadow placed exactly was once
    // left at 0, admitting it under any limit (its peak there: 87 MiB).
    RunOptions lean;
    lean.env = {"KOSHADOW_LEAN=1"};
    const RunResult r = RunTool({"make", "--long-shadow", "135,200", (dir / "8.png").string(), "--max-memory",
                                 "87M", "-o", (dir / "out.png").string()},
                                lean);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("(--max-memory)"), std::string::npos) << r.err;
    // A mask the library takes is freed once padded; a shrunk shadow of a
    // large picture then peaks while the mask and its copy are both held
    // (222 MiB on one core at 12000 x 9000), which a forecast of the planes
    // alone would put below it.
    WritePngHeader(dir / "large.png", 12000, 9000, 8);
    const RunResult shrunk =
        RunTool({"make", "--softness", "24", "--scale", "60", (dir / "large.png").string(), "--max-memory",
                 "222M", "-o", (dir / "out.png").string()},
                lean);
    EXPECT_EQ(shrunk.exitCode, 1) << shrunk.err;
    EXPECT_NE(shrunk.err.find("(--max-memory)"), std::string::npos) << shrunk.err;
}

}  // namespace
