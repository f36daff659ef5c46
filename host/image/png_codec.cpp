// PNG: read through libpng, written here chunk by chunk around the
// parallel compressor.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "image/codec.h"
#include "image/png_deflate.h"
#include "image/row_reader.h"
#include "koshadow_threads.h"

namespace ko::host {
namespace {

// libpng reports errors by longjmp. Everything that lives across the jump
// is kept here, in plain C data, and the functions that call libpng have no
// local with a destructor, so a jump skips nothing that needs running.
struct ReadContext {
    const uint8_t* data;  // the file's first bytes, or all of them
    size_t size;
    std::FILE* file;  // the rest, or nullptr
    // Index into data alone. Once it reaches size, OnRead takes everything further from file.
    size_t pos;
    // These flags are set before control leaves libpng or ReadHeader, so FaultOf can tell an early
    // end, a refusal or a cancellation from real corruption.
    bool truncated;
    bool tooLarge;
    bool noMemory;
    bool cancelled;
    char message[200];
    int64_t maxPixels;
    uint32_t width, height;
    int channels, depth;
    bool palette;
    int passes;
    // Counts row callbacks over all interlace passes, so it can exceed height.
    uint32_t rowsSeen;
    Image* image;
    // Borrowed from the vector in DecodeBytes. PngRows leaves it null because it hands libpng one
    // row at a time.
    png_bytep* rows;
    CodecContext* codec;
    // The chunk headers seen as the bytes go by: libpng takes the length a
    // text chunk claims at its word and allocates it before reading a byte.
    uint64_t streamPos;
    // An offset from the start of the stream, not from the current read. It starts at 8, because
    // the signature also passes through OnRead.
    uint64_t nextHeader;  // where the next chunk's length and type begin
    // Kept between reads because a header can arrive in pieces.
    uint8_t header[8];
    // The colour chunks the file itself holds (libpng reports a gamma and
    // chromaticities for an sRGB chunk or a known sRGB profile too).
    bool sawSrgb, sawGamma, sawChrm, sawBackground;
};

// Chunks other than image data are refused beyond this, the same limit
// libpng is given for the chunks it keeps.
constexpr uint32_t kMaxChunkBytes = 64u << 20;

// libpng requires that this does not return. The text is copied first, cut to fit the buffer, and
// the jump lands in the setjmp armed last, so each helper that reads through libpng arms its own
// before doing anything else.
void OnError(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<ReadContext*>(png_get_error_ptr(png));
    std::snprintf(ctx->message, sizeof ctx->message, "%s", msg);
    png_longjmp(png, 1);
}

// Warnings neither stop the decode nor reach the caller.
void OnWarning(png_structp, png_const_charp) {}

// Follows the chunk layout through the n bytes just read, and refuses a
// chunk whose claimed length is over the limit once its header is complete,
// before libpng acts on it.
void WatchChunks(png_structp png, ReadContext* ctx, const uint8_t* bytes, size_t n) {
    // One read may hold part of a header, several whole small chunks, or nothing but the inside of
    // a large one; in the last case the loop does not run and just the position moves on.
    const uint64_t begin = ctx->streamPos, end = begin + n;
    ctx->streamPos = end;
    while (ctx->nextHeader < end) {
        // Copies the part of the 8-byte header that lies in this read. With a header at 33 and
        // reads covering 33..37 and 37..41, the first fills header[0..3] and the second, with from
        // = 37, fills header[4..7].
        const uint64_t from = std::max(ctx->nextHeader, begin), to = std::min(ctx->nextHeader + 8, end);
        std::memcpy(ctx->header + (from - ctx->nextHeader), bytes + (from - begin), to - from);
        if (to < ctx->nextHeader + 8) return;  // the rest of the header comes with the next read
        const uint32_t length = uint32_t{ctx->header[0]} << 24 | uint32_t{ctx->header[1]} << 16 |
                                uint32_t{ctx->header[2]} << 8 | ctx->header[3];
        // Image data is exempt because libpng inflates it piece by piece instead of holding the
        // whole chunk. A length exactly at the limit still passes.
        if (length > kMaxChunkBytes && std::memcmp(ctx->header + 4, "IDAT", 4) != 0) {
            std::snprintf(ctx->message, sizeof ctx->message, "a chunk claims %u bytes, more than the %u read",
                          length, kMaxChunkBytes);
            png_longjmp(png, 1);
        }
        const uint8_t* type = ctx->header + 4;
        ctx->sawSrgb = ctx->sawSrgb || std::memcmp(type, "sRGB", 4) == 0;
        ctx->sawGamma = ctx->sawGamma || std::memcmp(type, "gAMA", 4) == 0;
        ctx->sawChrm = ctx->sawChrm || std::memcmp(type, "cHRM", 4) == 0;
        ctx->sawBackground = ctx->sawBackground || std::memcmp(type, "bKGD", 4) == 0;
        // The 12 covers length, type and CRC, 4 bytes each. IHDR at 8 with 13 data bytes puts the
        // next header at 8 + 12 + 13 = 33. The sum is 64-bit, so a huge claimed length cannot wrap
        // it backwards.
        ctx->nextHeader += 12 + uint64_t{length};
    }
}

void OnRead(png_structp png, png_bytep out, size_t n) {
    auto* ctx = static_cast<ReadContext*>(png_get_io_ptr(png));
    size_t got = 0;
    if (ctx->pos < ctx->size) {  // the bytes in memory first, then the file's
        got = ctx->size - ctx->pos < n ? ctx->size - ctx->pos : n;
        std::memcpy(out, ctx->data + ctx->pos, got);
        ctx->pos += got;
    }
    // A short fread counts as an early end whether the cause is the end of the file or a read
    // error.
    if (got < n && ctx->file) got += std::fread(out + got, 1, n - got, ctx->file);
    if (got < n) {
        ctx->truncated = true;
        // Does not return, so WatchChunks below sees complete reads and its position stays in step
        // with libpng's.
        png_error(png, "the file ends early");
    }
    WatchChunks(png, ctx, out, n);
}

void OnRow(png_structp png, png_uint_32, int) {
    auto* ctx = static_cast<ReadContext*>(png_get_error_ptr(png));
    const uint32_t seen = ++ctx->rowsSeen;
    // Cancellation and progress are handled once per 64 callbacks to keep the cost per row low. A
    // decode with fewer than 64 callbacks does neither here.
    if ((seen & 63) != 0) return;
    if (ctx->codec->Cancelled()) {
        ctx->cancelled = true;
        png_error(png, "cancelled");
    }
    // The total is height times passes: at callback 64 of a 100-row image with 7 passes this
    // reports 64 / 700.
    ctx->codec->Progress(static_cast<double>(seen) / (static_cast<double>(ctx->height) * ctx->passes));
}

// Returns 0 on failure, with the reason left in ctx for FaultOf. The order matters: the file's
// properties are read first, then the transformations are requested, and png_read_update_info
// fixes the resulting layout.
int ReadHeader(png_structp png, png_infop info, ReadContext* ctx) {
    if (setjmp(png_jmpbuf(png))) return 0;
    // libpng's own default limits on width and height would refuse some long, thin images, so they
    // are raised to the format's maximum and the pixel count below decides.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(png, 64u << 20);
    png_set_read_fn(png, ctx, OnRead);
    png_set_read_status_fn(png, OnRow);
    png_read_info(png, info);
    ctx->width = png_get_image_width(png, info);
    ctx->height = png_get_image_height(png, info);
    // Multiplied in 64 bits, since two 31-bit sides overflow 32. This comes before anything is
    // allocated for pixels.
    if (static_cast<uint64_t>(ctx->width) * ctx->height > static_cast<uint64_t>(ctx->maxPixels)) {
        ctx->tooLarge = true;
        return 0;
    }
    const int colorType = png_get_color_type(png, info);
    // png_set_expand turns a tRNS chunk into a full alpha channel, so it has to count as one. A
    // palette image with tRNS gives 3 + 1 = 4 channels, a plain grey one gives 1.
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    ctx->palette = colorType == PNG_COLOR_TYPE_PALETTE;
    // The palette colour type has the colour bit set too, so it counts as three channels, which is
    // what it expands to.
    const bool grey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    ctx->channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    ctx->depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
    png_set_expand(png);  // palette to RGB, low-bit grey to 8 bits, transparent colour to alpha
    // PNG stores 16-bit samples high byte first, while the image holds them in the host's order,
    // so a little-endian host needs the swap.
    if (ctx->depth == 16) {
        const uint16_t one = 1;
        uint8_t little;
        std::memcpy(&little, &one, 1);
        if (little) png_set_swap(png);
    }
    // Gives 7 for an interlaced file and 1 otherwise. It must be called before
    // png_read_update_info.
    ctx->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Callers size their row buffers from channels and depth as worked out above. If libpng would
    // produce rows of another size it could write past them, so a mismatch is refused here.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(ctx->width) * ctx->channels * (ctx->depth / 8)) {
        std::snprintf(ctx->message, sizeof ctx->message, "unsupported pixel layout");
        return 0;
    }
    return 1;
}

// Arms setjmp again because the frame that ReadHeader armed is gone. png_read_image runs all
// interlace passes, and png_read_end then takes in the chunks after the pixels, which may hold
// text that ReadMetadata wants.
int ReadRows(png_structp png, png_infop info, ReadContext* ctx) {
    if (setjmp(png_jmpbuf(png))) return 0;
    png_read_image(png, ctx->rows);
    png_read_end(png, info);
    return 1;
}

// Dots per inch from dots per metre: whole numbers where the metric value
// was rounded from one (5669 per metre is 144 per inch).
double DotsPerInch(png_uint_32 perMetre) {
    // An inch is 0.0254 metres. 5669 gives 143.9926, within 0.02 of 144, so 144 is returned; 3000
    // gives 76.2, which is not near a whole number and keeps two decimals.
    const double dpi = perMetre * 0.0254;
    const double whole = std::round(dpi);
    return std::abs(dpi - whole) < 0.02 ? whole : std::round(dpi * 100.0) / 100.0;
}

// Copies what the file said about colour, size and text.
void ReadMetadata(png_structp png, png_infop info, const ReadContext& ctx, Metadata& m) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The profile, like the other pointers fetched here, belongs to libpng and goes away with its
    // structs, so the bytes are copied.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length > 0) {
        m.icc.assign(profile, profile + length);
        if (name && *name) m.iccName = name;
    }
    int intent = 0;
    // Without the flag, a value libpng merely inferred would be stored, and the encoder would then
    // write a chunk the source did not have.
    if (ctx.sawSrgb && png_get_sRGB(png, info, &intent)) m.srgbIntent = intent;
    png_fixed_point gamma = 0;
    // Kept in PNG's fixed-point form, the value times 100000, so WriteMetadata can put back the
    // same integer without rounding.
    if (ctx.sawGamma && png_get_gAMA_fixed(png, info, &gamma)) m.gamma = static_cast<uint32_t>(gamma);
    m.backgroundColour = ctx.sawBackground;
    png_fixed_point c[8];
    if (ctx.sawChrm &&
        png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
        std::vector<uint32_t> v(8);
        for (int i = 0; i < 8; ++i) v[static_cast<size_t>(i)] = static_cast<uint32_t>(c[i]);
        m.chromaticities = v;
    }
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    // With an unknown unit the two numbers give just the pixel's aspect ratio, so the resolution
    // is left unset.
    if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER) {
        m.dpiX = DotsPerInch(rx);
        m.dpiY = DotsPerInch(ry);
    }
#ifdef PNG_eXIf_SUPPORTED
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(png, info, &exifLength, &exif) && exif && exifLength > 0)
        m.exif.assign(exif, exif + exifLength);
#endif
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    for (int i = 0; i < count; ++i) {
        const std::string key = text[i].key ? text[i].key : "";
        const std::string value = text[i].text ? text[i].text : "";
        // XMP travels as a text entry under this key but has its own field. If the file holds
        // several, the last one wins.
        if (key == "XML:com.adobe.xmp")
            m.xmp = value;
        else
            m.text.emplace_back(key, value);
    }
}

// What went wrong, from what the callbacks saw.
std::string FaultOf(const ReadContext& ctx) {
    // The order matters: cancellation and an early end also go through png_error and leave a
    // message, so the flags are tested before falling back to calling the file corrupt.
    if (ctx.cancelled) return "cancelled";
    if (ctx.tooLarge) return TooManyPixels(ctx.width, ctx.height, ctx.maxPixels);
    if (ctx.noMemory) return NoMemoryFor(ctx.width, ctx.height);
    if (ctx.truncated) return "truncated: the file ends early";
    return std::string("corrupt PNG: ") + ctx.message;
}

// Holds the objects with destructors, while the setjmp calls sit in the helpers, so a libpng error
// jumps back into a helper's frame and never across this one. Failures after setup clear ok and
// fall through to the single cleanup near the end.
std::string DecodeBytes(const uint8_t* data, size_t size, std::FILE* file, int64_t maxPixels, Image& out,
                        CodecContext& codec) {
    ReadContext ctx{};
    ctx.nextHeader = 8;  // after the signature
    ctx.data = data;
    ctx.size = size;
    ctx.file = file;
    ctx.maxPixels = maxPixels;
    ctx.image = &out;
    ctx.codec = &codec;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return "out of memory";
    }
    std::vector<png_bytep> rows;
    int ok = ReadHeader(png, info, &ctx);
    std::string refusal;
    if (ok) {
        try {
            // Asked before the pixels are allocated, so a refused image costs little. The
            // exception is caught here because letting it out would skip destroying the libpng
            // structs.
            refusal = codec.CheckHeader(ctx.width, ctx.height, ctx.depth);
        } catch (const std::bad_alloc&) {
            refusal = "out of memory";
        }
        if (!refusal.empty()) ok = 0;
    }
    if (ok) {
        try {
            if (!out.Allocate(static_cast<int32_t>(ctx.width), static_cast<int32_t>(ctx.height), ctx.channels,
                              ctx.depth))
                throw std::bad_alloc();
            out.palette = ctx.palette;
            rows.resize(ctx.height);
            // libpng writes straight into the image through these pointers, so its pixel storage
            // must not move until ReadRows is done.
            for (uint32_t y = 0; y < ctx.height; ++y) rows[y] = out.Row(static_cast<int32_t>(y));
            ctx.rows = rows.data();
        } catch (const std::bad_alloc&) {
            ctx.noMemory = true;
            ok = 0;
        }
    }
    if (ok) ok = ReadRows(png, info, &ctx);
    if (ok) {
        try {
            // Must follow ReadRows, which has read the trailing chunks, and precede the destroy
            // call, which frees what the getters point at.
            ReadMetadata(png, info, ctx, out.meta);
        } catch (const std::bad_alloc&) {
            ctx.noMemory = true;
            ok = 0;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok) return {};
    // A refusal sets no flag and no message, so FaultOf would wrongly describe it as corruption.
    if (!refusal.empty()) return refusal;
    return FaultOf(ctx);
}

// Rows are packed one after another, so out needs count * rowBytes bytes. libpng keeps the
// position between calls, which lets successive calls continue down the image.
int ReadSomeRows(png_structp png, uint8_t* out, size_t rowBytes, int32_t count) {
    if (setjmp(png_jmpbuf(png))) return 0;
    for (int32_t i = 0; i < count; ++i) png_read_row(png, out + static_cast<size_t>(i) * rowBytes, nullptr);
    return 1;
}

int ReadEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return 0;
    png_read_end(png, info);
    return 1;
}

// A PNG without interlacing, read a few rows at a time through the same
// transformations as the whole-file decoder.
class PngRows : public RowReader {
  public:
    // The reader owns the file from the moment Open stores it, including when Open fails or finds
    // the image interlaced.
    ~PngRows() override {
        if (png_) png_destroy_read_struct(&png_, &info_, nullptr);
        if (ctx_.file) std::fclose(ctx_.file);
    }

    // An empty result with streamed still false is not a fault: it means the file is interlaced
    // and must be decoded whole. No bytes are held in memory here, so OnRead takes everything from
    // file, signature included.
    std::string Open(std::FILE* file, int64_t maxPixels, CodecContext& codec, bool& streamed) {
        streamed = false;
        ctx_.nextHeader = 8;
        ctx_.file = file;
        ctx_.maxPixels = maxPixels;
        ctx_.codec = &codec;
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx_, OnError, OnWarning);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        if (!info_) return "out of memory";
        if (!ReadHeader(png_, info_, &ctx_)) return FaultOf(ctx_);
        // Interlaced rows are complete only after the last pass, so they cannot be handed out from
        // top to bottom.
        if (ctx_.passes != 1) return {};  // interlaced: read whole
        if (std::string refusal = codec.CheckHeader(ctx_.width, ctx_.height, ctx_.depth); !refusal.empty())
            return refusal;
        header_.width = static_cast<int32_t>(ctx_.width);
        header_.height = static_cast<int32_t>(ctx_.height);
        header_.channels = ctx_.channels;
        header_.depth = ctx_.depth;
        header_.palette = ctx_.palette;
        header_.format = Format::kPng;
        streamed = true;
        return {};
    }

    std::string Read(uint8_t* out, int32_t count) override {
        // Added in 64 bits so that a large count cannot overflow past the check. read_ advances
        // only after a successful read.
        if (count < 0 || static_cast<int64_t>(read_) + count > header_.height)
            return "read past the last row";
        if (!ReadSomeRows(png_, out, header_.RowBytes(), count)) return FaultOf(ctx_);
        read_ += count;
        return {};
    }

    std::string Finish() override {
        // libpng must be through the image data before the end is read, and metadata may follow
        // the pixels, so header_.meta is not filled until this call succeeds.
        if (read_ != header_.height) return "the rows were not all read";
        if (!ReadEnd(png_, info_)) return FaultOf(ctx_);
        try {
            ReadMetadata(png_, info_, ctx_, header_.meta);
        } catch (const std::bad_alloc&) {
            return NoMemoryFor(ctx_.width, ctx_.height);
        }
        CheckIccProfile(header_, *ctx_.codec);
        return {};
    }

  private:
    // libpng keeps a pointer to this member, so the reader must stay at one address; OpenPngRows
    // creates it on the heap.
    ReadContext ctx_{};
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    int32_t read_ = 0;
};

// Chunks written by hand: length, type, data, CRC.
class ChunkWriter {
  public:
    // Call Begin, then Data as often as needed, then End; the Data sizes must add up to the length
    // given to Begin, which is already written by then. The first failed write clears ok_, and
    // later calls then write nothing and return false.
    explicit ChunkWriter(ByteSink& sink) : sink_(sink) {}
    bool Begin(const char* type, size_t length) {
        uint8_t head[8];
        Put32(head, static_cast<uint32_t>(length));
        std::memcpy(head + 4, type, 4);
        // The CRC covers the type and the data but not the length.
        crc_ = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
        return ok_ = ok_ && sink_.Write(head, 8);
    }
    bool Data(const void* p, size_t n) {
        // An empty vector may give a null pointer, for which crc32 returns its starting value and
        // would lose the CRC of the type.
        if (n == 0) return ok_;
        crc_ = crc32(crc_, static_cast<const Bytef*>(p), static_cast<uInt>(n));
        return ok_ = ok_ && sink_.Write(p, n);
    }
    bool End() {
        uint8_t tail[4];
        Put32(tail, static_cast<uint32_t>(crc_));
        return ok_ = ok_ && sink_.Write(tail, 4);
    }
    bool Chunk(const char* type, const std::vector<uint8_t>& data) {
        return Begin(type, data.size()) && Data(data.data(), data.size()) && End();
    }
    // PNG integers are stored high byte first: 0x01020304 becomes 01 02 03 04.
    static void Put32(uint8_t* p, uint32_t v) {
        p[0] = static_cast<uint8_t>(v >> 24);
        p[1] = static_cast<uint8_t>(v >> 16);
        p[2] = static_cast<uint8_t>(v >> 8);
        p[3] = static_cast<uint8_t>(v);
    }
    bool ok() const { return ok_; }

  private:
    ByteSink& sink_;
    uLong crc_ = 0;
    bool ok_ = true;
};

void Append32(std::vector<uint8_t>& v, uint32_t x) {
    uint8_t b[4];
    ChunkWriter::Put32(b, x);
    v.insert(v.end(), b, b + 4);
}

std::vector<uint8_t> Compressed(const uint8_t* data, size_t n) {
    // The worst-case size, so compress2 has room even for data that does not shrink. len then
    // receives the real size and the vector is cut to it.
    uLongf len = compressBound(static_cast<uLong>(n));
    std::vector<uint8_t> out(len);
    if (compress2(out.data(), &len, data, static_cast<uLong>(n), 9) != Z_OK) return {};
    out.resize(len);
    return out;
}

// A PNG keyword: 1..79 Latin-1 characters without leading, trailing or
// double spaces; anything else is cut down to fit.
std::string Keyword(const std::string& key) {
    // Spaces are dropped at the start or after another space, and control characters everywhere: "
    // My  Title " becomes "My Title". A key with nothing left becomes "Comment", because an empty
    // keyword is not allowed.
    std::string k;
    for (unsigned char c : key)
        if (c >= 32 && c != 127 && !(c == ' ' && (k.empty() || k.back() == ' ')))
            k.push_back(static_cast<char>(c));
    while (!k.empty() && k.back() == ' ') k.pop_back();
    if (k.size() > 79) k.resize(79);
    return k.empty() ? std::string("Comment") : k;
}

bool IsAscii(const std::string& s) {
    // Zero is refused as well because a tEXt value may not contain one. An empty string passes.
    for (unsigned char c : s)
        if (c >= 128 || c == 0) return false;
    return true;
}

// Runs between IHDR and the first IDAT, since the colour chunks and pHYs must come before the
// image data. After a failed write the remaining chunks are skipped.
bool WriteMetadata(ChunkWriter& w, const Metadata& m) {
    bool ok = true;
    // PNG advises against having both iCCP and sRGB, so the profile wins and EncodePng reports the
    // intent as dropped.
    if (!m.icc.empty()) {
        std::vector<uint8_t> d;
        const std::string name = Keyword(m.iccName);
        d.insert(d.end(), name.begin(), name.end());
        // The first zero ends the name and the second is the compression method, deflate.
        d.push_back(0);
        d.push_back(0);
        const std::vector<uint8_t> z = Compressed(m.icc.data(), m.icc.size());
        d.insert(d.end(), z.begin(), z.end());
        ok = ok && w.Chunk("iCCP", d);
    } else if (m.srgbIntent) {
        ok = ok && w.Chunk("sRGB", {static_cast<uint8_t>(*m.srgbIntent & 3)});
    }
    if (m.gamma) {
        std::vector<uint8_t> d;
        Append32(d, *m.gamma);
        ok = ok && w.Chunk("gAMA", d);
    }
    if (m.chromaticities && m.chromaticities->size() == 8) {
        std::vector<uint8_t> d;
        for (uint32_t v : *m.chromaticities) Append32(d, v);
        ok = ok && w.Chunk("cHRM", d);
    }
    if (m.dpiX > 0 && m.dpiY > 0) {
        std::vector<uint8_t> d;
        // The inverse of DotsPerInch: 144 / 0.0254 = 5669.29 is written as 5669, which reads back
        // as 144. The 1 appended below sets the unit to metres.
        Append32(d, static_cast<uint32_t>(std::lround(m.dpiX / 0.0254)));
        Append32(d, static_cast<uint32_t>(std::lround(m.dpiY / 0.0254)));
        d.push_back(1);
        ok = ok && w.Chunk("pHYs", d);
    }
    if (!m.exif.empty()) ok = ok && w.Chunk("eXIf", m.exif);
    auto itxt = [&](const std::string& key, const std::string& value) {
        std::vector<uint8_t> d(key.begin(), key.end());
        // In order: the keyword's end, the compression flag, the compression method, and the ends
        // of the empty language and translated keyword.
        d.insert(d.end(), {0, 0, 0, 0, 0});  // no compression, no language, no translated keyword
        d.insert(d.end(), value.begin(), value.end());
        return w.Chunk("iTXt", d);
    };
    if (!m.xmp.empty()) ok = ok && itxt("XML:com.adobe.xmp", m.xmp);
    for (const auto& [key, value] : m.text) {
        const std::string k = Keyword(key);
        // tEXt is defined as Latin-1 and iTXt as UTF-8. Pure ASCII means the same in both, so it
        // takes the simpler chunk.
        if (IsAscii(value)) {
            std::vector<uint8_t> d(k.begin(), k.end());
            d.push_back(0);
            d.insert(d.end(), value.begin(), value.end());
            ok = ok && w.Chunk("tEXt", d);
        } else {
            ok = ok && itxt(k, value);
        }
    }
    return ok;
}

}  // namespace

std::string DecodePng(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx) {
    // The size is tested first because the comparison reads 8 bytes.
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return "not a PNG file";
    return DecodeBytes(data, size, nullptr, maxPixels, out, ctx);
}

std::string DecodePngStream(const uint8_t* head, size_t headSize, std::FILE* rest, int64_t maxPixels,
                            Image& out, CodecContext& ctx) {
    // rest must be positioned just after the bytes in head, since reading runs from one into the
    // other without seeking.
    if (headSize < 8 || png_sig_cmp(head, 0, 8) != 0) return "not a PNG file";
    return DecodeBytes(head, headSize, rest, maxPixels, out, ctx);
}

std::string EncodePng(const RowSource& rows, const EncodeOptions& options, ByteSink& sink,
                      CodecContext& ctx) {
    ChunkWriter w(sink);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!sink.Write(kSignature, 8)) return sink.Fault();
    std::vector<uint8_t> ihdr;
    Append32(ihdr, static_cast<uint32_t>(rows.width));
    Append32(ihdr, static_cast<uint32_t>(rows.height));
    // Indexed by channel count: 1 is grey, 2 grey with alpha, 3 RGB, 4 RGBA. Entry 0 just fills
    // the gap, so channels must be 1 to 4.
    static const uint8_t kColorType[5] = {0, 0, 4, 2, 6};
    ihdr.insert(ihdr.end(), {static_cast<uint8_t>(rows.depth), kColorType[rows.channels], 0, 0, 0});
    if (!w.Chunk("IHDR", ihdr)) return sink.Fault();
    if (rows.meta) {
        if (!WriteMetadata(w, *rows.meta)) return sink.Fault();
        if (!rows.meta->icc.empty() && rows.meta->srgbIntent)
            ctx.dropped.push_back("sRGB (beside the ICC profile)");
    }

    DeflateJob job;
    job.height = rows.height;
    job.rowBytes = rows.RowBytes();
    // The PNG filters compare a byte with the one a whole pixel back: 16-bit RGBA gives 4 * 2 = 8.
    job.bytesPerPixel = static_cast<size_t>(rows.channels) * (rows.depth / 8);
    // Zero is a real choice for level and filter, so a negative value stands for the default. For
    // threads, zero also means the default, the core count.
    job.level = options.compression >= 0 ? options.compression : kDefaultPngLevel;
    job.filter = options.filter >= 0 ? options.filter : kDefaultPngFilter;
    job.threads = options.threads > 0 ? options.threads : static_cast<int>(koGetCoreCount());
    job.cancel = ctx.cancel;
    const bool swap = rows.depth == 16 && [] {
        const uint16_t one = 1;
        uint8_t b;
        std::memcpy(&b, &one, 1);
        return b == 1;
    }();
    // Swaps in the output buffer after the row is fetched, leaving the source's pixels alone. rows
    // is captured by reference and must outlive the job.
    job.row = [&rows, swap](int32_t y, uint8_t* out) {
        rows.row(y, out);
        if (swap) {
            const size_t n = rows.RowBytes();
            for (size_t i = 0; i < n; i += 2) std::swap(out[i], out[i + 1]);
        }
    };
    std::string err = DeflateRows(job, [&](const uint8_t* data, size_t size, int32_t done) {
        // Each block with data becomes its own IDAT chunk; decoders join them into one stream, so
        // block boundaries carry no meaning. A call with size 0 just reports progress.
        if (size > 0 && !(w.Begin("IDAT", size) && w.Data(data, size) && w.End())) return false;
        ctx.Progress(static_cast<double>(done) / rows.height);
        return true;
    });
    // Matched by its exact text, so this must stay in step with what DeflateRows returns. The
    // sink's own account of the failure replaces it.
    if (err == "write failed") return sink.Fault();
    if (!err.empty()) return err;
    if (!(w.Begin("IEND", 0) && w.End())) return sink.Fault();
    return {};
}

std::unique_ptr<RowReader> OpenPngRows(std::FILE* file, int64_t maxPixels, CodecContext& ctx,
                                       std::string& fault) {
    auto reader = std::make_unique<PngRows>();
    bool streamed = false;
    fault = reader->Open(file, maxPixels, ctx, streamed);
    // Returning null destroys the reader and closes the file. An empty fault then tells the caller
    // that the image is interlaced and has to be decoded whole.
    if (!fault.empty() || !streamed) return nullptr;
    return reader;
}

}  // namespace ko::host
