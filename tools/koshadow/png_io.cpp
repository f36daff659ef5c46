/*
 * Decodes PNG streams into 8-bit RGBA and encodes RGBA or grey pixels, both through libpng.
 * Reading goes signature, header, pixel limit, caller's check, allocation, then rows, so no pixel
 * memory is asked for until the size is accepted. Writing builds a table of row pointers and
 * passes it to Encode. One PngContext per call carries the stream, the size and the reason for
 * stopping between the libpng callbacks, the functions that call setjmp and the C++ code that
 * turns the outcome into a string.
 */
#include "png_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace kocli {
namespace {

// Binary mode matters on Windows, where text mode would alter line-end bytes inside the image; the
// wide call there takes the path's native characters unconverted.
FILE* OpenFile(const std::filesystem::path& path, bool write) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

// unique_ptr skips its deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// libpng reports errors by longjmp. Everything that lives across the jump
// is kept here, in plain C data, and the functions that call libpng have no
// local with a destructor, so a jump skips nothing that needs running.
struct PngContext {
    FILE* file;
    bool truncated;
    bool tooLarge;
    bool noMemory;
    bool refused;  // by the header check
    bool cancelled;
    // OnError copies libpng's text here, cut to 199 characters, so that it is still there after
    // the jump.
    char message[200];
    int64_t maxPixels;
    uint32_t width;
    uint32_t height;
    bool hasAlpha;
    int passes;
    // Storage for the decoded rows, handed out by the C++ side.
    Image* image;
    // Points into the vector owned by DecodeFile, so it is valid only while that call runs.
    png_bytep* rows;
    const std::atomic<bool>* cancel;
};

// Rows handled between two looks at the cancel flag: about 64 KB of pixels.
uint32_t RowsPerGroup(size_t rowBytes) {
    // A 1000-pixel RGBA row has 4000 bytes, giving 65536 / 4000 = 16 rows; a 20000-pixel row gives
    // 0, raised to 1. The result must not be 0, or the loops that step by it would never advance.
    const size_t n = rowBytes ? (size_t{1} << 16) / rowBytes : 1;
    return static_cast<uint32_t>(n < 1 ? 1 : n > 4096 ? 4096 : n);
}

bool Cancelled(const PngContext* ctx) {
    return ctx->cancel && ctx->cancel->load(std::memory_order_relaxed);
}

// libpng requires that an error handler does not return; the jump lands in whichever function last
// called setjmp on this png.
void OnError(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(ctx->message, sizeof ctx->message, "%s", msg);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep data, size_t n) {
    auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
    // The flag is set first because png_error does not come back; DecodeFile uses it to tell a
    // short file from a corrupt one.
    if (std::fread(data, 1, n, ctx->file) != n) {
        ctx->truncated = true;
        png_error(png, "the file ends early");
    }
}

void OnWrite(png_structp png, png_bytep data, size_t n) {
    auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
    // The system's reason travels through OnError into ctx->message, and WritePng puts "cannot
    // write: " before it.
    if (std::fwrite(data, 1, n, ctx->file) != n) png_error(png, std::strerror(errno));
}

// Deliberately empty rather than null: given null, libpng may install its own flush, which would
// take the PngContext for a FILE.
void OnFlush(png_structp) {}

// Sizes the image and the row table; false when memory runs out.
bool AllocateRows(PngContext* ctx, std::vector<png_bytep>& rows) noexcept {
    // Four bytes a pixel must fit the address space (a 32-bit one too).
    if (static_cast<uint64_t>(ctx->width) * ctx->height * 4 > SIZE_MAX) return false;
    try {
        Image& im = *ctx->image;
        im.width = static_cast<int32_t>(ctx->width);
        im.height = static_cast<int32_t>(ctx->height);
        im.hasAlpha = ctx->hasAlpha;
        // The cast comes first so the product is not formed in 32 bits: 40000 x 40000 x 4 is 6.4
        // billion, which would wrap.
        im.rgba.assign(static_cast<size_t>(ctx->width) * ctx->height * 4, 0);
        rows.resize(ctx->height);
        for (uint32_t y = 0; y < ctx->height; ++y)
            rows[y] = im.rgba.data() + static_cast<size_t>(y) * ctx->width * 4;
        ctx->rows = rows.data();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Reads the header and sets up the transformations to 8-bit RGBA.
int DecodeHeader(png_structp png, png_infop info, PngContext* ctx) {
    // Returns 0 when first called; a libpng error further down comes back here with a nonzero
    // value and leaves as a plain failure.
    if (setjmp(png_jmpbuf(png))) return 0;
    // Lifts libpng's own default limits on width and height, so that maxPixels decides below.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_read_fn(png, ctx, OnRead);
    // DecodeFile has already consumed the 8 signature bytes; without this libpng would look for
    // them again and reject the file.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    ctx->width = png_get_image_width(png, info);
    ctx->height = png_get_image_height(png, info);
    if (static_cast<uint64_t>(ctx->width) * ctx->height > static_cast<uint64_t>(ctx->maxPixels)) {
        ctx->tooLarge = true;
        return 0;
    }
    const int colorType = png_get_color_type(png, info);
    // Asked before the transformations are set, so it describes the file itself; tRNS covers
    // palettes and single transparent colours.
    ctx->hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);  // palette to RGB, low-bit grey to 8 bits, transparent colour to alpha
#ifdef PNG_READ_SCALE_16_TO_8_SUPPORTED
    // Scaling rounds where stripping just drops the low byte: the 16-bit value 255 becomes 1 here
    // and 0 there.
    png_set_scale_16(png);
#else
    png_set_strip_16(png);
#endif
    png_set_gray_to_rgb(png);
    // Adds an opaque fourth byte; files with transparency already get theirs from the expansion
    // above.
    if (!ctx->hasAlpha) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // Gives 7 passes for an interlaced file and 1 otherwise. It has to come before
    // png_read_update_info, which fixes the output layout.
    ctx->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // AllocateRows gives each row exactly width x 4 bytes, so any other row size must stop here,
    // before libpng writes into them.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(ctx->width) * 4) {
        std::snprintf(ctx->message, sizeof ctx->message, "unsupported pixel layout");
        return 0;
    }
    return 1;
}

// Every pass walks the whole image over the same row buffers, as each interlace pass fills in
// pixels the earlier ones left out.
int DecodeRows(png_structp png, png_infop info, PngContext* ctx, int passes) {
    if (setjmp(png_jmpbuf(png))) return 0;
    const uint32_t group = RowsPerGroup(static_cast<size_t>(ctx->width) * 4);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < ctx->height; y += group) {
            if (Cancelled(ctx)) {
                ctx->cancelled = true;
                return 0;
            }
            // The last group may be short: with 100 rows in groups of 16, the one at row 96 has 4.
            const uint32_t n = ctx->height - y < group ? ctx->height - y : group;
            png_read_rows(png, ctx->rows + y, nullptr, n);
        }
    // Reads on to the end chunk, so a file cut off after its pixels still counts as a fault.
    png_read_end(png, info);
    return 1;
}

// Any channel count but 4 is written as grey. A cancel returns without png_write_end, leaving the
// stream incomplete.
int Encode(png_structp png, png_infop info, PngContext* ctx, int channels, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return 0;
    const uint32_t group = RowsPerGroup(static_cast<size_t>(ctx->width) * static_cast<size_t>(channels));
    png_set_write_fn(png, ctx, OnWrite, OnFlush);
    png_set_IHDR(png, info, ctx->width, ctx->height, 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < ctx->height; y += group) {
        if (Cancelled(ctx)) {
            ctx->cancelled = true;
            return 0;
        }
        png_write_rows(png, rows + y, ctx->height - y < group ? ctx->height - y : group);
    }
    png_write_end(png, nullptr);
    return 1;
}

std::string DecodeFile(FILE* f, int64_t maxPixels, const HeaderCheck& check, Image& out,
                       const std::atomic<bool>* cancel) {
    png_byte sig[8];
    const size_t got = std::fread(sig, 1, sizeof sig, f);
    if (got < sizeof sig || png_sig_cmp(sig, 0, sizeof sig) != 0) {
        if (got == 0) return "not a PNG file (it is empty)";
        // Compares only the bytes that came: a file holding the first 5 signature bytes is called
        // truncated, not foreign.
        if (got < sizeof sig && png_sig_cmp(sig, 0, got) == 0) return "truncated: the file ends early";
        return "not a PNG file";
    }
    PngContext ctx{};
    ctx.file = f;
    ctx.maxPixels = maxPixels;
    ctx.image = &out;
    ctx.cancel = cancel;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both creations failing; the destroy call accepts a null png.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return "out of memory";
    }
    std::vector<png_bytep> rows;
    int ok = DecodeHeader(png, info, &ctx);
    std::string refusal;
    if (ok && check) {
        // The check runs outside any setjmp function, so it may use C++ objects freely. Running
        // out of memory is caught so that the libpng structures are still freed below.
        try {
            refusal = check(static_cast<int32_t>(ctx.width), static_cast<int32_t>(ctx.height));
        } catch (const std::bad_alloc&) {
            refusal = "out of memory";
        }
        if (!refusal.empty()) {
            ctx.refused = true;
            ok = 0;
        }
    }
    if (ok && !AllocateRows(&ctx, rows)) {
        ctx.noMemory = true;
        ok = 0;
    }
    if (ok) ok = DecodeRows(png, info, &ctx, ctx.passes);
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok) return {};
    // clear alone would keep the capacity, so the shrink asks for a failed image's memory back.
    out.rgba.clear();
    out.rgba.shrink_to_fit();
    if (ctx.refused) return refusal;
    if (ctx.cancelled) return "cancelled";
    if (ctx.tooLarge)
        return "the image is " + std::to_string(ctx.width) + " x " + std::to_string(ctx.height) +
               " pixels, more than the limit of " + std::to_string(maxPixels) + " (--max-pixels)";
    if (ctx.noMemory)
        return "out of memory for " + std::to_string(ctx.width) + " x " + std::to_string(ctx.height) +
               " pixels";
    // Must come before the corrupt case, since a short read also leaves a message.
    if (ctx.truncated) return "truncated: the file ends early";
    return std::string("corrupt PNG: ") + ctx.message;
}

}  // namespace

std::string ReadPng(const std::filesystem::path& path, int64_t maxPixels, const HeaderCheck& check,
                    Image& out, const std::atomic<bool>* cancel) {
    // Only the exact name "-" means standard input; "./-" opens a file of that name. The stream is
    // not closed here.
    if (path == "-") {
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return DecodeFile(stdin, maxPixels, check, out, cancel);
    }
    std::error_code ec;
    // On Linux a directory can be opened for reading and fails only at the first read, which would
    // be reported as an empty file.
    if (std::filesystem::is_directory(path, ec)) return "is a directory, not a PNG file";
    FilePtr f(OpenFile(path, false));
    if (!f) return std::string("cannot open: ") + std::strerror(errno);
    return DecodeFile(f.get(), maxPixels, check, out, cancel);
}

std::string WritePng(std::FILE* stream, int32_t width, int32_t height, int channels, const uint8_t* pixels,
                     const std::atomic<bool>* cancel) {
    PngContext ctx{};
    ctx.file = stream;
    ctx.width = static_cast<uint32_t>(width);
    ctx.height = static_cast<uint32_t>(height);
    ctx.cancel = cancel;
    std::string err;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        err = "out of memory";
    } else {
        try {
            // The table lives here and not in Encode, whose frame a libpng jump returns to. The
            // const_cast only suits libpng's parameter type; the pixels are read, not changed.
            std::vector<png_bytep> rows(static_cast<size_t>(height));
            for (int32_t y = 0; y < height; ++y)
                rows[static_cast<size_t>(y)] = const_cast<png_bytep>(pixels) +
                                               static_cast<size_t>(y) * static_cast<size_t>(width) * channels;
            if (!Encode(png, info, &ctx, channels, rows.data()))
                err = ctx.cancelled ? std::string("cancelled") : std::string("cannot write: ") + ctx.message;
        } catch (const std::bad_alloc&) {
            err = "out of memory";
        }
    }
    png_destroy_write_struct(&png, &info);
    return err;
}

}  // namespace kocli
