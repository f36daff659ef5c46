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

#include "bare_record.h"
#include "koshadow_threads.h"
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

// Past the budget (--max-memory far above the address space) nothing holds
// the images back, and allocations fail everywhere: in the library, in the
// records' JSON and in their printing, on every thread. Each run still ends
// by itself with exit 0 or 1, each image has its record (the summary last)
// or its line, a failure names its image and "out of memory", and no
// temporary is left. Which allocation fails varies from run to run: the
// table tries several limits, both ways of reporting and two job counts.
TEST(ManyJobsTest, PastTheBudgetEveryImageEndsWithItsRecord) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
#endif
    ScratchDir dir;
    constexpr int kImages = 60;
    std::vector<uint8_t> px(200 * 200 * 4, 0);
    for (size_t y = 50; y < 150; ++y)
        for (size_t x = 50; x < 150; ++x) px[(y * 200 + x) * 4 + 3] = 255;
    std::vector<std::string> inputs;
    for (int i = 0; i < kImages; ++i) {
        inputs.push_back((dir / ("in" + std::to_string(i) + ".png")).string());
        WriteRgba(inputs.back(), 200, 200, px);
    }
    const fs::path out = dir / "out";
    for (const int mib : {380, 400, 420, 440, 480})
        for (const char* report : {"--json", "--progress"})
            for (const char* jobs : {"16", "512"}) {
                const std::string label = std::to_string(mib) + " MiB " + report + " -j " + jobs;
                SCOPED_TRACE(label);
                fs::remove_all(out);
                std::vector<std::string> args{"make", "-j",           jobs, report, "--softness",
                                              "30",   "--max-memory", "1T", "-o",   out.string() + "/"};
                args.insert(args.end(), inputs.begin(), inputs.end());
                RunOptions o;
                o.addressSpace = uint64_t(mib) << 20;
                o.onStart = [](int pid) { Deadline(pid, 60); };
                const RunResult r = RunTool(args, o);
                ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << "\n"
                                                                << r.err.substr(0, 2000);
                for (std::string line : Lines(r.err)) {  // the progress bar's redrawn lines left out
                    line = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
                    if (line.empty() || line[0] == '[') continue;
                    EXPECT_EQ(line.rfind("koshadow: " + dir.Path().string(), 0), 0u) << line;
                    EXPECT_NE(line.find(": out of memory"), std::string::npos) << line;
                }
                const std::vector<std::string> lines = Lines(r.out);
                if (std::string(report) == "--json") {
                    ASSERT_EQ(lines.size(), size_t{kImages} + 1) << r.out.substr(0, 2000);
                    int failed = 0;
                    for (size_t k = 0; k < kImages; ++k) {
                        const nlohmann::json j = nlohmann::json::parse(lines[k]);
                        EXPECT_EQ(j["input"], inputs[k]);
                        if (j["status"] == "failed") {
                            ++failed;
                            EXPECT_NE(j["error"].get<std::string>().find("out of memory"), std::string::npos)
                                << lines[k];
                            EXPECT_EQ(j["exit"], 1);
                        }
                    }
                    const nlohmann::json summary = nlohmann::json::parse(lines.back())["summary"];
                    EXPECT_EQ(summary["failed"], failed);
                    EXPECT_EQ(summary["done"].get<int>() + failed, kImages);
                    EXPECT_EQ(r.exitCode, failed ? 1 : 0);
                } else {
                    EXPECT_LE(lines.size(), size_t{kImages});
                }
                for (const std::string& name : fs::exists(out) ? ListDir(out) : std::vector<std::string>{}) {
                    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
                }
            }
}

// The record written when even the record could not be made is the one
// the JSON library writes, for any name: quotes, backslashes and control
// characters escaped, UTF-8 kept and stray bytes shown as U+FFFD.
TEST(BareRecordTest, ReadsAsTheRecordOfAnyName) {
    struct Case {
        const char* input;
        const char* read;  // the name as the record gives it back
    };
    for (const Case& c : {Case{"plain.png", "plain.png"}, Case{"a \"q\" \\ b.png", "a \"q\" \\ b.png"},
                          Case{"tab\there\n.png", "tab\there\n.png"},
                          Case{"caf\xc3\xa9 \xe2\x82\xac.png", "caf\xc3\xa9 \xe2\x82\xac.png"},
                          Case{"bad\xff\xc3(.png", "bad\xef\xbf\xbd\xef\xbf\xbd(.png"},
                          Case{"cut\xe2\x82", "cut\xef\xbf\xbd\xef\xbf\xbd"}}) {
        SCOPED_TRACE(c.input);
        for (const bool status : {false, true}) {
            std::FILE* f = std::tmpfile();
            ASSERT_NE(f, nullptr);
            kocli::PutOutOfMemoryRecord(f, c.input, 1, status, 0.25);
            std::rewind(f);
            std::string text;
            for (int ch; (ch = std::fgetc(f)) != EOF;) text += char(ch);
            std::fclose(f);
            ASSERT_EQ(text.back(), '\n');
            const nlohmann::json j = nlohmann::json::parse(text);
            nlohmann::json want{{"input", c.read}, {"error", "out of memory"}, {"exit", 1}};
            if (status) want.update({{"status", "failed"}, {"time", 0.25}});
            EXPECT_EQ(j, want) << text;
        }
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

// The lights' forecast, against what a 24 MP picture of an object as large
// as the image held at its peak on one core, by each road: below the peak
// the image is refused before a pixel is read; at 1.3 times it (and the
// threads' share of the forecast on the cores here) it is admitted. It was
// once 2.0 to 4.9 times the peak.
TEST(MemoryForecastTest, TheLightsAreForecastCloseToWhatTheyHold) {
    ScratchDir dir;
    WritePngHeader(dir / "8.png", 6000, 4000, 8);
    const std::vector<std::string> one{"--light", "35,25,5"};
    std::vector<std::string> eight;
    for (const char* light :
         {"0,60,5", "45,55,5", "90,60,5", "135,65,5", "180,60,5", "225,55,5", "270,60,5", "315,65,5"})
        eight.insert(eight.end(), {"--light", light});
    struct Case {
        const std::vector<std::string>* lights;
        const char* lean;
        double peakMiB;  // measured; the old forecast in the comment
    };
    const Case cases[] = {
        {&one, "0", 529.3},    // 2.2 GiB
        {&one, "1", 437.6},    // 2.1 GiB
        {&eight, "0", 284.8},  // 583.8 MiB
        {&eight, "1", 193.4},  // 499.2 MiB
    };
    const double threads = std::max<int32_t>(1, koGetCoreCount());
    for (const Case& c : cases) {
        for (const bool above : {false, true}) {
            const double mib = above ? 1.3 * c.peakMiB + 5.5 * (threads - 1) : c.peakMiB;
            SCOPED_TRACE(std::to_string(c.lights->size() / 2) + " lights, KOSHADOW_LEAN=" + c.lean + ", " +
                         std::to_string(mib) + " MiB");
            std::vector<std::string> args{"make",         (dir / "8.png").string(),
                                          "-o",           (dir / "out.png").string(),
                                          "--max-memory", std::to_string(uint64_t(mib * 1048576))};
            args.insert(args.end(), c.lights->begin(), c.lights->end());
            RunOptions o;
            o.env = {std::string("KOSHADOW_LEAN=") + c.lean};
            o.onStart = [](int pid) { Deadline(pid, 120); };
            const RunResult r = RunTool(args, o);
            EXPECT_EQ(r.exitCode, 1) << r.err;  // the pixels are missing
            EXPECT_EQ(r.err.find("(--max-memory)") == std::string::npos, above) << r.err;
        }
    }
}

// The lights' placement follows from the object's bounds, as a floor
// shadow's does: the shadow's size is checked against --max-pixels once
// the mask is read, before the shadow is made. It was checked after, so a
// shadow of 27077 x 21388 pixels was made first (and in a small address
// space failed for want of memory instead).
TEST(MemoryForecastTest, TheLightsShadowSizeIsCheckedBeforeItIsMade) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
#endif
    ScratchDir dir;
    std::vector<uint8_t> px(1000 * 1000 * 4, 0);
    for (size_t y = 100; y < 1000; ++y)
        for (size_t x = 300; x < 700; ++x) px[(y * 1000 + x) * 4 + 3] = 255;
    WriteRgba(dir / "tall.png", 1000, 1000, px);
    for (const char* lean : {"0", "1"}) {
        SCOPED_TRACE(std::string("KOSHADOW_LEAN=") + lean);
        RunOptions o;
        o.env = {std::string("KOSHADOW_LEAN=") + lean};
        o.addressSpace = uint64_t{400} << 20;
        o.onStart = [](int pid) { Deadline(pid, 120); };
        const RunResult r = RunTool({"make", (dir / "tall.png").string(), "--light", "35,2,5", "--max-memory",
                                     "1T", "--max-pixels", "50000000", "-o", (dir / "out.png").string()},
                                    o);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("the shadow would be "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(--max-pixels)"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

}  // namespace
