/*
 * Loads a picture from a path or standard input, and writes a plain 8-bit buffer as PNG. The first
 * bytes settle the format and are held against the name's extension; they are then passed on with
 * the open stream for a PNG, or joined to the rest of the file for another known format. Faults
 * come back as text, and an empty string means success.
 */
#include "image/image_file.h"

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

namespace ko::host {
namespace {

std::FILE* OpenFile(const std::filesystem::path& path, bool write) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Doubles the buffer until a read leaves it part empty: 100000 bytes fill the first 65536, then
// 34464 of the next 65536. A short read means the end or an error, which ferror tells apart.
std::string ReadAll(std::FILE* f, std::vector<uint8_t>& out) {
    out.clear();
    size_t used = 0;
    size_t cap = 1 << 16;
    for (;;) {
        out.resize(cap);
        const size_t got = std::fread(out.data() + used, 1, cap - used, f);
        used += got;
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
    fault_ = errno == ENOMEM ? "out of memory" : std::string("cannot write: ") + std::strerror(errno);
    return false;
}

std::string ReadImage(const std::string& name, int64_t maxPixels, Image& out, CodecContext& ctx) {
    // Stays empty for "-", so standard input is not closed here.
    FilePtr owned;
    std::FILE* f = stdin;
    if (name == "-") {
#if defined(_WIN32)
        // Text mode would translate line ends and stop at a Ctrl-Z, which breaks binary data.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    } else {
        std::error_code ec;
        // On POSIX systems fopen can open a directory for reading and only the read fails, so it
        // is caught here. With ec nothing is thrown; a path that cannot be examined goes on to the
        // open, which reports why.
        if (std::filesystem::is_directory(std::filesystem::path(name), ec))
            return "is a directory, not an image file";
        owned.reset(OpenFile(std::filesystem::path(name), false));
        if (!owned)
            return errno == ENOMEM ? "out of memory" : std::string("cannot open: ") + std::strerror(errno);
        f = owned.get();
    }
    // The first bytes tell the format; a PNG is then read as it comes, the
    // other formats' libraries get the whole file.
    std::vector<uint8_t> bytes(64);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    if (std::ferror(f)) return std::string("cannot read: ") + std::strerror(errno);
    const Format named =
        name == "-" ? Format::kUnknown : FormatOfExtension(std::filesystem::path(name).extension().string());
    const Format actual = SniffFormat(bytes.data(), bytes.size());
    // The bytes say what the file is, as every image tool reads it.
    if (named != Format::kUnknown && actual != Format::kUnknown && named != actual)
        ctx.notes.push_back(std::string("the file holds a ") + FormatName(actual) +
                            " image, but its name says " + FormatName(named) + ": read as " +
                            FormatName(actual));
    // A file cut off inside the PNG signature, say after 3 matching bytes, goes on to DecodeImage
    // instead of being called "not a PNG file". Empty input is ruled out first, since comparing
    // zero bytes always matches.
    const bool pngStart = !bytes.empty() && bytes.size() < 8 &&
                          std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", bytes.size()) == 0;
    if (named != Format::kUnknown && actual == Format::kUnknown && !(named == Format::kPng && pngStart))
        return std::string("not a ") + FormatName(named) + " file" + (bytes.empty() ? " (it is empty)" : "");
    if (actual == Format::kPng) {
        out.format = Format::kPng;
        // The bytes already taken are handed over too, because a pipe cannot be rewound.
        std::string err = DecodePngStream(bytes.data(), bytes.size(), f, maxPixels, out, ctx);
        if (!err.empty()) out.pixels.reset();
        // The profile is compared with the picture's channels, which must be decoded by then.
        if (err.empty()) CheckIccProfile(out, ctx);
        return err;
    }
    if (actual != Format::kUnknown) {
        std::vector<uint8_t> rest;
        if (std::string err = ReadAll(f, rest); !err.empty()) return err;
        bytes.insert(bytes.end(), rest.begin(), rest.end());
    }
    return DecodeImage(bytes.data(), bytes.size(), maxPixels, out, ctx);
}

std::string WritePng(std::FILE* stream, int32_t width, int32_t height, int channels, const uint8_t* pixels,
                     const std::atomic<bool>* cancel) {
    RowSource rows;
    rows.width = width;
    rows.height = height;
    rows.channels = channels;
    rows.depth = 8;
    const size_t rowBytes = rows.RowBytes();
    // Captures the pointer, not the pixels: the caller's buffer must last until EncodePng returns.
    rows.row = [pixels, rowBytes](int32_t y, uint8_t* out) {
        std::memcpy(out, pixels + static_cast<size_t>(y) * rowBytes, rowBytes);
    };
    FileSink sink(stream);
    // This context is local, so only the returned fault reaches the caller, not warnings or notes.
    CodecContext ctx;
    ctx.cancel = cancel;
    return EncodePng(rows, EncodeOptions{}, sink, ctx);
}

}  // namespace ko::host
