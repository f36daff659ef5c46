// Manifests of images, and shards of them: a long list of inputs read from
// a file or standard input, each with its own output and parameters if it
// likes, and the share of it that one of several machines takes. The tool's
// make --manifest and the Python batch runner read them alike.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ko::host {

// One image to make: from the command line (line 0) or a manifest's line.
struct ManifestItem {
    std::string input;      // as the line names it
    std::string path;       // the file: a relative input taken from the manifest's folder
    std::string output;     // empty: the command's choice
    nlohmann::json params;  // null, or an object of the item's own parameters
    size_t line = 0;
    // Not empty: the line was refused alone (too long, nested too deep, a
    // control character in a path) and the item fails with this fault.
    std::string fault;
    std::string format;  // the format its params name, for its default name; empty: the command's
};

// A manifest line is at most this long, and its JSON nested at most this
// deep; a line beyond either is refused alone.
inline constexpr size_t kManifestLineBytes = size_t{1} << 20;
inline constexpr size_t kManifestDepth = 64;

// At most `most` bytes of a text or of a JSON value, "..." ending a cut, so
// that a message never repeats a whole value.
std::string Excerpt(const std::string& text, size_t most = 60);
std::string Excerpt(const nlohmann::json& value, size_t most = 60);

// Reads the items of a manifest ("-": standard input): one path a line, or
// a JSON object {"input": PATH, "output": PATH, "params": {...}} with only
// "input" required; blank lines and lines starting with # are left out.
// A relative input is taken from the manifest's folder (the working
// directory for standard input). The parameters are checked when the item
// is made. Returns an empty string, kCancelled after a stop, or the first
// malformed line's fault, with its number.
std::string ReadManifest(const std::string& source, std::vector<ManifestItem>& items,
                         const std::atomic<bool>* cancel = nullptr);

// Where a manifest's input is: a relative one from the manifest's folder.
std::string ManifestInputPath(const std::string& manifest, const std::string& input);

// "I/N" with 0 <= I < N: an empty string or the complaint.
std::string ParseShard(const std::string& text, uint64_t& index, uint64_t& count);

// The shard (0..count-1) of an input path: FNV-1a 64 of its bytes modulo
// count, the same on every machine and in koshadow.batch.
uint64_t ShardOf(const std::string& path, uint64_t count);

}  // namespace ko::host
