#include "serve.h"

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "commands.h"
#include "koshadow_version.h"
#include "progress.h"
#include "signals.h"

namespace kocli {
namespace fs = std::filesystem;

namespace {

// The files a page folder must hold to be served.
const char* const kPageFiles[] = {"index.html", "app.js", "worker.js", "koshadow.mjs", "koshadow-wasm.mjs"};

const char* ContentType(const fs::path& p) {
    static const std::map<std::string, const char*> types = {{".html", "text/html; charset=utf-8"},
                                                             {".js", "text/javascript; charset=utf-8"},
                                                             {".mjs", "text/javascript; charset=utf-8"},
                                                             {".css", "text/css; charset=utf-8"},
                                                             {".json", "application/json"},
                                                             {".wasm", "application/wasm"},
                                                             {".png", "image/png"},
                                                             {".svg", "image/svg+xml"},
                                                             {".ico", "image/x-icon"},
                                                             {".txt", "text/plain; charset=utf-8"}};
    const auto it = types.find(p.extension().string());
    return it == types.end() ? "application/octet-stream" : it->second;
}

// A file served: its path, and the device and inode it had when listed.
struct ServedFile {
    fs::path path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Every regular file under dir, by the URL path that names it ("/a/b.js").
// Links are not followed, so nothing outside the folder can be reached.
std::map<std::string, ServedFile> ListFiles(const fs::path& dir, std::string& fault) {
    std::map<std::string, ServedFile> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        const fs::path rel = fs::relative(it->path(), dir, ec);
        if (ec) break;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files["/" + rel.generic_string()] = ServedFile{it->path(), st.st_dev, st.st_ino};
    }
    if (ec) fault = "cannot list " + dir.string() + ": " + ec.message();
    return files;
}

// The bytes of a listed file, opened without following a link and only
// while it is still the file listed at start: a file replaced since, by a
// link or anything else, is not served. False when it is not.
bool ReadListed(const ServedFile& f, std::string& body) {
    const int fd = ::open(f.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == f.device && st.st_ino == f.inode;
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        body.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

// The icon browsers ask for on a first load: a small orange square with
// its shadow, 16 x 16 PNG.
constexpr unsigned char kFavicon[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0xf3, 0xff, 0x61, 0x00,
    0x00, 0x00, 0x3a, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x60, 0x18, 0x68, 0xc0, 0x08, 0x63, 0x3c,
    0xab, 0xd0, 0xf8, 0x4f, 0x8c, 0x06, 0xa9, 0x8e, 0x1b, 0x8c, 0xc8, 0x7c, 0x26, 0x4a, 0x5d, 0x40, 0xb1,
    0x01, 0x2c, 0x64, 0xe8, 0x89, 0x42, 0x62, 0x2f, 0x1b, 0x78, 0x2f, 0x8c, 0x1a, 0x80, 0x94, 0x12, 0xf1,
    0x44, 0x15, 0x3e, 0x30, 0x08, 0xa2, 0x91, 0x62, 0x00, 0x00, 0x6e, 0xf3, 0x06, 0x1b, 0x0d, 0x68, 0x20,
    0xbd, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The folder named on the command line, else the page installed beside the
// tool (../share/koshadow/web from the program's own folder). Empty when
// the program cannot tell where it lies.
fs::path FindPageDir(const std::string& given) {
    if (!given.empty()) return given;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().parent_path() / "share" / "koshadow" / "web";
}

// Checks that dir holds the page and a module of this version.
std::string CheckPageDir(const fs::path& dir) {
    if (dir.empty()) return "cannot tell where the page is installed: name its folder with --dir";
    std::error_code ec;
    for (const char* f : kPageFiles)
        if (!fs::is_regular_file(dir / f, ec))
            return dir.string() + " holds no built page (" + f +
                   " is missing): build it with 'bash scripts/web.sh --build', or name its folder with --dir";
    const std::string version = ReadAll(dir / "version.json");
    if (version.find("\"" KOSHADOW_VERSION_STRING "\"") == std::string::npos)
        return "the page in " + dir.string() +
               " was built from another version than this tool's " KOSHADOW_VERSION_STRING
               "; rebuild it with 'bash scripts/web.sh --build'";
    return "";
}

using Clock = std::chrono::steady_clock;

// A request has this long, from its connection, to arrive whole and to
// take its answer; no slow client holds a connection longer.
constexpr std::chrono::seconds kRequestDeadline{10};
// Connections served at once; more wait to be accepted.
constexpr int kMaxConnections = 32;

// Waits until fd is ready for `events`, the deadline passes or a stop
// comes; true when ready.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        if (g_cancel.load()) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

void SendAll(int fd, const std::string& data, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, deadline)) continue;
        return;
    }
}

void Respond(int fd, Clock::time_point deadline, int code, const char* reason, const char* type,
             const std::string& body, bool withBody) {
    std::string head = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
    head += std::string("Content-Type: ") + type + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // The page shares memory with its worker, which needs an isolated page.
    head += "Cross-Origin-Opener-Policy: same-origin\r\nCross-Origin-Embedder-Policy: require-corp\r\n";
    head += "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    SendAll(fd, withBody ? head + body : head, deadline);
}

// Reads the request head (up to its blank line) before the deadline.
bool ReadHead(int fd, std::string& head, Clock::time_point deadline) {
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
        if (head.size() > 16384) return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            head.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLIN, deadline)) continue;
        return false;
    }
    return true;
}

void Serve(int fd, const std::map<std::string, ServedFile>& files) {
    const Clock::time_point deadline = Clock::now() + kRequestDeadline;
    std::string head;
    if (!ReadHead(fd, head, deadline)) return;
    std::istringstream line(head.substr(0, head.find('\n')));
    std::string method, target;
    line >> method >> target;
    const bool get = method == "GET", headOnly = method == "HEAD";
    if (!get && !headOnly) {
        Respond(fd, deadline, 405, "Method Not Allowed", "text/plain", "only GET and HEAD\n", true);
        return;
    }
    std::string path = target.substr(0, target.find_first_of("?#"));
    if (path == "/") path = "/index.html";
    const auto it = files.find(path);
    std::string body;
    if (it != files.end() && ReadListed(it->second, body)) {
        Respond(fd, deadline, 200, "OK", ContentType(it->second.path), body, get);
    } else if (it == files.end() && path == "/favicon.ico") {
        Respond(fd, deadline, 200, "OK", "image/png",
                std::string(reinterpret_cast<const char*>(kFavicon), sizeof kFavicon), get);
    } else {
        Respond(fd, deadline, 404, "Not Found", "text/plain", "not found\n", get);
    }
}

// The connections being served, each on a thread of its own.
class Connections {
  public:
    // Waits until fewer than the most are open, or a stop comes; false then.
    bool WaitForRoom() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (open_ >= kMaxConnections) {
            if (g_cancel.load()) return false;
            changed_.wait_for(lock, std::chrono::milliseconds(200));
        }
        return true;
    }
    // Serves fd on a thread of its own; closes it when done.
    void Start(int fd, const std::map<std::string, ServedFile>& files) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++open_;
        }
        try {
            std::thread([this, fd, &files] {
                try {
                    Serve(fd, files);
                } catch (const std::exception&) {
                    // Out of memory for one answer: the connection is dropped.
                }
                ::close(fd);
                Finished();
            }).detach();
        } catch (const std::exception&) {
            ::close(fd);  // no thread to be had: this connection is dropped
            Finished();
        }
    }
    // Waits for the open connections to end: each ends by its deadline, or
    // soon after a stop.
    void Drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return open_ == 0; });
    }

  private:
    void Finished() {
        std::lock_guard<std::mutex> lock(mutex_);
        --open_;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int open_ = 0;
};

}  // namespace

void AddServeOptions(CLI::App& cmd, ServeOptions& s) {
    cmd.add_option("-p,--port", s.port, "port on 127.0.0.1 (0: any free port)")->capture_default_str();
    cmd.add_option("--dir", s.dir, "folder of the built page (default: the one installed with the tool)");
    cmd.add_flag("--open", s.open, "open the page in the desktop's browser");
}

int RunServe(const ServeOptions& options) {
    if (options.port < 0 || options.port > 65535) {
        Complain("--port " + std::to_string(options.port) + " is out of range: allowed 0..65535");
        return kExitUsage;
    }
    const fs::path dir = FindPageDir(options.dir);
    if (const std::string fault = CheckPageDir(dir); !fault.empty()) {
        Complain(fault);
        return kExitFailed;
    }
    std::string fault;
    const auto files = ListFiles(dir, fault);
    if (!fault.empty()) {
        Complain(fault);
        return kExitFailed;
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        Complain(std::string("cannot open a socket: ") + std::strerror(errno));
        return kExitFailed;
    }
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(options.port));
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 128) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        Complain("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + std::strerror(errno));
        ::close(listener);
        return kExitFailed;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    std::printf("serving %s at %s (Ctrl+C stops)\n", dir.string().c_str(), url.c_str());
    std::fflush(stdout);
    if (options.open) {
        const std::string command = "xdg-open '" + url + "' >/dev/null 2>&1 &";
        if (std::system(command.c_str()) != 0) std::printf("open %s in a browser\n", url.c_str());
        std::fflush(stdout);
    }

    // Each connection on a thread of its own, a bounded number at once, each
    // with a deadline for its whole request: no client delays another.
    Connections connections;
    while (!g_cancel.load() && connections.WaitForRoom()) {
        pollfd p{listener, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections.Start(fd, files);
    }
    connections.Drain();
    ::close(listener);
    return kExitOk;
}

}  // namespace kocli
