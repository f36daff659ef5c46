// Where an output goes and how it gets there without harm to what the name
// points at:
//   - a regular file, or a name not there yet, is written to a temporary in
//     the same directory and renamed over it when whole (an anonymous
//     O_TMPFILE linked in where the filesystem has one);
//   - a symbolic link is written through: the file it leads to is replaced
//     that way and the link stays;
//   - a FIFO, a character device, "-" and /dev/stdout are written straight
//     through as a stream;
//   - anything else (a directory, a socket, a block device) is refused.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace kocli {

enum class TargetKind { kFile, kStdout, kStream };

struct OutputTarget {
    std::string name;  // as the user sees it
    TargetKind kind = TargetKind::kFile;
    // kFile: the regular file replaced (a link's final target); kStream:
    // the path opened.
    std::filesystem::path file;
};

// Whether name means standard output: "-", /dev/stdout, /dev/fd/1.
bool IsStdoutName(const std::string& name);

// Works out the kind of the target; returns an empty string or why it
// cannot be written.
std::string ClassifyTarget(const std::string& name, OutputTarget& out);

// Readies the target before any work: creates a missing parent directory
// and checks that the target can be written. Returns an empty string or
// the fault.
std::string PrepareTarget(const OutputTarget& target);

// The directory a file target's temporaries go to.
std::filesystem::path TargetDirectory(const OutputTarget& target);

// Removes the temporaries that runs which no longer exist (killed outright)
// left in dir; returns how many.
int RemoveStaleTemporaries(const std::filesystem::path& dir);

// One output being written. Nothing appears under the target's name until
// Commit succeeds; a file that is not committed is removed when the object
// goes, on every path.
class OutputFile {
  public:
    explicit OutputFile(OutputTarget target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the temporary or the stream. Returns an empty string or the
    // fault.
    std::string Open();
    std::FILE* Stream() const { return stream_; }
    // Puts the written bytes in place under the target's name.
    std::string Commit();
    // Drops what was written.
    void Abandon();

  private:
    std::string CommitFile();
    std::string NewTemporaryName() const;

    OutputTarget target_;
    std::FILE* stream_ = nullptr;
    std::filesystem::path temp_;  // a named temporary, when one is in use
    int slot_ = -1;               // its entry in the registry of temporaries
    bool anonymous_ = false;      // an O_TMPFILE, linked in on commit
    bool done_ = false;
};

// Writes one output: opens it, lets encode fill the stream, and commits it
// unless encode failed or a stop came. Returns an empty string or the
// fault ("cancelled" after a stop).
std::string WriteOutput(const OutputTarget& target, const std::function<std::string(std::FILE*)>& encode);

}  // namespace kocli
