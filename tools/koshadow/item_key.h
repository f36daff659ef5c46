// What makes an output up to date for `make --skip-existing`: a hash of the
// input's bytes and of the parameters it was made with, and the hash of the
// output that was made, kept beside the output in OUTPUT.koshadow.
// koshadow.batch computes and keeps the same.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kocli {

// The hash of an input file and its parameters: SHA-256, in hex, of the
// file's SHA-256 in hex, a newline and the parameters as compact JSON with
// sorted keys. Empty when the file cannot be read.
std::string ItemKey(const std::string& input, const nlohmann::json& params);

// The sidecar's name for an output.
std::string SidecarName(const std::string& output);

// Whether output exists, its sidecar holds key, and the output's bytes
// are still those the sidecar records; the placement it records, when
// asked for.
bool UpToDate(const std::string& output, const std::string& key, nlohmann::json* placement = nullptr);

// Writes the sidecar of the output just made (its hash read from the file)
// through a temporary and a rename; false on failure.
bool WriteSidecar(const std::string& output, const std::string& key, const nlohmann::json& placement);

}  // namespace kocli
