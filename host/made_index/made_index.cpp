/*
 * Keeps one text index per folder that maps an output's name to its key, hash, size and placement.
 * Reading takes no lock, since the index is replaced by a rename and is seen either old or new.
 * Writing goes through MergeUnderLock, which locks the folder, reads the index again, merges the
 * new records and replaces the file. ReadMadeIndex also moves the records of old sidecar files
 * into the index. An index that does not parse counts as empty and adds a note, so the caller
 * still gets a usable result.
 */
#include "made_index/made_index.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ko::host {
namespace fs = std::filesystem;
namespace {

// ParseMadeIndex compares the first line with this text exactly, so changing it makes existing
// indexes count as unreadable.
constexpr std::string_view kHeader = "koshadow-index 1";
constexpr std::string_view kSidecar = ".koshadow";
constexpr uint64_t kMaxSidecarBytes = 64 << 10;
constexpr const char kTemporary[] = ".koshadow-index.tmp";

// Only lowercase digits pass, so a hash has a single spelling and can be compared as text.
bool IsHex64(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Names are written with the bytes that would break a line or a field
// (controls, space, %, DEL) as %XX; every other byte is kept.
std::string Escape(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: as a negative char, a UTF-8 byte from 0x80 up would pass the test
    // for controls and be escaped.
    for (unsigned char c : name) {
        if (c <= 0x20 || c == '%' || c == 0x7f) {
            out += '%';
            // The high half comes first, so "a b" is written as "a%20b".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Unescape(std::string_view text, std::string& name) {
    name.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        // Both digits must lie within the text: in "a%2" the sign is at 1 and the size is 3, so 1
        // + 2 >= 3 refuses it.
        if (i + 2 >= text.size()) return false;
        const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        name += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// The whole field must be one number that fits 64 bits; "12x" is refused although its digits
// parse. The value may have been written even when the result is false, so callers drop the record
// then.
bool Number(std::string_view field, int64_t& v) {
    if (field == "-") return false;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    return ec == std::errc() && end == field.data() + field.size();
}

std::string Join(const fs::path& folder, const char* leaf) {
    return (folder / leaf).string();
}

// The whole of a regular file no larger than limit, through no link and
// without blocking on a pipe: an empty string and why otherwise ("" for a
// missing file).
bool ReadRegular(const std::string& path, uint64_t limit, std::string& text, std::string& why) {
    text.clear();
    why.clear();
#if defined(_WIN32)
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return false;
    // The comma sets why and then returns false; the same form is used for the other refusals in
    // this file.
    if (!fs::is_regular_file(st)) return why = "not a regular file", false;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size > limit) return why = ec ? "cannot be read" : "too large", false;
    std::ifstream in(path, std::ios::binary);
    text.assign(static_cast<size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(size))) return why = "cannot be read", false;
    return true;
#else
    // O_NOFOLLOW makes a link in the last part of the path fail with ELOOP, and O_NONBLOCK keeps
    // the open from waiting for a writer on a pipe.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) why = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The type and size are taken from the open descriptor, not from the path, so they belong to
    // the file that is read even if the name is replaced meanwhile.
    bool ok = fstat(fd, &st) == 0;
    if (!ok) why = "cannot be read";
    if (ok && !S_ISREG(st.st_mode)) ok = false, why = "not a regular file";
    if (ok && static_cast<uint64_t>(st.st_size) > limit) ok = false, why = "too large";
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = read(fd, text.data() + got, text.size() - got);
            // A signal can interrupt the read before any byte arrives; that is tried again, while
            // an error or the end of the file stops the loop.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A file that shrank while it was read is not the one measured.
        if (got != text.size()) ok = false, why = "changed while read";
    }
    close(fd);
    if (!ok) text.clear();
    return ok;
#endif
}

// The folder's index as it is on disk; an untrusted one adds a note.
MadeIndex ReadIndexFile(const fs::path& folder, std::vector<std::string>& notes) {
    const std::string path = Join(folder, kMadeIndexName);
    std::string text, why;
    MadeIndex index;
    if (!ReadRegular(path, kMaxMadeIndexBytes, text, why)) {
        // A missing file leaves why empty and is no cause for a note: the folder simply has no
        // index yet.
        if (!why.empty()) notes.push_back(path + ": left out (" + why + "); it is made again");
        return index;
    }
    if (!ParseMadeIndex(text, index, why)) {
        notes.push_back(path + ": left out (" + why + "); it is made again");
        // The parser stops at the first bad row and leaves the rows before it in the index, so
        // they are dropped here.
        index.clear();
    }
    return index;
}

// An old sidecar's record; false for anything but one this tool wrote.
bool ReadSidecar(const std::string& path, MadeRecord& r) {
    std::string text, why;
    if (!ReadRegular(path, kMaxSidecarBytes, text, why)) return false;
    // With exceptions turned off, broken JSON gives a discarded value, which the next line tests.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    const auto key = j.find("key"), output = j.find("output");
    if (key == j.end() || output == j.end() || !key->is_string() || !output->is_string()) return false;
    r = MadeRecord{};
    r.key = key->get<std::string>();
    r.sha256 = output->get<std::string>();
    if (!IsHex64(r.key) || !IsHex64(r.sha256)) return false;
    const auto p = j.find("placement");
    if (p != j.end() && p->is_object()) {
        const char* names[] = {"left", "top", "width", "height"};
        int64_t* fields[] = {&r.left, &r.top, &r.width, &r.height};
        // The placement is all or nothing: one missing or non-integer field clears placed, but the
        // record itself is still good for its hashes.
        r.placed = true;
        for (int i = 0; i < 4; ++i) {
            const auto f = p->find(names[i]);
            if (f == p->end() || !f->is_number_integer()) {
                r.placed = false;
                break;
            }
            *fields[i] = f->get<int64_t>();
        }
    }
    return true;
}

// The old sidecars in the folder: NAME.koshadow for an output NAME.
std::map<std::string, MadeRecord> Sidecars(const fs::path& folder) {
    std::map<std::string, MadeRecord> found;
    std::error_code ec;
    // Errors end the walk instead of throwing, so a folder that cannot be opened gives an empty
    // map, and one that fails midway gives what was found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string leaf = it->path().filename().string();
        // A file named just ".koshadow" is passed over as well, since cutting the suffix would
        // leave an empty name.
        if (leaf.size() <= kSidecar.size() ||
            leaf.compare(leaf.size() - kSidecar.size(), kSidecar.size(), kSidecar))
            continue;
        MadeRecord r;
        if (ReadSidecar(it->path().string(), r))
            found.emplace(leaf.substr(0, leaf.size() - kSidecar.size()), r);
    }
    return found;
}

// The folder's lock, held while it lives.
class FolderLock {
  public:
    // Tries at least once, even with waitMs 0, then polls until the deadline. It reports failure
    // only through Fault(), so a caller must test that before relying on the lock. The steady
    // clock keeps the wait unaffected by changes of the system time.
    FolderLock(const fs::path& folder, int waitMs) {
        const std::string path = Join(folder, kMadeIndexLock);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
#if defined(_WIN32)
        // The lock file opened with no sharing is the lock.
        for (;;) {
            handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE) return;
            // Only a sharing violation means that someone else holds the lock; waiting would not
            // help with other errors.
            if (GetLastError() != ERROR_SHARING_VIOLATION) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                fault_ = "its lock was held by another run for too long";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        fault_ = "cannot open " + path;
#else
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            fault_ =
                "cannot open " + path + ": " + (errno == ELOOP ? "a symbolic link" : std::strerror(errno));
            return;
        }
        struct stat st {};
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            fault_ = path + " is not a regular file";
            return;
        }
        for (;;) {
            // The non-blocking form is polled because a blocking flock has no time limit. The lock
            // belongs to this open of the file, so a second FolderLock on the same folder waits
            // even within one process.
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                fault_ = "cannot lock " + path + ": " + std::strerror(errno);
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                fault_ = "its lock was held by another run for too long";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
#endif
    }
    // The lock file stays in the folder. Were it deleted, one run could hold the lock on the
    // removed file while another locks a new file of the same name.
    ~FolderLock() {
#if defined(_WIN32)
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
        if (held_) flock(fd_, LOCK_UN);
        if (fd_ >= 0) close(fd_);
#endif
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    const std::string& Fault() const {
        return fault_;
    }

  private:
    std::string fault_;
#if defined(_WIN32)
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
    bool held_ = false;
#endif
};

// Replaces the index with text: a temporary flushed to the disk, renamed,
// and the folder flushed. Under the lock, so the temporary's name is ours.
std::string WriteIndexFile(const fs::path& folder, const std::string& text) {
    const std::string tmp = Join(folder, kTemporary), path = Join(folder, kMadeIndexName);
#if defined(_WIN32)
    {
        // The inner block closes the stream before the move below, which could otherwise fail
        // because the file is still open.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
            std::remove(tmp.c_str());
            return "cannot write " + tmp;
        }
    }
    if (!MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        std::remove(tmp.c_str());
        return "cannot replace " + path;
    }
    return {};
#else
    unlink(tmp.c_str());  // one a killed writer left
    // With O_EXCL the open succeeds only if it creates the file, so nothing already at that name
    // is ever written through.
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return "cannot write " + tmp + ": " + std::strerror(errno);
    size_t put = 0;
    while (put < text.size()) {
        const ssize_t n = write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that after a crash the index's name does not point
    // at contents that never reached the disk. A short write that left no errno is reported as a
    // full disk.
    const int err = put == text.size() ? (fsync(fd) == 0 ? 0 : errno) : (errno ? errno : ENOSPC);
    close(fd);
    if (err || rename(tmp.c_str(), path.c_str()) != 0) {
        // The message is taken before unlink, which may change errno.
        const std::string why = std::strerror(err ? err : errno);
        unlink(tmp.c_str());
        return "cannot write " + path + ": " + why;
    }
    // An empty folder path means the current directory, which open needs spelled as ".".
    const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);  // a filesystem that cannot flush a folder still has the file
        close(dir);
    }
    return {};
#endif
}

std::string MergeUnderLock(const fs::path& folder, const MadeIndex& records, bool keepOld,
                           std::vector<std::string>& notes, int waitMs, MadeIndex* merged) {
    FolderLock lock(folder, waitMs);
    if (!lock.Fault().empty()) return lock.Fault();
    // The index is read only once the lock is held, so records that another run wrote in the
    // meantime are merged and not overwritten. With keepOld a name already in the index keeps its
    // record; without it the new record replaces the old.
    MadeIndex index = ReadIndexFile(folder, notes);
    for (const auto& [name, r] : records)
        if (keepOld)
            index.emplace(name, r);
        else
            index.insert_or_assign(name, r);
    if (std::string err = WriteIndexFile(folder, FormatMadeIndex(index)); !err.empty()) return err;
    // The merged index is handed out only after the write succeeded; on a fault the caller's map
    // is left as it was.
    if (merged) *merged = std::move(index);
    return {};
}

}  // namespace

// A name must be a single entry of the folder itself: "a/b", "." and ".." are refused, so joining
// it to the folder cannot lead elsewhere.
bool IsRecordableName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos
#if defined(_WIN32)
           && name.find('\\') == std::string_view::npos
#endif
        ;
}

// Writes eight fields to a row, with "-" for what is not known: an output "a b.png" without size
// or placement gives "a%20b.png", the key, the hash and five dashes. Nothing is checked here, and
// one bad row makes ParseMadeIndex refuse the whole text.
std::string FormatMadeIndex(const MadeIndex& index) {
    std::string text(kHeader);
    text += '\n';
    for (const auto& [name, r] : index) {
        text += Escape(name);
        text += ' ' + r.key + ' ' + r.sha256 + ' ' + (r.size < 0 ? std::string("-") : std::to_string(r.size));
        for (int64_t v : {r.left, r.top, r.width, r.height})
            text += ' ' + (r.placed ? std::to_string(v) : std::string("-"));
        text += '\n';
    }
    return text;
}

bool ParseMadeIndex(std::string_view text, MadeIndex& index, std::string& why) {
    index.clear();
    size_t at = 0, line = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // Each row is written with its line break, so a last line without one shows that the file
        // was cut off.
        if (end == std::string_view::npos) return why = "its last line is cut short", false;
        const std::string_view row = text.substr(at, end - at);
        at = end + 1;
        if (line++ == 0) {
            if (row != kHeader) return why = "not an index of made outputs", false;
            continue;
        }
        std::string_view fields[8];
        size_t count = 0, from = 0;
        for (;;) {
            const size_t space = row.find(' ', from);
            // The count is tested before the field is stored, so a ninth field never lands beyond
            // the array. Two spaces in a row make an empty field and are not skipped.
            if (count == 8) return why = "line " + std::to_string(line) + " has too many fields", false;
            fields[count++] = row.substr(from, space == std::string_view::npos ? space : space - from);
            if (space == std::string_view::npos) break;
            from = space + 1;
        }
        MadeRecord r;
        std::string name;
        // The name is checked after it is unescaped, because "a%2Fb" only then shows its slash.
        bool ok = count == 8 && Unescape(fields[0], name) && IsRecordableName(name) && IsHex64(fields[1]) &&
                  IsHex64(fields[2]);
        if (ok) {
            r.key = fields[1];
            r.sha256 = fields[2];
            ok = fields[3] == "-" || (Number(fields[3], r.size) && r.size >= 0);
        }
        if (ok) {
            // The placement is four dashes or four numbers; a mixture fails because Number refuses
            // "-". The left and top may be negative, the width and height may not.
            const bool none = fields[4] == "-" && fields[5] == "-" && fields[6] == "-" && fields[7] == "-";
            r.placed = !none;
            ok = none ||
                 (Number(fields[4], r.left) && Number(fields[5], r.top) && Number(fields[6], r.width) &&
                  Number(fields[7], r.height) && r.width >= 0 && r.height >= 0);
        }
        if (!ok) return why = "line " + std::to_string(line) + " is not a record", false;
        // If a name occurs twice, the later row wins.
        index.insert_or_assign(std::move(name), std::move(r));
    }
    // Text without a single line is a fault, while the header alone is a valid index with no
    // records.
    if (line == 0) return why = "empty", false;
    return true;
}

MadeIndex ReadMadeIndex(const fs::path& folder, std::vector<std::string>& notes) {
    MadeIndex index = ReadIndexFile(folder, notes);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder / kTemporary, ec))) {
        // One a writer killed mid-write left; only while no writer is at work.
        FolderLock lock(folder, 100);
        if (lock.Fault().empty()) fs::remove(folder / kTemporary, ec);
    }
    const std::map<std::string, MadeRecord> old = Sidecars(folder);
    if (old.empty()) return index;
    // The sidecars go into the index (its own records win: they are newer),
    // and only once it is written are they deleted.
    MadeIndex moved(old.begin(), old.end()), merged;
    // The merge reads the index anew under the lock, so on success merged may also hold records
    // written since the first read above, and it is the map to return.
    if (std::string err = MergeUnderLock(folder, moved, true, notes, 30000, &merged); !err.empty()) {
        notes.push_back(Join(folder, kMadeIndexName) + ": the old .koshadow records are kept: " + err);
        // The old records still serve this call although they could not be stored; emplace lets
        // the index's own records win here too.
        for (const auto& [name, r] : old) index.emplace(name, r);
        return index;
    }
    // A sidecar that cannot be deleted is merged again at the next read, where the index's record
    // for that name takes precedence.
    for (const auto& [name, r] : old) fs::remove(folder / (name + std::string(kSidecar)), ec);
    return merged;
}

std::string RecordMade(const fs::path& folder, const MadeIndex& records, std::vector<std::string>& notes,
                       int waitMs) {
    // All records are checked before the lock is taken, so one bad record means that none is
    // written. A malformed hash in the file would make the whole index unreadable.
    for (const auto& [name, r] : records)
        if (!IsRecordableName(name) || !IsHex64(r.key) || !IsHex64(r.sha256))
            return "a record of made outputs must name a file and hold two SHA-256 hashes";
    if (records.empty()) return {};
    return MergeUnderLock(folder, records, false, notes, waitMs, nullptr);
}

}  // namespace ko::host
