/*
 * Decides whether an output can be skipped and records those just made. ItemKey hashes the input
 * and its parameters; UpToDate compares that key and the output's own hash with the folder's
 * index, and Made queues a record that Write later stores. The folders' state is shared between
 * threads under mu_, while writing_ lets one index write run at a time. Write is called after mu_
 * is released, so slow disk work does not hold up other threads' lookups.
 */
#include "item_key.h"

#include <sha2.h>

#include <algorithm>
#include <chrono>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "commands.h"

namespace kocli {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// SHA-256 in hex of what feed hands over, piece by piece.
template <typename Feed>
std::string Sha256Hex(Feed feed) {
    SHA2_CTX ctx;
    SHA256Init(&ctx);
    // A feed that returns false gives an empty string, which the callers here take as unreadable
    // input.
    if (!feed([&](const void* data, size_t size) {
            SHA256Update(&ctx, static_cast<const uint8_t*>(data), size);
            return true;
        }))
        return {};
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256Final(digest, &ctx);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        // High half first, so byte 0xa7 becomes "a7" and the 32 bytes give 64 digits.
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

// SHA-256 in hex of a file's bytes; empty when it cannot be read.
std::string FileSha256(const std::string& path) {
    return Sha256Hex([&](auto&& update) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::vector<char> chunk(1 << 16);
        while (in) {
            in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            // A short last chunk puts the stream in its fail state, yet gcount still tells how
            // many bytes arrived, so they are hashed before the loop ends.
            if (in.gcount() > 0 && !update(chunk.data(), static_cast<size_t>(in.gcount()))) return false;
        }
        // Stopping for a reason other than end of file is a read error, and the partial hash is
        // dropped.
        return in.eof();
    });
}

}  // namespace

std::string ItemKey(const std::string& input, const nlohmann::json& params) {
    const std::string fileHash = FileSha256(input);
    // Without this an unreadable input would still get a key, from its parameters alone; the empty
    // key makes UpToDate answer false.
    if (fileHash.empty()) return {};
    const std::string text = fileHash + "\n" + params.dump();
    return Sha256Hex([&](auto&& update) { return update(text.data(), text.size()); });
}

namespace {

json Placement(const ko::host::MadeRecord& r) {
    return json{{"left", r.left}, {"top", r.top}, {"width", r.width}, {"height", r.height}};
}

// A missing or non-integer value counts as 0, and so does a lookup in a placement that is not an
// object.
int64_t Field(const json& j, const char* name) {
    const auto f = j.find(name);
    return f != j.end() && f->is_number_integer() ? f->get<int64_t>() : 0;
}

std::string FolderOf(const fs::path& output) {
    // A bare name such as "out.png" has no parent, and an empty folder name would not be a usable
    // path.
    const fs::path parent = output.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

MadeOutputs::~MadeOutputs() {
    Flush();
}

void MadeOutputs::Say(const std::vector<std::string>& notes) {
    for (const std::string& n : notes) Complain(n);
}

bool MadeOutputs::UpToDate(const fs::path& output, const std::string& key, json* placement) {
    std::error_code ec;
    if (key.empty() || !fs::is_regular_file(output, ec)) return false;
    ko::host::MadeRecord r;
    {
        std::vector<std::string> notes;
        // The index is read with mu_ held, so threads asking about the same folder wait for one
        // read instead of repeating it. The record is copied out so that hashing the output needs
        // no lock.
        std::lock_guard<std::mutex> hold(mu_);
        Folder& f = folders_[FolderOf(output)];
        if (!f.read) {
            // Once per folder per run.
            f.index = ko::host::ReadMadeIndex(FolderOf(output), notes);
            f.read = true;
        }
        Say(notes);
        const auto it = f.index.find(output.filename().string());
        if (it == f.index.end() || it->second.key != key) return false;
        r = it->second;
    }
    // The output must still be the file that was made: not one put there
    // since, nor one cut short.
    if (r.size >= 0 && fs::file_size(output, ec) != static_cast<uintmax_t>(r.size)) return false;
    if (ec || FileSha256(output.string()) != r.sha256) return false;
    if (placement && r.placed) *placement = Placement(r);
    return true;
}

bool MadeOutputs::Made(const fs::path& output, const std::string& key, const json& placement) {
    ko::host::MadeRecord r;
    r.key = key;
    r.sha256 = FileSha256(output.string());
    std::error_code ec;
    const uintmax_t size = fs::file_size(output, ec);
    if (r.sha256.empty() || ec) return false;
    r.size = static_cast<int64_t>(size);
    r.placed = placement.is_object();
    r.left = Field(placement, "left");
    r.top = Field(placement, "top");
    r.width = Field(placement, "width");
    r.height = Field(placement, "height");
    const auto now = std::chrono::steady_clock::now();
    std::string folder;
    ko::host::MadeIndex due;
    {
        std::lock_guard<std::mutex> hold(mu_);
        folder = FolderOf(output);
        Folder& f = folders_[folder];
        // The wait is measured from the oldest pending record.
        if (f.pending.empty()) f.since = now;
        f.pending.insert_or_assign(output.filename().string(), std::move(r));
        // Each write reads and writes the whole index: written at once while
        // the index is small, then in batches an eighth of its size, so a
        // run's writes add up to a few times the index it ends with; and
        // after a while whatever the count, so a killed run loses little.
        const size_t known = f.index.size() + f.recorded;
        // With 800 records known, a batch goes out at 100 pending, or once the oldest has waited
        // 1.08 seconds; with 8 or fewer known, one record is enough. The clock is looked at only
        // when another output is made, so the last batch relies on Flush.
        const auto wait = std::chrono::seconds(1) + std::chrono::milliseconds(known / 10);
        if (f.pending.size() * 8 >= known || now - f.since >= wait) {
            f.recorded += f.pending.size();
            due.swap(f.pending);
        }
    }
    if (!due.empty()) Write(folder, due);
    return true;
}

void MadeOutputs::Flush() {
    std::vector<std::pair<std::string, ko::host::MadeIndex>> due;
    {
        std::lock_guard<std::mutex> hold(mu_);
        // A moved-from map may still hold entries; clearing it keeps a record from being written
        // twice.
        for (auto& [folder, f] : folders_)
            if (!f.pending.empty()) due.emplace_back(folder, std::move(f.pending)), f.pending.clear();
    }
    for (const auto& [folder, records] : due) Write(folder, records);
}

void MadeOutputs::Write(const std::string& folder, const ko::host::MadeIndex& records) {
    // RecordMade reads the index and writes it back, so two at once could lose each other's
    // records.
    std::lock_guard<std::mutex> one(writing_);
    std::vector<std::string> notes;
    const std::string err = ko::host::RecordMade(folder, records, notes);
    if (!err.empty())
        notes.push_back(folder + ": cannot record " + std::to_string(records.size()) +
                        (records.size() == 1 ? " made output" : " made outputs") +
                        " for --skip-existing: " + err);
    Say(notes);
}

}  // namespace kocli
