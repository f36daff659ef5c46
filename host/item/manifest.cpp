/*
 * Turns a manifest into a list of items and decides which shard an input path falls to.
 * ReadManifest pulls one bounded line at a time and takes it either as a bare path or as a JSON
 * object, then resolves its input against the manifest's folder. Faults go two ways: some lines
 * become an item that carries its fault and reading goes on, while malformed JSON or a wrong key
 * or type ends the read with a message. ParseShard and ShardOf keep no state and do not depend on
 * the reader.
 */
#include "item/manifest.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "library_call/library_call.h"

namespace ko::host {

namespace {

// The deepest nesting of brackets in a JSON text, outside its strings,
// stopping once it passes `limit`.
size_t NestingDepth(const std::string& text, size_t limit) {
    // Brackets inside strings do not count: {"a":"[["} has depth 1, {"a":[1]} depth 2.
    size_t depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The escaped character is skipped, so \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The result is then limit + 1, which is enough for the caller's comparison.
            if (++depth > deepest && (deepest = depth) > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test above keeps a stray closing bracket from wrapping the unsigned depth; the
            // parser rejects such text later.
            --depth;
        }
    }
    return deepest;
}

// Whether a path holds a NUL or another control byte: the system would
// read such a name differently from how the manifest spells it.
bool HasControlByte(const std::string& path) {
    // Unsigned, so that the bytes of UTF-8 characters, 0x80 and up, do not compare as negative and
    // count as control bytes.
    for (const unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Reads one line of at most `cap` bytes into line. A longer line is
// skipped to its end and reported by `tooLong`. False at the end.
bool ReadLine(std::istream& in, std::string& line, size_t cap, bool& tooLong) {
    line.clear();
    tooLong = false;
    std::streambuf* buf = in.rdbuf();
    bool any = false;
    for (;;) {
        const int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            // A last line without a newline still counts; the call after it finds nothing and
            // returns false.
            return any;
        }
        any = true;
        if (c == '\n') return true;
        if (line.size() < cap)
            line.push_back(static_cast<char>(c));
        else if (!tooLong) {
            tooLong = true;
            line.clear();
            line.shrink_to_fit();
        }
    }
}

// An item that stands for a line refused alone.
ManifestItem Refused(size_t n, const std::string& fault) {
    // No path was accepted, so the line's number stands in as the name that messages can show.
    ManifestItem item;
    item.line = n;
    item.input = "manifest line " + std::to_string(n);
    item.path = item.input;
    item.fault = fault;
    return item;
}

}  // namespace

std::string Excerpt(const std::string& text, size_t most) {
    if (text.size() <= most) return text;
    // text[cut] is the first byte dropped. If it continues a UTF-8 character, the cut moves back
    // to that character's start: with a limit of 60 and a two-byte character at 59 and 60, 59
    // bytes stay. The dots come on top of the limit.
    size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    return text.substr(0, cut) + "...";
}

// Invalid UTF-8 is replaced in the dump, where the default handler would throw.
std::string Excerpt(const nlohmann::json& value, size_t most) {
    // Nesting is bounded when a line is read, so dumping cannot run deep.
    return Excerpt(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), most);
}

std::string ManifestInputPath(const std::string& manifest, const std::string& input) {
    namespace fs = std::filesystem;
    const fs::path in(input);
    if (manifest == "-" || input == "-" || in.is_absolute()) return input;
    const fs::path folder = fs::path(manifest).parent_path();
    // An error while comparing the folders counts as "not the same", and the folder is then put in
    // front: lists/a.txt with img/x.png gives lists/img/x.png.
    std::error_code ec;
    // A manifest in the working directory names its inputs as they are.
    if (folder.empty() || fs::equivalent(folder, fs::current_path(ec), ec)) return input;
    return (folder / in).string();
}

// Items are appended as lines are read, so after a returned fault or a stop the vector still holds
// those from earlier lines.
std::string ReadManifest(const std::string& source, std::vector<ManifestItem>& items,
                         const std::atomic<bool>* cancel) {
    std::ifstream file;
    if (source != "-") {
        file.open(source, std::ios::binary);
        if (!file) return "cannot read the manifest " + source;
    }
    std::istream& in = source == "-" ? std::cin : file;
    std::string line;
    bool tooLong = false;
    // n counts blank and comment lines too, so it matches what an editor shows.
    for (size_t n = 1; ReadLine(in, line, kManifestLineBytes, tooLong); ++n) {
        if (cancel && cancel->load()) return kCancelled;
        if (tooLong) {
            items.push_back(Refused(n, "the line is longer than " + std::to_string(kManifestLineBytes >> 20) +
                                           " MB: line refused"));
            continue;
        }
        // Trimming \r lets files with Windows line ends work.
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        const size_t last = line.find_last_not_of(" \t\r");
        line = line.substr(first, last - first + 1);
        ManifestItem item;
        item.line = n;
        if (line[0] != '{') {
            if (HasControlByte(line)) {
                items.push_back(Refused(n, "the path holds a control character: line refused"));
                continue;
            }
            item.input = line;
            item.path = ManifestInputPath(source, line);
            items.push_back(std::move(item));
            continue;
        }
        const std::string where = "manifest line " + std::to_string(n) + ": ";
        // Measured on the raw text, before any value is built from it.
        if (NestingDepth(line, kManifestDepth) > kManifestDepth) {
            items.push_back(
                Refused(n, "nested deeper than " + std::to_string(kManifestDepth) + " levels: line refused"));
            continue;
        }
        // With exceptions off, a syntax error gives a discarded value.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) return where + "not a JSON object";
        for (const auto& [key, value] : j.items())
            if (key != "input" && key != "output" && key != "params")
                return where + "unknown key \"" + Excerpt(key) + "\": allowed input, output, params";
        // The order matters: contains comes first because j["input"] would insert a missing key,
        // and is_string comes before get, which throws on another type.
        if (!j.contains("input") || !j["input"].is_string() || j["input"].get<std::string>().empty())
            return where + "a JSON line needs \"input\": a path";
        item.input = j["input"].get<std::string>();
        item.path = ManifestInputPath(source, item.input);
        if (j.contains("output")) {
            if (!j["output"].is_string() || j["output"].get<std::string>().empty())
                return where + "\"output\" must be a path";
            item.output = j["output"].get<std::string>();
        }
        if (HasControlByte(item.input) || HasControlByte(item.output)) {
            items.push_back(Refused(n, "a path holds a control character: line refused"));
            continue;
        }
        if (j.contains("params")) {
            if (!j["params"].is_object()) return where + "\"params\" must be an object";
            item.params = std::move(j["params"]);
        }
        items.push_back(std::move(item));
    }
    if (in.bad()) return "cannot read the manifest " + source;
    return {};
}

// index and count may already be overwritten when a complaint comes back, so use them only after
// an empty result.
std::string ParseShard(const std::string& text, uint64_t& index, uint64_t& count) {
    const std::string complaint = "--shard '" + Excerpt(text) + "' must be I/N with 0 <= I < N";
    const size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return complaint;
    try {
        size_t a = 0, b = 0;
        index = std::stoull(text.substr(0, slash), &a);
        count = std::stoull(text.substr(slash + 1), &b);
        // Each number must use up its whole side: "2x/5" stops at 1 while the slash is at 2. A
        // leading minus is refused because stoull would wrap it to a huge value.
        if (a != slash || b != text.size() - slash - 1 || text[0] == '-' || text[slash + 1] == '-')
            return complaint;
    } catch (const std::exception&) {
        return complaint;
    }
    return count >= 1 && index < count ? std::string() : complaint;
}

uint64_t ShardOf(const std::string& path, uint64_t count) {
    uint64_t h = 0xCBF29CE484222325ull;
    // The bytes are taken as unsigned, so the hash does not depend on whether the platform's char
    // is signed; overflow wraps modulo 2^64, as the hash needs.
    for (const unsigned char c : path) h = (h ^ c) * 0x100000001B3ull;
    // count must not be 0; ParseShard accepts none below 1.
    return h % count;
}

}  // namespace ko::host
