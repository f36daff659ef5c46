#include "serve.h"

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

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

// Every regular file under dir, by the URL path that names it ("/a/b.js").
// Links are not followed, so nothing outside the folder can be reached.
std::map<std::string, fs::path> ListFiles(const fs::path& dir, std::string& fault) {
    std::map<std::string, fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        const fs::path rel = fs::relative(it->path(), dir, ec);
        if (ec) break;
        files["/" + rel.generic_string()] = it->path();
    }
    if (ec) fault = "cannot list " + dir.string() + ": " + ec.message();
    return files;
}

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

void SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

void Respond(int fd, int code, const char* reason, const char* type, const std::string& body, bool withBody) {
    std::string head = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
    head += std::string("Content-Type: ") + type + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // The page shares memory with its worker, which needs an isolated page.
    head += "Cross-Origin-Opener-Policy: same-origin\r\nCross-Origin-Embedder-Policy: require-corp\r\n";
    head += "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    SendAll(fd, withBody ? head + body : head);
}

// Reads the request head (up to its blank line) within a few seconds.
bool ReadHead(int fd, std::string& head) {
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
        if (head.size() > 16384) return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        head.append(buf, static_cast<size_t>(n));
    }
    return true;
}

void Serve(int fd, const std::map<std::string, fs::path>& files) {
    std::string head;
    if (!ReadHead(fd, head)) return;
    std::istringstream line(head.substr(0, head.find('\n')));
    std::string method, target;
    line >> method >> target;
    const bool get = method == "GET", headOnly = method == "HEAD";
    if (!get && !headOnly) {
        Respond(fd, 405, "Method Not Allowed", "text/plain", "only GET and HEAD\n", true);
        return;
    }
    std::string path = target.substr(0, target.find_first_of("?#"));
    if (path == "/") path = "/index.html";
    const auto it = files.find(path);
    if (it == files.end()) {
        Respond(fd, 404, "Not Found", "text/plain", "not found\n", get);
        return;
    }
    std::ifstream in(it->second, std::ios::binary);
    if (!in) {
        Respond(fd, 404, "Not Found", "text/plain", "not found\n", get);
        return;
    }
    std::ostringstream body;
    body << in.rdbuf();
    Respond(fd, 200, "OK", ContentType(it->second), body.str(), get);
}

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
        ::listen(listener, 16) != 0 ||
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

    // One request at a time: the files are small and the server is local.
    while (!g_cancel.load()) {
        pollfd p{listener, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        Serve(fd, files);
        ::close(fd);
    }
    ::close(listener);
    return kExitOk;
}

}  // namespace kocli
