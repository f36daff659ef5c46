// What makes an output up to date for `make --skip-existing`: a hash of the
// input's bytes and of the parameters it was made with, and the hash of the
// output that was made, kept in the output folder's index of made outputs
// (made_index/made_index.h). koshadow.batch computes and keeps the same.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "made_index/made_index.h"

#include <nlohmann/json.hpp>

namespace kocli {

// The hash of an input file and its parameters: SHA-256, in hex, of the
// file's SHA-256 in hex, a newline and the parameters as compact JSON with
// sorted keys. Empty when the file cannot be read.
std::string ItemKey(const std::string& input, const nlohmann::json& params);

// The records of made outputs of a run's folders, shared by the run's
// threads: each folder's index read once, at its first question, and the
// outputs made recorded in batches, the last when it ends.
class MadeOutputs {
  public:
    MadeOutputs() = default;
    MadeOutputs(const MadeOutputs&) = delete;
    MadeOutputs& operator=(const MadeOutputs&) = delete;
    ~MadeOutputs();

    // Whether output exists, its folder's index records it with key, and
    // its bytes are still those recorded; the placement recorded, when
    // asked for.
    bool UpToDate(const std::filesystem::path& output, const std::string& key,
                  nlohmann::json* placement = nullptr);

    // Records the output just made (its hash read from the file); false
    // when it cannot be read. Faults in writing the index are said on
    // standard error as they happen.
    bool Made(const std::filesystem::path& output, const std::string& key, const nlohmann::json& placement);

    // Writes the records not yet written.
    void Flush();

  private:
    struct Folder {
        bool read = false;
        ko::host::MadeIndex index;
        ko::host::MadeIndex pending;
        size_t recorded = 0;  // records written since the index was read
        std::chrono::steady_clock::time_point since;
    };
    static void Say(const std::vector<std::string>& notes);
    void Write(const std::string& folder, const ko::host::MadeIndex& records);

    std::mutex mu_;
    std::mutex writing_;
    std::map<std::string, Folder> folders_;
};

}  // namespace kocli
