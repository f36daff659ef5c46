// The record of made outputs that lets a run skip what is up to date: one
// hidden index file per output folder, .koshadow-index, holding for each
// output name the key of the item it was made from (a hash of the input's
// bytes and the parameters) and the hash and size of the output as it was
// written. The tool and the Python batch runner read and write it alike.
//
// Readers take it as it is, once per folder per run; writers take the
// folder's lock (.koshadow-index.lock, flock) for a bounded time, read the
// index again, merge their records in and replace the file through a
// temporary that is flushed to the disk before the rename. An index that is
// not a regular file, too large or with one bad line is not trusted: it is
// left out with a note, and the next write makes it again from the records
// at hand. The sidecars of earlier versions (OUTPUT.koshadow beside each
// output) are read into the index once and deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ko::host {

struct MadeRecord {
    std::string key;      // SHA-256 in hex of the item: input bytes and parameters
    std::string sha256;   // SHA-256 in hex of the output's bytes
    int64_t size = -1;    // the output's size in bytes; -1 when not known
    bool placed = false;  // the shadow's placement, when recorded
    int64_t left = 0, top = 0, width = 0, height = 0;
};

// Records by output file name (the name within the folder).
using MadeIndex = std::map<std::string, MadeRecord>;

inline constexpr const char kMadeIndexName[] = ".koshadow-index";
inline constexpr const char kMadeIndexLock[] = ".koshadow-index.lock";
// The largest index read: about a million records.
inline constexpr uint64_t kMaxMadeIndexBytes = uint64_t{256} << 20;

// The index's text, and its reading: false with why for anything but a
// well-formed index, which is then not to be trusted at all.
std::string FormatMadeIndex(const MadeIndex& index);
bool ParseMadeIndex(std::string_view text, MadeIndex& index, std::string& why);

// The folder's records: its index, with the old sidecars in it moved in
// (and deleted once the index holding them is written). A missing index is
// an empty one; an untrusted one is left out with a line in notes.
MadeIndex ReadMadeIndex(const std::filesystem::path& folder, std::vector<std::string>& notes);

// Merges records into the folder's index under its lock, waiting at most
// waitMs for it. An empty string, or the fault (the index is then as it
// was); notes get a line for an untrusted index replaced.
std::string RecordMade(const std::filesystem::path& folder, const MadeIndex& records,
                       std::vector<std::string>& notes, int waitMs = 30000);

// Whether a name may be recorded: a file name, not a path.
bool IsRecordableName(std::string_view name);

}  // namespace ko::host
