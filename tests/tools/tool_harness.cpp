/*
 * Runs the command line tool as a child process and gives tests the files to feed it and the means
 * to check what it made. A run collects both output streams until they close, then reaps the child
 * and turns its end into one exit code. Pictures are written through libpng from a recipe that
 * controls the raw layout, and read back through its simplified reader as 8-bit pixels. Scratch
 * folders live as long as their object, so paths inside them must not be used after it.
 */
#include "tool_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <png.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tooltest {

// Empty lines are dropped, and a last line without a newline still counts: "a\n\nb" gives a and b.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

RunResult RunTool(const std::vector<std::string>& args,
                  const std::function<void(int pid, const std::string& errSoFar)>& onStderr) {
    return RunTool(args, RunOptions{}, onStderr);
}

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options,
                  const std::function<void(int pid, const std::string& errSoFar)>& onStderr) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv{KOSHADOW_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // These pointers lead into the strings of argv, which must not change or grow before the exec.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // The environment is made before the fork: the child only execs.
    std::vector<std::string> env(options.env);
    // The caller's variables come first, so a lookup that stops at the first match finds them
    // before an inherited one of the same name.
    for (char** e = environ; *e; ++e) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        const int in = open(options.stdinFile.empty() ? "/dev/null" : options.stdinFile.c_str(), O_RDONLY);
        if (in >= 0) dup2(in, 0);
        // Whatever the test runner ignores, the tool starts as from a shell.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        // The groups go before the user: after setuid the process may no longer change them. A
        // negative id leaves that part alone. Exit code 126 means this preparation failed, 127
        // that the exec did.
        if (options.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.gid)) != 0))
            _exit(126);
        if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) _exit(126);
        if (options.addressSpace) {
            const rlimit lim{options.addressSpace, options.addressSpace};
            if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
        }
        execve(cargv[0], cargv.data(), envp.data());
        _exit(127);
    }
    // While the parent holds a write end, the pipes never report their end and the loop below
    // would not finish.
    close(outPipe[1]);
    close(errPipe[1]);
    std::thread starter;
    // On a thread of its own, so the callback may wait or sleep while the loop keeps draining the
    // pipes. It is joined before returning, so it has to come to an end.
    if (options.onStart) starter = std::thread([&options, pid] { options.onStart(pid); });

    RunResult r;
    // Both pipes are drained together: read one after the other, the child could block on a full
    // stderr while the parent waits for stdout.
    std::array<pollfd, 2> fds{pollfd{outPipe[0], POLLIN, 0}, pollfd{errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips a negative descriptor, so the closed pipe stays in the array without
                // waking the loop.
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            // Gets all of stderr so far, not just the new piece, and a line may still be
            // incomplete. The child is not reaped until the loop ends, so pid still names it here.
            if (i == 1 && onStderr) onStderr(pid, r.err);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (starter.joinable()) starter.join();
    // A death by signal is reported as a shell does: SIGKILL, 9, gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

ScratchDir::ScratchDir() {
    // mkdtemp fills in the X characters in place, so tmpl holds the real path afterwards.
    std::string tmpl = (fs::temp_directory_path() / "koshadow-tool-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    // With the error code, a failed removal is ignored instead of throwing from the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

void AppendBytes(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

int Channels(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        default:
            return 4;
    }
}

}  // namespace

std::vector<uint8_t> WritePng(const fs::path& path, const PngRecipe& s) {
    // Everything with a destructor exists before the setjmp, so that a
    // jump back from libpng skips none.
    std::vector<uint8_t> bytes;
    std::vector<png_color> pal;
    // Three bytes make a colour and a remainder is ignored: 7 bytes give 2 colours.
    for (size_t i = 0; i + 2 < s.palette.size(); i += 3)
        pal.push_back({s.palette[i], s.palette[i + 1], s.palette[i + 2]});
    // Rounded up to whole bytes, as PNG packs small samples: 9 grey pixels of 1 bit take 2 bytes.
    // s.data must hold height rows of this size without gaps, 16-bit samples high byte first,
    // since no swap is set.
    const size_t rowBytes = (static_cast<size_t>(s.width) * Channels(s.colorType) * s.bitDepth + 7) / 8;
    std::vector<png_bytep> rows(static_cast<size_t>(s.height));
    for (int y = 0; y < s.height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(s.data.data()) + y * rowBytes;
    png_color_16 trnsColor{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng write");
    png_set_write_fn(png, &bytes, AppendBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), s.bitDepth,
                 s.colorType, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    // A list of alphas wins over trnsGray, where a negative value means none because 0 is a valid
    // grey.
    if (!s.trnsAlpha.empty())
        png_set_tRNS(png, info, s.trnsAlpha.data(), static_cast<int>(s.trnsAlpha.size()), nullptr);
    else if (s.trnsGray >= 0) {
        trnsColor.gray = static_cast<png_uint_16>(s.trnsGray);
        png_set_tRNS(png, info, nullptr, 0, &trnsColor);
    }
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    WriteBytes(path, bytes);
    return bytes;
}

std::vector<uint8_t> WriteRgba(const fs::path& path, int w, int h, const std::vector<uint8_t>& rgba) {
    PngRecipe s;
    s.width = w;
    s.height = h;
    s.colorType = PNG_COLOR_TYPE_RGBA;
    s.data = rgba;
    return WritePng(path, s);
}

Picture ReadPicture(const fs::path& path) {
    return DecodePicture(ReadBytes(path));
}

// Grey without alpha comes back as 1 channel, all else as RGBA, even grey with alpha. Bytes that
// cannot be decoded give an empty Picture.
Picture DecodePicture(const std::vector<uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture p;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return p;
    const bool grey =
        (image.format & PNG_FORMAT_FLAG_COLOR) == 0 && (image.format & PNG_FORMAT_FLAG_ALPHA) == 0;
    image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.channels = grey ? 1 : 4;
    p.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) return Picture{};
    return p;
}

// Succeeds only for root, who alone can switch to another user; on false both ids are left
// untouched.
bool UnprivilegedUser(int& uid, int& gid) {
    if (geteuid() != 0) return false;
    const passwd* pw = getpwnam("nobody");
    if (!pw) return false;
    uid = static_cast<int>(pw->pw_uid);
    gid = static_cast<int>(pw->pw_gid);
    return true;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The CRC-32 of PNG chunks, bit by bit. 0u - (c & 1u) is all ones when the low bit is set and zero
// otherwise, which applies the polynomial without a branch. No bytes give 0.
uint32_t ChunkCrc(const uint8_t* p, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
}

std::vector<std::string> ListDir(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // The directory iterator promises no order, so sorting makes the names comparable with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tooltest
