// What users and attackers really send the tool: manifests built to crash
// or mislead it, and names that lead back to the inputs.
#include <unistd.h>

#include <cstdio>

#include <nlohmann/json.hpp>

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

}  // namespace
