// koshadow serve against what clients really send: paths out of the
// folder, links made after start, slow and idle clients and floods. All on
// 127.0.0.1, every wait bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "ko_test.h"
#include "koshadow_version.h"
#include "tool_harness.h"

namespace {

using namespace tooltest;
using Clock = std::chrono::steady_clock;

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A server on a folder of its own, stopped when the object goes.
class Server {
  public:
    explicit Server(const fs::path& dir) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            for (int sig : {SIGINT, SIGTERM, SIGPIPE}) signal(sig, SIG_DFL);
            execl(KOSHADOW_TOOL, KOSHADOW_TOOL, "serve", "--port", "0", "--dir", dir.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        // The first line names the port; 15 s at most.
        std::string seen;
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        std::smatch m;
        const std::regex port("127\\.0\\.0\\.1:(\\d+)");
        while (!std::regex_search(seen, m, port) && Clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[256];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        if (m.size() > 1) port_ = std::stoi(m[1]);
    }
    ~Server() {
        kill(pid_, SIGTERM);
        int status = 0;
        for (int k = 0; k < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++k) usleep(100000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    int Port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes, or `seconds` pass: "" then.
std::string ReadToClose(int fd, int seconds) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return got.empty() ? std::string("(closed)") : got;
        got.append(buf, static_cast<size_t>(n));
    }
    return "";
}

// One request and its whole answer, "" when none came in `seconds`.
std::string Ask(int port, const std::string& request, int seconds = 20) {
    const int fd = Connect(port);
    if (fd < 0) return "";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got = ReadToClose(fd, seconds);
    close(fd);
    return got;
}

std::string Get(int port, const std::string& path, int seconds = 20) {
    return Ask(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", seconds);
}

class ServeTest : public kotest::KoTest {
  protected:
    void SetUp() override {
        fs::create_directory(page_);
        for (const char* f : {"index.html", "app.js", "worker.js", "koshadow.mjs", "koshadow-wasm.mjs"})
            WriteText(page_ / f, std::string("// ") + f + "\n");
        WriteText(page_ / "version.json", "{\"koshadow\": \"" KOSHADOW_VERSION_STRING "\"}\n");
        WriteText(dir_ / "secret.txt", "secret\n");
    }
    ScratchDir dir_;
    fs::path page_ = dir_ / "page";
};

// Paths out of the folder and files replaced after start, by a link or by
// another file, are not found; the icon is there on a first load.
TEST_F(ServeTest, OnlyTheFilesListedAtStart) {
    Server server(page_);
    ASSERT_GT(server.Port(), 0);
    const int port = server.Port();
    EXPECT_EQ(Get(port, "/app.js").rfind("HTTP/1.1 200 OK", 0), 0u);
    const std::string icon = Get(port, "/favicon.ico");
    EXPECT_EQ(icon.rfind("HTTP/1.1 200 OK", 0), 0u) << icon;
    EXPECT_NE(icon.find("image/png"), std::string::npos);

    // Listed at start, then replaced.
    fs::remove(page_ / "worker.js");
    fs::create_symlink(dir_ / "secret.txt", page_ / "worker.js");
    WriteText(dir_ / "other.js", "// not listed\n");
    fs::rename(dir_ / "other.js", page_ / "koshadow.mjs");
    fs::remove_all(page_ / "index.html");
    fs::create_symlink(dir_ / "secret.txt", page_ / "index.html");
    for (const char* path : {"/worker.js", "/koshadow.mjs", "/", "/index.html", "/../secret.txt",
                             "/%2e%2e/secret.txt", "//etc/passwd", "/new.js"}) {
        SCOPED_TRACE(path);
        if (std::string(path) == "/new.js") WriteText(page_ / "new.js", "// made after start\n");
        const std::string r = Get(port, path);
        EXPECT_EQ(r.rfind("HTTP/1.1 404", 0), 0u) << r;
        EXPECT_EQ(r.find("secret"), std::string::npos);
    }
    EXPECT_EQ(Get(port, "/app.js").rfind("HTTP/1.1 200 OK", 0), 0u);
}

// Idle clients, one that sends its head a byte at a time and a flood of
// connections that close at once delay no other client; the dripping one
// is cut off at its deadline.
TEST_F(ServeTest, SlowClientsAndFloodsDelayNoOne) {
    Server server(page_);
    ASSERT_GT(server.Port(), 0);
    const int port = server.Port();
    std::vector<int> idle;
    for (int i = 0; i < 12; ++i) idle.push_back(Connect(port));
    for (int i = 0; i < 200; ++i)
        if (const int fd = Connect(port); fd >= 0) close(fd);
    std::string dripped;
    std::thread drip([port, &dripped] {
        const int fd = Connect(port);
        const std::string head = "GET /app.js HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(200, 'y');
        // A byte every 100 ms, for longer than the server waits.
        for (size_t i = 0; i < head.size(); ++i) {
            if (send(fd, &head[i], 1, MSG_NOSIGNAL) != 1) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) break;  // answered or closed
        }
        dripped = ReadToClose(fd, 5);
        close(fd);
    });
    // Answered while all of them wait: well before any of their deadlines.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Get(port, "/app.js", 5).rfind("HTTP/1.1 200 OK", 0), 0u);
    drip.join();
    EXPECT_EQ(dripped, "(closed)") << "the dripping client was never cut off";
    for (int fd : idle) close(fd);
}

}  // namespace
