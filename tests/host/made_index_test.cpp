// The index of made outputs: its text keeps any file name, an index that is
// not to be trusted is left out and made again without harm, the old
// sidecars move into it once, and writers in several processes at once lose
// no record.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "made_index/made_index.h"

namespace {
namespace fs = std::filesystem;
using ko::host::MadeIndex;
using ko::host::MadeRecord;

std::string Hex(char c) {
    return std::string(64, c);
}

MadeRecord Record(char key, int64_t size = 10) {
    MadeRecord r;
    r.key = Hex(key);
    r.sha256 = Hex('f');
    r.size = size;
    r.placed = true;
    r.left = -3;
    r.top = 4;
    r.width = 50;
    r.height = 60;
    return r;
}

void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MadeIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/made_index_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    MadeIndex ReadBack(std::vector<std::string>* said = nullptr) {
        std::vector<std::string> notes;
        MadeIndex index = ko::host::ReadMadeIndex(dir_, notes);
        if (said) *said = notes;
        return index;
    }
    fs::path dir_;
};

bool Same(const MadeRecord& a, const MadeRecord& b) {
    return a.key == b.key && a.sha256 == b.sha256 && a.size == b.size && a.placed == b.placed &&
           (!a.placed || (a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height));
}

TEST_F(MadeIndexTest, AnyFileNameComesBackAsItWasRecorded) {
    MadeIndex index;
    MadeRecord unplaced = Record('1', -1);
    unplaced.placed = false;
    for (const std::string& name :
         {std::string("a b.png"), std::string("100%.png"), std::string("line\nbreak"),
          std::string("\xff\xfe not utf-8"), std::string("tab\t.png"), std::string("caf\xc3\xa9.png")})
        index[name] = Record('a');
    index["unplaced.png"] = unplaced;
    std::vector<std::string> notes;
    ASSERT_EQ(ko::host::RecordMade(dir_, index, notes), "");
    EXPECT_TRUE(notes.empty());
    const MadeIndex back = ReadBack();
    ASSERT_EQ(back.size(), index.size());
    for (const auto& [name, r] : index) {
        ASSERT_TRUE(back.count(name)) << name;
        EXPECT_TRUE(Same(back.at(name), r)) << name;
    }
    // A later record of a name replaces the earlier.
    ASSERT_EQ(ko::host::RecordMade(dir_, MadeIndex{{"a b.png", Record('b')}}, notes), "");
    EXPECT_EQ(ReadBack().at("a b.png").key, Hex('b'));
    EXPECT_EQ(ReadBack().size(), index.size());
}

TEST_F(MadeIndexTest, RecordsThatNameAPathOrHoldNoHashAreRefused) {
    std::vector<std::string> notes;
    MadeRecord noHash = Record('a');
    noHash.sha256 = "abc";
    for (const MadeIndex& bad : {MadeIndex{{"sub/x.png", Record('a')}}, MadeIndex{{"..", Record('a')}},
                                 MadeIndex{{"", Record('a')}}, MadeIndex{{"x.png", noHash}}})
        EXPECT_NE(ko::host::RecordMade(dir_, bad, notes), "");
    EXPECT_FALSE(fs::exists(dir_ / ko::host::kMadeIndexName));
}

// An index another hand wrote, or one that is no file at all, is left out
// with a note, and the next record makes it again: never a crash, a hang on
// a pipe or a write through a link.
TEST_F(MadeIndexTest, AnUntrustedIndexIsLeftOutAndMadeAgain) {
    const fs::path index = dir_ / ko::host::kMadeIndexName, elsewhere = dir_ / "elsewhere";
    const std::string good = ko::host::FormatMadeIndex(MadeIndex{{"old.png", Record('c')}});
    struct Row {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Row> rows{
        {"another header", [&] { Write(index, "something else\n"); }},
        {"a bad line", [&] { Write(index, good + "x.png zz " + Hex('1') + " 1 0 0 1 1\n"); }},
        {"a line too many fields",
         [&] { Write(index, good + "x.png " + Hex('1') + " " + Hex('2') + " 1 0 0 1 1 9\n"); }},
        {"a line cut short", [&] { Write(index, good + "x.png " + Hex('1')); }},
        {"a bad escape", [&] { Write(index, good + "x%zz " + Hex('1') + " " + Hex('2') + " 1 0 0 1 1\n"); }},
        {"a path as its name",
         [&] { Write(index, good + "a/b " + Hex('1') + " " + Hex('2') + " 1 0 0 1 1\n"); }},
        {"empty", [&] { Write(index, ""); }},
        {"too large",
         [&] {
             Write(index, good);
             fs::resize_file(index, ko::host::kMaxMadeIndexBytes + 1);
         }},
        {"a symbolic link",
         [&] {
             Write(elsewhere, good);
             fs::create_symlink(elsewhere, index);
         }},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(index.c_str(), 0600), 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(index);
        fs::remove(elsewhere);
        row.make();
        std::vector<std::string> notes;
        EXPECT_TRUE(ReadBack(&notes).empty());
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("left out"), std::string::npos) << notes[0];
        notes.clear();
        ASSERT_EQ(ko::host::RecordMade(dir_, MadeIndex{{"new.png", Record('d')}}, notes), "");
        EXPECT_EQ(notes.size(), 1u);
        const MadeIndex back = ReadBack(&notes);
        EXPECT_EQ(back.size(), 1u);
        EXPECT_TRUE(back.count("new.png"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(index)));
        if (fs::exists(elsewhere)) {
            EXPECT_EQ(Read(elsewhere), good);  // the link's target untouched
        }
    }
}

// A lock file that is a link or a pipe is refused, not followed or waited on.
TEST_F(MadeIndexTest, AHostileLockFileFailsTheWriteOnly) {
    const fs::path lock = dir_ / ko::host::kMadeIndexLock;
    fs::create_symlink(dir_ / "target", lock);
    std::vector<std::string> notes;
    EXPECT_NE(ko::host::RecordMade(dir_, MadeIndex{{"a.png", Record('a')}}, notes), "");
    EXPECT_FALSE(fs::exists(dir_ / "target"));
    fs::remove(lock);
    ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
    EXPECT_NE(ko::host::RecordMade(dir_, MadeIndex{{"a.png", Record('a')}}, notes), "");
    EXPECT_FALSE(fs::exists(dir_ / ko::host::kMadeIndexName));
}

// The sidecars an earlier version wrote beside each output are read into
// the index once and deleted; a file of the same ending that is not one is
// left alone, and the index's own record of a name wins.
TEST_F(MadeIndexTest, OldSidecarsMoveIntoTheIndexOnce) {
    std::vector<std::string> notes;
    ASSERT_EQ(ko::host::RecordMade(dir_, MadeIndex{{"kept.png", Record('e')}}, notes), "");
    const std::string sidecar = R"({"key":")" + Hex('1') + R"(","output":")" + Hex('2') +
                                R"(","placement":{"left":-5,"top":6,"width":70,"height":80}})";
    Write(dir_ / "a.png.koshadow", sidecar);
    Write(dir_ / "kept.png.koshadow", R"({"key":")" + Hex('3') + R"(","output":")" + Hex('4') + R"("})");
    Write(dir_ / "notes.koshadow", "my own notes");
    Write(dir_ / "short.png.koshadow", R"({"key":"abc","output":"def"})");
    const MadeIndex first = ReadBack();
    ASSERT_EQ(first.size(), 2u);
    const MadeRecord& a = first.at("a.png");
    EXPECT_EQ(a.key, Hex('1'));
    EXPECT_EQ(a.sha256, Hex('2'));
    EXPECT_EQ(a.size, -1);
    EXPECT_TRUE(a.placed && a.left == -5 && a.top == 6 && a.width == 70 && a.height == 80);
    EXPECT_EQ(first.at("kept.png").key, Hex('e'));
    EXPECT_FALSE(fs::exists(dir_ / "a.png.koshadow"));
    EXPECT_FALSE(fs::exists(dir_ / "kept.png.koshadow"));
    EXPECT_TRUE(fs::exists(dir_ / "notes.koshadow"));
    EXPECT_TRUE(fs::exists(dir_ / "short.png.koshadow"));
    // Now in the index itself.
    fs::remove(dir_ / "notes.koshadow");
    fs::remove(dir_ / "short.png.koshadow");
    EXPECT_EQ(ReadBack().size(), 2u);
    EXPECT_EQ(Read(dir_ / ko::host::kMadeIndexName), ko::host::FormatMadeIndex(first));
}

// Processes recording outputs of one folder at once, one record a call,
// lose none of them.
TEST_F(MadeIndexTest, WritersInSeveralProcessesLoseNoRecord) {
    constexpr int kWriters = 4, kEach = 40;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(60);  // a child that hangs ends
            for (int i = 0; i < kEach; ++i) {
                std::vector<std::string> notes;
                const std::string name = std::to_string(w) + "-" + std::to_string(i) + ".png";
                if (!ko::host::RecordMade(dir_, MadeIndex{{name, Record('a')}}, notes, 50000).empty() ||
                    !notes.empty())
                    _exit(1);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (pid_t pid : children) {
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const MadeIndex back = ReadBack();
    EXPECT_EQ(back.size(), size_t{kWriters * kEach});
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(back.count(std::to_string(w) + "-" + std::to_string(i) + ".png"));
}

}  // namespace
