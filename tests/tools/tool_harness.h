// Helpers of the tool's tests: run the tool as a subprocess, make PNG files
// of every kind, read PNGs back, and scratch directories.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tooltest {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;  // the exit status, or 128 + signal
    std::string out;
    std::string err;
};

// How the child runs, beyond its arguments.
struct RunOptions {
    std::vector<std::string> env;  // NAME=value, added to the environment
    std::string stdinFile;         // standard input; /dev/null when empty
    int uid = -1;                  // run as this user and group (needs root)
    int gid = -1;
    uint64_t addressSpace = 0;  // bytes the child may map (RLIMIT_AS), 0: no limit
    // Called once the child runs, from a thread of its own, with its pid;
    // it may signal the child. RunTool waits for it before returning.
    std::function<void(int pid)> onStart;
};

// Runs the tool with args. When `onStderr` is given it sees standard
// error as it arrives, with the child's pid, and may signal the child.
RunResult RunTool(const std::vector<std::string>& args,
                  const std::function<void(int pid, const std::string& errSoFar)>& onStderr = {});
RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options,
                  const std::function<void(int pid, const std::string& errSoFar)>& onStderr = {});

// The lines of a program's output, blank ones left out.
std::vector<std::string> Lines(const std::string& text);

// The unprivileged user to run rows as, when the tests run as root:
// nobody. False when the tests already run unprivileged, or no such user.
bool UnprivilegedUser(int& uid, int& gid);

// A fresh empty directory, removed when the object goes.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    const fs::path& Path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

// A PNG to write: pixels in the file's own layout (channels x bytes per
// sample per pixel, 16-bit samples big-endian, sub-byte depths packed).
struct PngRecipe {
    int width = 0;
    int height = 0;
    int colorType = 0;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint8_t> data;       // height rows of packed samples
    std::vector<uint8_t> palette;    // RGB triples
    std::vector<uint8_t> trnsAlpha;  // palette alphas
    int trnsGray = -1;               // transparent grey level
};

// Writes recipe to path; returns the file's bytes.
std::vector<uint8_t> WritePng(const fs::path& path, const PngRecipe& recipe);

// An 8-bit RGBA PNG.
std::vector<uint8_t> WriteRgba(const fs::path& path, int w, int h, const std::vector<uint8_t>& rgba);

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 grey, 4 RGBA
    std::vector<uint8_t> pixels;
};
// Reads an 8-bit grey or RGBA PNG as the tool writes them.
Picture ReadPicture(const fs::path& path);
// The same from bytes held in memory.
Picture DecodePicture(const std::vector<uint8_t>& bytes);

std::vector<uint8_t> ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes);

// The CRC of a PNG chunk's type and data.
uint32_t ChunkCrc(const uint8_t* typeAndData, size_t n);

// Names of the files in dir, sorted.
std::vector<std::string> ListDir(const fs::path& dir);

}  // namespace tooltest
