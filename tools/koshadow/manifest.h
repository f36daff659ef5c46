// Manifests of images for `make --manifest`, and shards of them: a long list
// of inputs read from a file or standard input instead of the command line,
// and the share of it that one of several machines takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kocli {

// Reads the input paths of a manifest ("-": standard input): one path a
// line, or a JSON object with just "input"; blank lines and lines starting
// with # are left out. Returns an empty string or the first bad line's
// fault, with its number.
std::string ReadManifest(const std::string& source, std::vector<std::string>& paths);

// "I/N" with 0 <= I < N: an empty string or the complaint.
std::string ParseShard(const std::string& text, uint64_t& index, uint64_t& count);

// The shard (0..count-1) of an input path: FNV-1a 64 of its bytes modulo
// count, the same on every machine and in koshadow.batch.
uint64_t ShardOf(const std::string& path, uint64_t count);

}  // namespace kocli
