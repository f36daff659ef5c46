#include "output_target.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "signals.h"
#include "temp_registry.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kocli {
namespace fs = std::filesystem;

namespace {

// Temporaries are named ".NAME.koshadow-PID-N.tmp", beside NAME.
constexpr const char* kTempTag = ".koshadow-";
constexpr const char* kTempSuffix = ".tmp";

long ProcessId() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<long>(getpid());
#endif
}

// The system's word for the last fault; a want of memory is named as the
// tool's other messages name it.
std::string Errno() {
    return errno == ENOMEM ? "out of memory" : std::strerror(errno);
}

fs::path DirectoryOf(const fs::path& file) {
    const fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The process id in a temporary's name, or 0 when the name is not one of
// ours.
long TemporaryOwner(const std::string& name) {
    const size_t suffix = name.size() >= 4 ? name.size() - 4 : std::string::npos;
    if (name.size() < 2 || name[0] != '.' || suffix == std::string::npos ||
        name.compare(suffix, 4, kTempSuffix) != 0)
        return 0;
    const size_t tag = name.rfind(kTempTag, suffix);
    if (tag == std::string::npos || tag == 0) return 0;
    size_t at = tag + std::strlen(kTempTag);
    long pid = 0;
    size_t digits = 0;
    for (; at < suffix && name[at] >= '0' && name[at] <= '9' && digits < 10; ++at, ++digits)
        pid = pid * 10 + (name[at] - '0');
    if (digits == 0 || at >= suffix || name[at] != '-') return 0;
    for (++at; at < suffix; ++at)
        if (name[at] < '0' || name[at] > '9') return 0;
    return pid;
}

bool ProcessGone(long pid) {
#if defined(_WIN32)
    (void)pid;
    return false;  // no cheap check: leave the file
#else
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

#if !defined(_WIN32)
// Follows a chain of symbolic links to the path they end at, which may not
// exist yet. False on a loop.
bool FollowLinks(fs::path p, fs::path& out) {
    std::error_code ec;
    for (int hop = 0; hop < 40; ++hop) {
        if (!fs::is_symlink(fs::symlink_status(p, ec))) {
            out = p;
            return true;
        }
        const fs::path next = fs::read_symlink(p, ec);
        if (ec) return false;
        p = next.is_absolute() ? next : DirectoryOf(p) / next;
    }
    return false;
}
#endif

}  // namespace

bool IsStdoutName(const std::string& name) {
    return name == "-" || name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1";
}

std::string ClassifyTarget(const std::string& name, OutputTarget& out) {
    out = OutputTarget{name, TargetKind::kFile, fs::path(name)};
    if (IsStdoutName(name)) {
        out.kind = TargetKind::kStdout;
        return {};
    }
#if defined(_WIN32)
    std::error_code ec;
    if (fs::is_directory(out.file, ec)) return name + " is a directory";
    return {};
#else
    fs::path file;
    if (!FollowLinks(out.file, file)) return name + ": too many levels of symbolic links";
    out.file = file;
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};  // a new file (or a link to one)
        return name + ": " + Errno();
    }
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        out.kind = TargetKind::kStream;
        return {};
    }
    const char* what = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                                              : "not a file";
    return name + " is " + what + ": an image can go to a file, a FIFO, a character device or -";
#endif
}

std::string PrepareTarget(const OutputTarget& t) {
    if (t.kind == TargetKind::kStdout) {
#if !defined(_WIN32)
        if (isatty(STDOUT_FILENO))
            return t.name + ": standard output is a terminal; send it to a file or a pipe";
#endif
        return {};
    }
#if !defined(_WIN32)
    if (t.kind == TargetKind::kStream) {
        if (access(t.file.c_str(), W_OK) != 0) return "cannot write " + t.name + ": " + Errno();
        return {};
    }
#endif
    const fs::path dir = DirectoryOf(t.file);
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return "cannot create the directory " + dir.string() + " for " + t.name + ": " + ec.message();
    } else if (!fs::is_directory(dir, ec)) {
        return "cannot write " + t.name + ": " + dir.string() + " is not a directory";
    }
#if !defined(_WIN32)
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return "cannot write " + t.name + ": the directory " + dir.string() + ": " + Errno();
    if (access(t.file.c_str(), F_OK) == 0 && access(t.file.c_str(), W_OK) != 0)
        return "cannot write " + t.name + ": " + Errno();
#endif
    return {};
}

std::filesystem::path TargetDirectory(const OutputTarget& target) {
    return DirectoryOf(target.file);
}

int RemoveStaleTemporaries(const fs::path& dir) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const long pid = TemporaryOwner(it->path().filename().string());
        if (pid <= 0 || pid == ProcessId() || !it->is_regular_file(ec) || !ProcessGone(pid)) continue;
        std::error_code rm;
        if (fs::remove(it->path(), rm)) ++removed;
    }
    return removed;
}

OutputFile::OutputFile(OutputTarget target) : target_(std::move(target)) {}

OutputFile::~OutputFile() {
    if (!done_) Abandon();
}

std::string OutputFile::NewTemporaryName() const {
    static std::atomic<unsigned> counter{0};
    // Appended piece by piece: GCC 12 warns falsely on a chain of + here.
    std::string name(".");
    name.append(target_.file.filename().string()).append(kTempTag).append(std::to_string(ProcessId()));
    name.append("-").append(std::to_string(counter.fetch_add(1))).append(kTempSuffix);
    return (DirectoryOf(target_.file) / name).string();
}

std::string OutputFile::Open() {
    if (target_.kind == TargetKind::kStdout) {
        stream_ = stdout;
        return {};
    }
#if defined(_WIN32)
    if (target_.kind == TargetKind::kStream) return target_.name + ": cannot write to a stream here";
    temp_ = NewTemporaryName();
    slot_ = RegisterTemporary(temp_.string());
    stream_ = _wfopen(temp_.c_str(), L"wb");
    if (!stream_) return "cannot write: " + Errno();
    return {};
#else
    if (target_.kind == TargetKind::kStream) {
        // A FIFO without a reader would block the open; wait for one in
        // steps, so that a stop is heard.
        int fd = -1;
        for (;;) {
            fd = open(target_.file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0 || errno != ENXIO) break;
            if (g_cancel.load()) return "cancelled";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd < 0) return "cannot write: " + Errno();
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        stream_ = fdopen(fd, "wb");
        if (!stream_) {
            close(fd);
            return "cannot write: " + Errno();
        }
        return {};
    }
    // A file replaced keeps its permissions.
    struct stat old {};
    const bool replacing = stat(target_.file.c_str(), &old) == 0;
    const mode_t mode = replacing ? (old.st_mode & 07777) : 0666;
    int fd = -1;
#ifdef O_TMPFILE
    const char* knob = std::getenv("KOSHADOW_TMPFILE");
    if (!(knob && std::strcmp(knob, "0") == 0) && access("/proc/self/fd", X_OK) == 0) {
        fd = open(DirectoryOf(target_.file).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        anonymous_ = fd >= 0;
    }
#endif
    if (fd < 0) {
        temp_ = NewTemporaryName();
        // Registered before it exists, so that no moment passes in which a
        // signal could leave it behind.
        slot_ = RegisterTemporary(temp_.string());
        fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            const std::string err = "cannot write: " + Errno();
            UnregisterTemporary(slot_);
            slot_ = -1;
            temp_.clear();
            return err;
        }
    }
    if (replacing) (void)fchmod(fd, mode);  // the umask does not apply to a copy of the old mode
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        close(fd);
        return "cannot write: " + Errno();
    }
    return {};
#endif
}

std::string OutputFile::Commit() {
    if (!stream_) return "cannot write: not open";
    std::string err;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) err = "cannot write: " + Errno();
    if (err.empty() && target_.kind == TargetKind::kFile) err = CommitFile();
    if (!err.empty()) {
        Abandon();
        return err;
    }
    if (target_.kind != TargetKind::kStdout) std::fclose(stream_);
    stream_ = nullptr;
    done_ = true;
    return {};
}

#if !defined(_WIN32)
// Flushes a directory's entries to disk, so that a rename in it survives a
// power cut. Filesystems that cannot are let be.
void SyncDirectory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
#endif

std::string OutputFile::CommitFile() {
    std::error_code ec;
#if !defined(_WIN32)
    // The bytes reach the disk before the name does: after a power cut the
    // target is the old file or the whole new one.
    if (::fsync(fileno(stream_)) != 0 && errno != EINVAL && errno != EROFS) return "cannot write: " + Errno();
    struct DirSync {
        fs::path dir;
        ~DirSync() { SyncDirectory(dir); }
    } dirSync{DirectoryOf(target_.file)};
    if (anonymous_) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fileno(stream_));
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target_.file.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
        if (errno != EEXIST) return "cannot write: " + Errno();
        // Something is there: link under a temporary name and rename that
        // over it, which replaces it in one step.
        temp_ = NewTemporaryName();
        slot_ = RegisterTemporary(temp_.string());
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const std::string err = "cannot write: " + Errno();
            UnregisterTemporary(slot_);
            slot_ = -1;
            temp_.clear();
            return err;
        }
    }
#endif
    fs::rename(temp_, target_.file, ec);
    if (ec) return "cannot write: " + ec.message();
    UnregisterTemporary(slot_);
    slot_ = -1;
    temp_.clear();
    return {};
}

void OutputFile::Abandon() {
    if (stream_ && target_.kind != TargetKind::kStdout) std::fclose(stream_);
    if (target_.kind == TargetKind::kStdout && stream_) std::fflush(stream_);
    stream_ = nullptr;
    if (!temp_.empty()) {
        std::error_code ec;
        fs::remove(temp_, ec);
        temp_.clear();
    }
    UnregisterTemporary(slot_);
    slot_ = -1;
    done_ = true;
}

std::string WriteOutput(const OutputTarget& target, const std::function<std::string(std::FILE*)>& encode) {
    OutputFile file(target);
    if (std::string err = file.Open(); !err.empty()) return err;
    if (std::string err = encode(file.Stream()); !err.empty()) return err;
    if (g_cancel.load()) return "cancelled";
    return file.Commit();
}

}  // namespace kocli
