// The tool's outputs: every kind of target read back, stops by signal that
// leave nothing but whole outputs, and the checks made before any image is
// read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "ko_test.h"
#include "tool_harness.h"

namespace {

using namespace tooltest;
using nlohmann::json;

// A w x h picture: transparent with an opaque block in its middle.
std::vector<uint8_t> Block(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
    for (int y = h / 4; y < h - h / 4; ++y)
        for (int x = w / 4; x < w - w / 4; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = 200;
            p[1] = static_cast<uint8_t>(x);
            p[3] = 255;
        }
    return px;
}

// Gives the whole scratch directory to the user a row runs as.
void HandOver(const fs::path& dir, int uid, int gid) {
    if (uid < 0) return;
    ASSERT_EQ(lchown(dir.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)), 0);
    for (const auto& e : fs::recursive_directory_iterator(dir))
        ASSERT_EQ(lchown(e.path().c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)), 0) << e.path();
}

// The users each row runs as: this one, and an unprivileged one when the
// tests run as root and that user can start the tool (a checkout under a
// 0700 folder, such as /root, is out of its reach).
std::vector<std::pair<std::string, RunOptions>> Users() {
    std::vector<std::pair<std::string, RunOptions>> users{{"this user", RunOptions{}}};
    RunOptions nobody;
    if (UnprivilegedUser(nobody.uid, nobody.gid)) {
        const RunResult probe = RunTool({"--version"}, nobody);
        if (probe.exitCode == 0)
            users.emplace_back("nobody", nobody);
        else
            std::printf("[ SKIPPED  ] the rows as 'nobody': that user cannot start %s (exit %d)\n",
                        KOSHADOW_TOOL, probe.exitCode);
    } else if (geteuid() == 0) {
        std::printf("[ NOTE     ] no user 'nobody': the unprivileged rows run as root only\n");
    }
    return users;
}

// Reads the FIFO open at fd (without waiting for a writer) to its end, or
// until `seconds` have passed with the writer still away or still writing;
// `whole` says which. Closes fd.
std::vector<uint8_t> ReadFifo(int fd, int seconds, bool& whole) {
    whole = false;
    std::vector<uint8_t> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    uint8_t buf[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) {
            got.insert(got.end(), buf, buf + r);
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            // Ready and empty: the writer has come and gone.
            whole = r == 0;
            break;
        }
    }
    close(fd);
    return got;
}

class OutputTest : public kotest::KoTest {
  protected:
    void SetUp() override {
        kotest::KoTest::SetUp();
        input_ = WriteRgba(dir_ / "in.png", 40, 30, Block(40, 30));
        // What every target must end up holding.
        const RunResult r = RunTool({"make", (dir_ / "in.png").string(), "-o", (dir_ / "ref.png").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        expected_ = ReadBytes(dir_ / "ref.png");
        // Offset 10 and the round blur's default radius 12, whose shadow
        // reaches 25 pixels out on every side and so holds the picture.
        ASSERT_EQ(DecodePicture(expected_).width, 40 + 2 * 25);
    }
    ScratchDir dir_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> expected_;
};

// ---- targets ---------------------------------------------------------------

// Each kind of target, as this user and as an unprivileged one: the exit
// code, what the target holds afterwards, and what the name still is.
TEST_F(OutputTest, EveryTargetIsReadBack) {
    struct Row {
        const char* name;
        // Makes the fixture in the row's directory; returns the -o value.
        std::function<std::string(const fs::path&)> setUp;
        int exitCode;
        // Checks the result; out is the tool's standard output.
        std::function<void(const fs::path&, const RunResult&)> check;
    };
    const std::vector<uint8_t>& want = expected_;
    auto holds = [&](const fs::path& p) { EXPECT_EQ(ReadBytes(p), want) << p; };
    const std::vector<Row> rows{
        {"new file", [](const fs::path& d) { return (d / "new.png").string(); }, 0,
         [&](const fs::path& d, const RunResult&) {
             holds(d / "new.png");
             EXPECT_EQ(ListDir(d), (std::vector<std::string>{"in.png", "new.png"}));
         }},
        {"existing file keeps its mode",
         [](const fs::path& d) {
             WriteBytes(d / "old.png", {'o', 'l', 'd'});
             chmod((d / "old.png").c_str(), 0640);
             return (d / "old.png").string();
         },
         0,
         [&](const fs::path& d, const RunResult&) {
             holds(d / "old.png");
             EXPECT_EQ(fs::status(d / "old.png").permissions(), fs::perms(0640));
         }},
        {"symlink to a file",
         [](const fs::path& d) {
             WriteBytes(d / "real.png", {'o', 'l', 'd'});
             fs::create_symlink("real.png", d / "link.png");
             return (d / "link.png").string();
         },
         0,
         [&](const fs::path& d, const RunResult&) {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status(d / "link.png")));
             EXPECT_EQ(fs::read_symlink(d / "link.png"), fs::path("real.png"));
             holds(d / "real.png");
         }},
        {"dangling symlink",
         [](const fs::path& d) {
             fs::create_symlink("made.png", d / "link.png");
             return (d / "link.png").string();
         },
         0,
         [&](const fs::path& d, const RunResult&) {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status(d / "link.png")));
             holds(d / "made.png");
         }},
        {"/dev/stdout into a pipe", [](const fs::path&) { return std::string("/dev/stdout"); }, 0,
         [&](const fs::path& d, const RunResult& r) {
             EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), want);
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status("/dev/stdout")));
             EXPECT_EQ(ListDir(d), std::vector<std::string>{"in.png"});
         }},
        {"- into a pipe", [](const fs::path&) { return std::string("-"); }, 0,
         [&](const fs::path& d, const RunResult& r) {
             EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), want);
             // The report line goes to standard error, off the picture's way.
             EXPECT_NE(r.err.find("in.png -> -"), std::string::npos) << r.err;
             EXPECT_EQ(ListDir(d), std::vector<std::string>{"in.png"});
         }},
        {"missing parent", [](const fs::path& d) { return (d / "a" / "b" / "out.png").string(); }, 0,
         [&](const fs::path& d, const RunResult&) { holds(d / "a" / "b" / "out.png"); }},
        {"a directory",
         [](const fs::path& d) {
             fs::create_directories(d / "out" / "in.shadow.png");
             return (d / "out").string() + "/";
         },
         2,
         [&](const fs::path& d, const RunResult& r) {
             EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
             EXPECT_TRUE(fs::is_empty(d / "out" / "in.shadow.png"));
         }},
        {"a socket",
         [](const fs::path& d) {
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             const std::string path = (d / "sock").string();
             std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
             EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
             close(s);
             return path;
         },
         2,
         [&](const fs::path& d, const RunResult& r) {
             EXPECT_NE(r.err.find("is a socket"), std::string::npos) << r.err;
             EXPECT_EQ(fs::status(d / "sock").type(), fs::file_type::socket);
         }},
    };
    for (const auto& [user, asUser] : Users())
        for (const bool named : {false, true})
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(row.name) + " as " + user + (named ? ", named temporaries" : ""));
                RunOptions options = asUser;
                if (named) options.env.push_back("KOSHADOW_TMPFILE=0");
                const ScratchDir scratch;
                const fs::path d = scratch.Path();
                WriteBytes(d / "in.png", input_);
                const std::string out = row.setUp(d);
                HandOver(d, options.uid, options.gid);
                const RunResult r = RunTool({"make", (d / "in.png").string(), "-o", out}, options);
                ASSERT_EQ(r.exitCode, row.exitCode) << r.err;
                row.check(d, r);
                EXPECT_EQ(ReadBytes(d / "in.png"), input_);
            }
}

// A FIFO is written as a stream to its reader and stays a FIFO; an
// unwritable directory is refused before any image is read, naming both
// sides.
TEST_F(OutputTest, FifoAndUnwritableDirectory) {
    for (const auto& [user, options] : Users()) {
        SCOPED_TRACE(user);
        const ScratchDir scratch;
        const fs::path d = scratch.Path();
        WriteBytes(d / "in.png", input_);
        ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
        fs::create_directory(d / "locked");
        HandOver(d, options.uid, options.gid);
        // The read end is open before the tool starts, and its reader gives
        // up after a deadline rather than wait for a writer that never comes.
        const int fd = open((d / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> got;
        bool whole = false;
        std::thread reader([&] { got = ReadFifo(fd, 30, whole); });
        const RunResult r = RunTool({"make", (d / "in.png").string(), "-o", (d / "fifo").string()}, options);
        reader.join();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(whole) << "the FIFO was not written to its end within the deadline";
        EXPECT_EQ(got, expected_);
        EXPECT_EQ(fs::status(d / "fifo").type(), fs::file_type::fifo);

        // Only an unprivileged user meets a locked directory.
        if (options.uid < 0 && geteuid() == 0) continue;
        fs::permissions(d / "locked", fs::perms(0555));
        WriteBytes(d / "broken.png", {'n', 'o'});  // decoding it would fail otherwise
        const RunResult locked = RunTool(
            {"make", (d / "broken.png").string(), "-o", (d / "locked" / "out.png").string()}, options);
        EXPECT_EQ(locked.exitCode, 2) << locked.err;
        EXPECT_NE(locked.err.find((d / "broken.png").string()), std::string::npos) << locked.err;
        EXPECT_NE(locked.err.find((d / "locked" / "out.png").string()), std::string::npos) << locked.err;
        EXPECT_NE(locked.err.find("Permission denied"), std::string::npos) << locked.err;
        fs::permissions(d / "locked", fs::perms(0755));
        EXPECT_TRUE(fs::is_empty(d / "locked"));
    }
    if (geteuid() == 0 && Users().size() == 1)
        std::printf("[ SKIPPED  ] the unwritable directory row needs an unprivileged user\n");
}

// Standard input in, standard output out; --format names the format.
TEST_F(OutputTest, StandardInputToStandardOutput) {
    RunOptions fromFile;
    fromFile.stdinFile = (dir_ / "in.png").string();
    const RunResult r = RunTool({"make", "-", "-o", "-", "--format", "png", "--json"}, fromFile);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), expected_);
    // The JSON record went to standard error with the picture on stdout.
    EXPECT_EQ(json::parse(Lines(r.err).at(0))["input"], "-");

    const std::vector<std::pair<std::vector<std::string>, std::string>> refusals{
        {{"make", "-"}, "give -o"},
        {{"make", "-", "-", "-o", (dir_ / "x").string() + "/"}, "only once"},
        {{"make", "-", "-o", "-", "--format", "gif"}, "allowed png"},
    };
    for (const auto& [args, message] : refusals) {
        const RunResult bad = RunTool(args, fromFile);
        EXPECT_EQ(bad.exitCode, 2) << args[1];
        EXPECT_NE(bad.err.find(message), std::string::npos) << bad.err;
    }
}

// ---- checks before the work -------------------------------------------------

// Refusals that come before any image is read (the inputs here would fail
// to decode), each in one line naming both sides; a batch leaves out
// outputs of an earlier run and says so once.
TEST_F(OutputTest, ChecksComeBeforeTheWork) {
    const fs::path d = dir_.Path();
    WriteBytes(d / "broken.png", {'n', 'o'});
    WriteBytes(d / "other.png", {'n', 'o'});
    fs::create_symlink("broken.png", d / "to-input.png");
    const std::string broken = (d / "broken.png").string(), other = (d / "other.png").string();
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> named;  // all in the one line
    };
    const std::vector<Row> rows{
        {{broken, other, "-o", (d / "single.png").string()}, {broken, other, "single.png", "one file"}},
        {{broken, other, "-o", "-"}, {broken, other, "one file"}},
        {{broken, "-o", broken}, {broken, "over the input"}},
        {{broken, "-o", (d / "to-input.png").string()}, {broken, "to-input.png", "over the input"}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args{"make"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        for (const std::string& n : row.named) EXPECT_NE(lines[0].find(n), std::string::npos) << lines[0];
    }
    EXPECT_FALSE(fs::exists(d / "single.png"));
    EXPECT_EQ(ReadBytes(d / "broken.png"), (std::vector<uint8_t>{'n', 'o'}));

    // A second run over everything in the folder.
    const ScratchDir batch;
    for (const char* n : {"a.png", "b.png"}) WriteBytes(batch / n, input_);
    auto all = [&] {
        std::vector<std::string> args{"make"};
        for (const std::string& n : ListDir(batch.Path())) args.push_back((batch / n).string());
        return RunTool(args);
    };
    ASSERT_EQ(all().exitCode, 0);
    const RunResult again = all();
    EXPECT_EQ(again.exitCode, 0) << again.err;
    const std::vector<std::string> lines = Lines(again.err);
    ASSERT_EQ(lines.size(), 1u) << again.err;
    EXPECT_NE(lines[0].find("skipping 2 inputs"), std::string::npos) << lines[0];
    EXPECT_EQ(ListDir(batch.Path()),
              (std::vector<std::string>{"a.png", "a.shadow.png", "b.png", "b.shadow.png"}));
    EXPECT_EQ(ReadBytes(batch / "a.shadow.png"), expected_);
}

// --skip-existing trusts an output only while it is the file that run
// made: one deleted, or replaced by another file, is made again; one left
// alone, or put back byte for byte, is skipped.
TEST_F(OutputTest, SkipExistingMakesAgainAnOutputThatIsGoneOrReplaced) {
    const fs::path out = dir_ / "out.png", index = dir_ / ".koshadow-index";
    const std::vector<uint8_t> other = ReadBytes(dir_ / "in.png");
    struct Row {
        const char* name;
        std::function<void()> change;  // done to the output between two runs
        const char* status;
    };
    const std::vector<Row> rows{
        {"left alone", [] {}, "skipped"},
        {"deleted", [&] { fs::remove(out); }, "done"},
        {"replaced by another picture", [&] { WriteBytes(out, other); }, "done"},
        {"replaced by a file renamed over it",
         [&] {
             WriteBytes(dir_ / "new.png", other);
             fs::rename(dir_ / "new.png", out);
         },
         "done"},
        {"cut short", [&] { fs::resize_file(out, fs::file_size(out) / 2); }, "done"},
        {"put back byte for byte",
         [&] {
             fs::remove(out);
             WriteBytes(out, expected_);
         },
         "skipped"},
        {"its record deleted", [&] { fs::remove(index); }, "done"},
    };
    const std::vector<std::string> args{"make",       (dir_ / "in.png").string(), "-o",
                                        out.string(), "--skip-existing",          "--json"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(out);
        fs::remove(index);
        const RunResult first = RunTool(args);
        ASSERT_EQ(first.exitCode, 0) << first.err;
        ASSERT_EQ(ReadBytes(out), expected_);
        row.change();
        const RunResult again = RunTool(args);
        ASSERT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(json::parse(Lines(again.out).at(0))["status"], std::string(row.status)) << again.out;
        EXPECT_TRUE(ReadBytes(out) == expected_);
        EXPECT_TRUE(fs::is_regular_file(index));
        EXPECT_FALSE(fs::exists(dir_ / "out.png.koshadow"));  // nothing beside the output
    }
}

// Several runs finishing outputs of one folder at once lose no record:
// run again, every output is skipped.
TEST_F(OutputTest, SkipExistingRunsAtOnceKeepEveryRecord) {
    constexpr int kRuns = 4, kEach = 6;
    const fs::path out = dir_ / "out";
    fs::create_directory(out);
    std::vector<std::vector<std::string>> runs(kRuns);
    for (int r = 0; r < kRuns; ++r) {
        runs[r] = {"make", "-o", out.string() + "/", "--skip-existing", "--json", "--jobs", "2"};
        for (int i = 0; i < kEach; ++i) {
            const fs::path in = dir_ / ("in" + std::to_string(r) + "-" + std::to_string(i) + ".png");
            fs::copy_file(dir_ / "in.png", in);
            runs[r].push_back(in.string());
        }
    }
    std::vector<RunResult> results(kRuns);
    std::vector<std::thread> threads;
    for (int r = 0; r < kRuns; ++r) threads.emplace_back([&, r] { results[r] = RunTool(runs[r]); });
    for (std::thread& t : threads) t.join();
    for (const RunResult& r : results) ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int r = 0; r < kRuns; ++r) {
        const RunResult again = RunTool(runs[r]);
        ASSERT_EQ(again.exitCode, 0) << again.err;
        const std::vector<std::string> lines = Lines(again.out);
        ASSERT_EQ(lines.size(), size_t{kEach + 1});
        EXPECT_EQ(json::parse(lines.back())["summary"]["skipped"], kEach) << again.out;
    }
}

// An output recorded the old way, in a sidecar beside it, is still known
// as up to date; the sidecar goes into the folder's index and is deleted.
TEST_F(OutputTest, SkipExistingTakesAnOldSidecarIntoTheIndex) {
    const fs::path out = dir_ / "out.png", index = dir_ / ".koshadow-index";
    const std::vector<std::string> args{"make",       (dir_ / "in.png").string(), "-o",
                                        out.string(), "--skip-existing",          "--json"};
    ASSERT_EQ(RunTool(args).exitCode, 0);
    // The record as a sidecar of the earlier form, and no index.
    const std::vector<uint8_t> recorded = ReadBytes(index);
    std::istringstream text(std::string(recorded.begin(), recorded.end()));
    std::string header, name, key, sha;
    std::getline(text, header);
    text >> name >> key >> sha;
    ASSERT_EQ(name, "out.png");
    fs::remove(index);
    const json sidecar{{"key", key},
                       {"output", sha},
                       {"placement", {{"left", -15}, {"top", -15}, {"width", 70}, {"height", 60}}}};
    const std::string bytes = sidecar.dump();
    WriteBytes(dir_ / "out.png.koshadow", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const RunResult again = RunTool(args);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const json record = json::parse(Lines(again.out).at(0));
    EXPECT_EQ(record["status"], "skipped");
    EXPECT_EQ(record["placement"], sidecar["placement"]);
    EXPECT_FALSE(fs::exists(dir_ / "out.png.koshadow"));
    EXPECT_TRUE(fs::is_regular_file(index));
    EXPECT_EQ(json::parse(Lines(RunTool(args).out).at(0))["status"], "skipped");
}

// ---- stops -----------------------------------------------------------------

// The temporaries a run leaves, by their name.
std::vector<std::string> Temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    for (const std::string& n : ListDir(dir))
        if (n.find(".koshadow-") != std::string::npos) found.push_back(n);
    return found;
}

// Whether process pid has a file open in dir.
bool WritesInto(int pid, const fs::path& dir) {
    std::error_code ec;
    const std::string prefix = dir.string() + "/";
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path target = fs::read_symlink(it->path(), ec);
        if (!ec && target.string().rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Stops on a large input, while the shadow is made or while the file is
// written: afterwards there is nothing but whole outputs, the exit code is
// 128 + the signal, and the input is as it was.
TEST_F(OutputTest, StopsLeaveOnlyWholeOutputs) {
    constexpr int kW = 1400, kH = 1400;
    const std::vector<uint8_t> big = WriteRgba(dir_ / "big.png", kW, kH, Block(kW, kH));
    enum class When { kShadow, kWriting };
    struct Row {
        const char* name;
        std::vector<int> signals;  // sent one after the other
        When when;
        int images;
        bool namedTemporaries;  // no O_TMPFILE: the handler's registry is all that cleans up
        // 128 + the signal that ended the run: with two signals, the first
        // if the run wound down before the second came.
        std::vector<int> exitCodes;
        int gapMs = 20;  // between two signals, as between two key presses
    };
    const std::vector<Row> rows{
        {"SIGINT while making", {SIGINT}, When::kShadow, 1, true, {130}},
        {"SIGINT while writing", {SIGINT}, When::kWriting, 1, true, {130}},
        {"double SIGINT while writing", {SIGINT, SIGINT}, When::kWriting, 1, true, {130}},
        // Pending together: the handler sees SIGINT first, and SIGTERM as
        // the second stop.
        {"SIGINT and SIGTERM at once", {SIGINT, SIGTERM}, When::kWriting, 2, true, {143, 130}, 0},
        {"SIGTERM while writing, four at once", {SIGTERM}, When::kWriting, 4, true, {143}},
        {"SIGTERM while writing, anonymous temporaries", {SIGTERM}, When::kWriting, 4, false, {143}},
        {"SIGHUP while writing", {SIGHUP}, When::kWriting, 1, true, {129}},
        {"SIGTERM then SIGHUP", {SIGTERM, SIGHUP}, When::kWriting, 2, true, {129, 143}},
        {"SIGKILL while writing", {SIGKILL}, When::kWriting, 1, true, {137}},
        {"SIGKILL while writing, anonymous temporaries", {SIGKILL}, When::kWriting, 1, false, {137}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScratchDir out;
        std::vector<std::string> args{"make"};
        for (int i = 0; i < row.images; ++i) {
            const fs::path in = dir_ / ("big" + std::to_string(i) + ".png");
            if (!fs::exists(in)) fs::copy_file(dir_ / "big.png", in);
            args.push_back(in.string());
        }
        args.insert(args.end(),
                    {"-o", out.Path().string() + "/", "-j", std::to_string(row.images), "--progress"});
        RunOptions options;
        if (row.namedTemporaries) options.env.push_back("KOSHADOW_TMPFILE=0");
        std::atomic<bool> sent{false};
        auto send = [&](int pid) {
            // A moment apart, as a second key press: signals pending at
            // once would be taken in the order of their numbers, and two
            // of one kind would merge.
            for (size_t i = 0; i < row.signals.size(); ++i) {
                if (i) std::this_thread::sleep_for(std::chrono::milliseconds(row.gapMs));
                kill(pid, row.signals[i]);
            }
            sent = true;
        };
        std::atomic<bool> childDone{false};
        if (row.when == When::kWriting)
            options.onStart = [&](int pid) {
                // Once the child holds a file open in the output directory,
                // named or anonymous, it is writing.
                const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!childDone && std::chrono::steady_clock::now() < give) {
                    if (WritesInto(pid, out.Path())) return send(pid);
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            };
        const RunResult r = RunTool(args, options, [&](int pid, const std::string& err) {
            if (!sent && row.when == When::kShadow && err.find('%') != std::string::npos) send(pid);
        });
        childDone = true;
        ASSERT_TRUE(sent) << "the signal found no moment to land: " << r.err;
        EXPECT_NE(std::find(row.exitCodes.begin(), row.exitCodes.end(), r.exitCode), row.exitCodes.end())
            << r.exitCode << ": " << r.err;
        if (row.signals.back() != SIGKILL && row.signals.size() == 1) {
            EXPECT_NE(r.err.find("koshadow: cancelled"), std::string::npos) << r.err;
        }
        if (row.signals.back() == SIGKILL) {
            // Killed outright: a named temporary is left, an anonymous one
            // is not; the next run in that directory takes it away.
            // (None either when the kill came as the file was being
            // renamed into place.)
            EXPECT_LE(Temporaries(out.Path()).size(), row.namedTemporaries ? 1u : 0u);
            WriteBytes(dir_ / "small.png", input_);
            const RunResult next =
                RunTool({"make", (dir_ / "small.png").string(), "-o", out.Path().string() + "/"});
            ASSERT_EQ(next.exitCode, 0) << next.err;
            fs::remove(out / "small.shadow.png");
        }
        for (const std::string& n : ListDir(out.Path())) {
            const Picture p = ReadPicture(out / n);
            EXPECT_EQ(p.width, kW + 10 + 8) << n << " is not a whole output";
        }
        EXPECT_EQ(Temporaries(out.Path()), std::vector<std::string>{});
        EXPECT_EQ(ReadBytes(dir_ / "big0.png"), big);
    }
}

// A temporary is taken away by the next run only when the process that
// made it is gone.
TEST_F(OutputTest, StaleTemporariesOfDeadProcessesOnly) {
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string deadName = ".x.png.koshadow-" + std::to_string(dead) + "-0.tmp";
    const std::string liveName = ".x.png.koshadow-" + std::to_string(getpid()) + "-0.tmp";
    for (const std::string& n : {deadName, liveName, std::string(".x.png.koshadow-abc-0.tmp")})
        WriteBytes(dir_ / n, {'t'});
    const RunResult r = RunTool({"make", (dir_ / "in.png").string(), "-o", (dir_ / "x.png").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / deadName));
    EXPECT_TRUE(fs::exists(dir_ / liveName));
    EXPECT_TRUE(fs::exists(dir_ / ".x.png.koshadow-abc-0.tmp"));
}

}  // namespace
