/*
 * Turns a manifest into a list of work items and splits such lists into shards. ReadManifest takes
 * plain paths and JSON objects line by line and ends at the first fault. ParseShard checks an I/N
 * text, and ShardOf maps a path to a number below N, to be compared with I. Faults come back as
 * text, empty on success.
 */
#include "manifest.h"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

namespace kocli {

// Items read before a bad line stay in the vector, so it is complete only when the result is
// empty.
std::string ReadManifest(const std::string& source, std::vector<ManifestItem>& items) {
    std::ifstream file;
    if (source != "-") {
        file.open(source);
        if (!file) return "cannot read the manifest " + source;
    }
    std::istream& in = source == "-" ? std::cin : file;
    std::string line;
    // Counts skipped lines too, so the number matches an editor's.
    for (size_t n = 1; std::getline(in, line); ++n) {
        // The \r covers files with CRLF line ends.
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        const size_t last = line.find_last_not_of(" \t\r");
        line = line.substr(first, last - first + 1);
        ManifestItem item;
        item.line = n;
        // A path that itself starts with { or # has to be given in the JSON form.
        if (line[0] != '{') {
            item.input = line;
            items.push_back(std::move(item));
            continue;
        }
        const std::string where = "manifest line " + std::to_string(n) + ": ";
        // The false makes bad JSON yield a discarded value instead of an exception.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) return where + "not a JSON object";
        for (const auto& [key, value] : j.items())
            if (key != "input" && key != "output" && key != "params")
                return where + "unknown key \"" + key + "\": allowed input, output, params";
        if (!j.contains("input") || !j["input"].is_string() || j["input"].get<std::string>().empty())
            return where + "a JSON line needs \"input\": a path";
        item.input = j["input"].get<std::string>();
        if (j.contains("output")) {
            if (!j["output"].is_string() || j["output"].get<std::string>().empty())
                return where + "\"output\" must be a path";
            item.output = j["output"].get<std::string>();
        }
        if (j.contains("params")) {
            if (!j["params"].is_object()) return where + "\"params\" must be an object";
            item.params = std::move(j["params"]);
        }
        items.push_back(std::move(item));
    }
    // Reaching the end sets eof and fail but not bad, so this catches real read errors only.
    if (in.bad()) return "cannot read the manifest " + source;
    return {};
}

std::string ParseShard(const std::string& text, uint64_t& index, uint64_t& count) {
    const std::string complaint = "--shard '" + text + "' must be I/N with 0 <= I < N";
    const size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return complaint;
    try {
        size_t a = 0, b = 0;
        index = std::stoull(text.substr(0, slash), &a);
        count = std::stoull(text.substr(slash + 1), &b);
        // stoull stops quietly at the first non-digit: "1x/4" gives a = 1 but slash = 2, so it is
        // refused. It also wraps a negative number, hence the tests for '-'.
        if (a != slash || b != text.size() - slash - 1 || text[0] == '-' || text[slash + 1] == '-')
            return complaint;
    } catch (const std::exception&) {
        return complaint;
    }
    return count >= 1 && index < count ? std::string() : complaint;
}

// The count must not be zero, which ParseShard ensures. Reading bytes as unsigned char keeps the
// result equal where plain char is signed; the multiplication wraps modulo 2^64.
uint64_t ShardOf(const std::string& path, uint64_t count) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (const unsigned char c : path) h = (h ^ c) * 0x100000001B3ull;
    return h % count;
}

}  // namespace kocli
