/*
 * Reads past rows that are not wanted and picks the reader for a file by its content. Skip calls
 * the subclass's Read through a scratch buffer, so skipped rows are decoded and checked.
 * OpenRowReader opens the file, looks at its first bytes and hands it to the PNG or JPEG reader,
 * or returns null for the caller to read it whole.
 */
#include "image/row_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

namespace ko::host {

std::string RowReader::Skip(int32_t count) {
    // A few rows at a time through a small buffer.
    const size_t rowBytes = std::max<size_t>(1, header_.RowBytes());
    // About 1 MiB a turn: rows of 12000 bytes are read 87 at a time, and very long rows singly.
    const int32_t band = static_cast<int32_t>(std::clamp<size_t>((size_t{1} << 20) / rowBytes, 1, 256));
    std::vector<uint8_t> rows;
    try {
        rows.resize(rowBytes * static_cast<size_t>(std::min(band, std::max(count, 1))));
    } catch (const std::bad_alloc&) {
        return NoMemoryFor(header_.width, header_.height);
    }
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(band, count - done);
        if (std::string err = Read(rows.data(), n); !err.empty()) return err;
        done += n;
    }
    return {};
}

std::unique_ptr<RowReader> OpenRowReader(const std::string& name, int64_t maxPixels, CodecContext& ctx,
                                         std::string& fault) {
    fault.clear();
    // Standard input is read once, and a name that says another format
    // gets the whole-file reader's note: both are read whole.
    const std::filesystem::path path(name);
    const Format named = FormatOfExtension(path.extension().string());
    if (name == "-") return nullptr;
    std::error_code ec;
    // The error code form does not throw; a missing file, a directory or a pipe ends here.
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
    // The rewind matters because the reader has to see the signature again. On failure the file is
    // closed here; after this point the reader owns it.
    if ((actual != Format::kPng && actual != Format::kJpeg) ||
        (named != Format::kUnknown && named != actual) || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    return actual == Format::kPng ? OpenPngRows(f, maxPixels, ctx, fault)
                                  : OpenJpegRows(f, maxPixels, ctx, fault);
}

}  // namespace ko::host
