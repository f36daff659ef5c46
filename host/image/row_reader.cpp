#include "image/row_reader.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ko::host {

std::unique_ptr<RowReader> OpenRowReader(const std::string& name, int64_t maxPixels, CodecContext& ctx,
                                         std::string& fault) {
    fault.clear();
    // Standard input is read once, and a name that says another format
    // gets the whole-file reader's note: both are read whole.
    const std::filesystem::path path(name);
    const Format named = FormatOfExtension(path.extension().string());
    if (name == "-") return nullptr;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
#if defined(_WIN32)
    std::FILE* f = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* f = std::fopen(path.c_str(), "rb");
#endif
    if (!f) return nullptr;
    uint8_t head[8];
    const size_t got = std::fread(head, 1, sizeof head, f);
    const Format actual = SniffFormat(head, got);
    if ((actual != Format::kPng && actual != Format::kJpeg) ||
        (named != Format::kUnknown && named != actual) || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    return actual == Format::kPng ? OpenPngRows(f, maxPixels, ctx, fault)
                                  : OpenJpegRows(f, maxPixels, ctx, fault);
}

}  // namespace ko::host
