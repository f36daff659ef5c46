#include "item_key.h"

#include <sha2.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <unistd.h>

namespace kocli {
namespace {

// SHA-256 in hex of what feed hands over, piece by piece.
template <typename Feed>
std::string Sha256Hex(Feed feed) {
    SHA2_CTX ctx;
    SHA256Init(&ctx);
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
            if (in.gcount() > 0 && !update(chunk.data(), static_cast<size_t>(in.gcount()))) return false;
        }
        return in.eof();
    });
}

}  // namespace

std::string ItemKey(const std::string& input, const nlohmann::json& params) {
    const std::string fileHash = FileSha256(input);
    if (fileHash.empty()) return {};
    const std::string text = fileHash + "\n" + params.dump();
    return Sha256Hex([&](auto&& update) { return update(text.data(), text.size()); });
}

std::string SidecarName(const std::string& output) {
    return output + ".koshadow";
}

bool UpToDate(const std::string& output, const std::string& key, nlohmann::json* placement) {
    std::error_code ec;
    if (key.empty() || !std::filesystem::is_regular_file(output, ec)) return false;
    std::ifstream in(SidecarName(output));
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("key") || j["key"] != key) return false;
    // The output must still be the file that was made: not one put there
    // since, nor one cut short.
    if (!j.contains("output") || !j["output"].is_string() || j["output"] != FileSha256(output)) return false;
    if (placement && j.contains("placement")) *placement = std::move(j["placement"]);
    return true;
}

bool WriteSidecar(const std::string& output, const std::string& key, const nlohmann::json& placement) {
    const std::string name = SidecarName(output);
    const std::filesystem::path p(name);
    // Named as the outputs' temporaries are, so that the next run takes
    // away one left by a process killed while writing it.
    std::string leaf(1, '.');
    leaf.append(p.filename().string()).append(".koshadow-").append(std::to_string(getpid())).append("-0.tmp");
    const std::string tmp = (p.parent_path() / leaf).string();
    const std::string made = FileSha256(output);
    if (made.empty()) return false;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << nlohmann::json{{"key", key}, {"output", made}, {"placement", placement}}.dump();
        if (!out.flush()) {
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), name.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace kocli
