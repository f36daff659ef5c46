/*
 * Reads whole files or standard input into memory, checks the content against the name before
 * decoding, and encodes pixel buffers as PNG into an open stream. Bytes go from ReadAll through
 * ReadFileBytes to ReadImage, which sniffs them and hands them to the decoder; on the way out
 * EncodePng pulls rows and pushes bytes into a FileSink. Faults travel as strings, empty meaning
 * success.
 */
#include "image_file.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kocli {
namespace {

std::FILE* OpenFile(const std::filesystem::path& path, bool write) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

// unique_ptr skips its deleter for a null pointer, so a failed open does not reach fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string ReadAll(std::FILE* f, std::vector<uint8_t>& out) {
    out.clear();
    size_t used = 0;
    size_t cap = 1 << 16;
    for (;;) {
        out.resize(cap);
        const size_t got = std::fread(out.data() + used, 1, cap - used, f);
        used += got;
        // A short read means end of file or an error; a full buffer may have more behind it, so it
        // doubles. A 100000-byte file fills the first 65536 bytes, then takes 34464 more and
        // stops.
        if (used < cap) break;
        cap *= 2;
    }
    out.resize(used);
    if (std::ferror(f)) return std::string("cannot read: ") + std::strerror(errno);
    return {};
}

}  // namespace

bool FileSink::Write(const void* data, size_t size) {
    if (std::fwrite(data, 1, size, file_) == size) return true;
    fault_ = std::string("cannot write: ") + std::strerror(errno);
    return false;
}

std::string ReadFileBytes(const std::string& name, std::vector<uint8_t>& out) {
    if (name == "-") {
#if defined(_WIN32)
        // Text mode would turn CR LF into LF and stop at a Ctrl-Z byte, which ruins image data.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return ReadAll(stdin, out);
    }
    const std::filesystem::path path(name);
    std::error_code ec;
    // Some systems open a directory and fail only at the first read, so it is caught here; a
    // missing path gives false and is reported by the open below.
    if (std::filesystem::is_directory(path, ec)) return "is a directory, not an image file";
    FilePtr f(OpenFile(path, false));
    if (!f) return std::string("cannot open: ") + std::strerror(errno);
    return ReadAll(f.get(), out);
}

std::string ReadImage(const std::string& name, int64_t maxPixels, Image& out, CodecContext& ctx) {
    std::string err;
    {
        std::vector<uint8_t> bytes;
        err = ReadFileBytes(name, bytes);
        if (!err.empty()) return err;
        const Format named = name == "-"
                                 ? Format::kUnknown
                                 : FormatOfExtension(std::filesystem::path(name).extension().string());
        const Format actual = SniffFormat(bytes.data(), bytes.size());
        if (named != Format::kUnknown && actual != Format::kUnknown && named != actual)
            return std::string("the file holds a ") + FormatName(actual) + " image, but its name says " +
                   FormatName(named);
        // One to seven bytes that match the start of the PNG signature go on to the decoder, as a
        // truncated PNG rather than a foreign file.
        if (named != Format::kUnknown && actual == Format::kUnknown &&
            !(named == Format::kPng && bytes.size() < 8 && !bytes.empty() &&
              std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", bytes.size()) == 0))
            return std::string("not a ") + FormatName(named) + " file" +
                   (bytes.empty() ? " (it is empty)" : "");
        err = DecodeImage(bytes.data(), bytes.size(), maxPixels, out, ctx);
    }
    return err;
}

std::string WritePng(std::FILE* stream, int32_t width, int32_t height, int channels, const uint8_t* pixels,
                     const std::atomic<bool>* cancel) {
    RowSource rows;
    rows.width = width;
    rows.height = height;
    rows.channels = channels;
    rows.depth = 8;
    const size_t rowBytes = rows.RowBytes();
    // Holds a bare pointer, so pixels must stay valid until EncodePng returns, with rows packed
    // without padding.
    rows.row = [pixels, rowBytes](int32_t y, uint8_t* out) {
        std::memcpy(out, pixels + static_cast<size_t>(y) * rowBytes, rowBytes);
    };
    FileSink sink(stream);
    CodecContext ctx;
    ctx.cancel = cancel;
    return EncodePng(rows, EncodeOptions{}, sink, ctx);
}

}  // namespace kocli
