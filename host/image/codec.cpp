/*
 * Tells image formats apart by content, name or extension and passes each picture to the codec
 * that reads or writes it. Decoding goes by the bytes alone: SniffFormat picks the decoder, a
 * failure drops the pixels, and a success is followed by the ICC check. Encoding goes by the
 * Format the caller chose: EncodeImage notes a lost background colour and brings the EXIF size up
 * to date, then EncodeWith picks the encoder. The KOSHADOW_WITH_ switches settle at build time
 * which optional codecs are called, so CanWrite, the format lists and the switches over Format
 * have to agree on them.
 */
#include "image/codec.h"

#include "image/exif.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ko::host {

bool MemorySink::Write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return true;
}

// Each test checks n before it touches d, so a short or empty input falls through to kUnknown
// instead of being read past its end.
Format SniffFormat(const uint8_t* d, size_t n) {
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::kPng;
    if (n >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff) return Format::kJpeg;
    if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) return Format::kWebp;
    if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) return Format::kTiff;
    if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return Format::kGif;
    // An ISO media file: its brands tell AVIF from HEIF.
    if (n >= 12 && std::memcmp(d + 4, "ftyp", 4) == 0) {
        // The first box opens with its size, high byte first: 00 00 00 1c is 28, so brands are
        // read up to byte 28. A size below 16 counts as 16, which still lets the major brand at
        // byte 8 be read, and n caps it for a file cut short.
        const uint32_t box = uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3];
        const size_t end = std::min<size_t>(n, box >= 16 ? box : 16);
        bool avif = false, heif = false;
        // Bytes 12 to 15 hold the minor version, not a brand, so the step after the major brand is
        // 8: at runs 8, 16, 20, 24.
        for (size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {  // major brand, then the compatible ones
            const char* b = reinterpret_cast<const char*>(d + at);
            avif = avif || std::memcmp(b, "avif", 4) == 0 || std::memcmp(b, "avis", 4) == 0;
            for (const char* h : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
                heif = heif || std::memcmp(b, h, 4) == 0;
            // mif1 and msf1 are general brands that AVIF files may carry too, so they do not end
            // the search. With major brand mif1 and avif among the compatible ones both flags are
            // set, and the AVIF test below has to come first to win.
            if (at == 8 &&
                (avif || (heif && std::memcmp(b, "mif1", 4) != 0 && std::memcmp(b, "msf1", 4) != 0)))
                break;  // the major brand says it
        }
        if (avif) return Format::kAvif;
        if (heif) return Format::kHeif;
    }
    return Format::kUnknown;
}

std::vector<uint8_t> TiffExif(const uint8_t* d, size_t n) {
    auto tiff = [&](size_t at) {
        return at + 4 <= n && (std::memcmp(d + at, "II*\0", 4) == 0 || std::memcmp(d + at, "MM\0*", 4) == 0);
    };
    // n stands for "no header found": the check in tiff() fails there, so the result is empty.
    size_t at = n;
    if (tiff(0)) {
        at = 0;
    } else if (n >= 6 && std::memcmp(d, "Exif\0\0", 6) == 0) {
        at = 6;
    } else if (n >= 4) {
        const uint64_t offset = uint64_t{d[0]} << 24 | uint64_t{d[1]} << 16 | uint64_t{d[2]} << 8 | d[3];
        // The offset counts from the end of its own 4 bytes. Offset 6 gives at = 10, just past an
        // "Exif\0\0" that starts at 4; offset 0 gives at = 4, and the next line steps over the
        // same prefix to 10. An offset of n or more leaves at as it was.
        if (offset < n) at = 4 + static_cast<size_t>(offset);
        if (at + 6 <= n && std::memcmp(d + at, "Exif\0\0", 6) == 0) at += 6;
    }
    if (!tiff(at)) return {};
    return std::vector<uint8_t>(d + at, d + n);
}

namespace {
std::string Lower(std::string s) {
    // tolower takes only unsigned char values or EOF, so a negative char has to be converted by
    // the lambda's parameter first.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
}  // namespace

Format FormatOfName(const std::string& name) {
    const std::string n = Lower(name);
    if (n == "png") return Format::kPng;
    if (n == "jpeg" || n == "jpg") return Format::kJpeg;
    if (n == "webp") return Format::kWebp;
    if (n == "tiff" || n == "tif") return Format::kTiff;
    if (n == "gif") return Format::kGif;
    if (n == "heic" || n == "heif") return Format::kHeif;
    if (n == "avif") return Format::kAvif;
    return Format::kUnknown;
}

bool CanWrite(Format f) {
    switch (f) {
        case Format::kPng:
        case Format::kJpeg:
        case Format::kWebp:
        case Format::kTiff:
            return true;
        case Format::kAvif:
#if KOSHADOW_WITH_AVIF
            return true;
#else
            return false;
#endif
        default:
            return false;
    }
}

int WrittenDepth(Format f, int depth) {
    // Depths of 8 or less pass through for any format; the switch settles only what becomes of
    // deeper pictures.
    if (depth <= 8) return depth;
    switch (f) {
        case Format::kPng:
        case Format::kTiff:
            return depth;
        case Format::kAvif:
            return 12;
        default:
            return 8;
    }
}

std::string WritableFormats() {
    return CanWrite(Format::kAvif) ? "png, jpeg, webp, tiff or avif" : "png, jpeg, webp or tiff";
}

std::string ReadableFormats() {
    std::string list = "PNG, JPEG, WebP, TIFF";
    const char* more[3] = {};
    int n = 0;
#if KOSHADOW_WITH_GIF
    more[n++] = "GIF";
#endif
#if KOSHADOW_WITH_HEIF
    more[n++] = "HEIF";
#endif
#if KOSHADOW_WITH_AVIF
    more[n++] = "AVIF";
#endif
    // The last name is joined with "or", the others with a comma: GIF and AVIF give "PNG, JPEG,
    // WebP, TIFF, GIF or AVIF". With no optional reader the loop adds nothing, and the line below
    // puts the "or" before TIFF.
    for (int i = 0; i < n; ++i) list += std::string(i + 1 == n ? " or " : ", ") + more[i];
    if (n == 0) list = "PNG, JPEG, WebP or TIFF";
    return list;
}

Format FormatOfExtension(const std::string& extension) {
    // The dot must be there with at least one character after it; ".JPG" goes on as "JPG", and
    // FormatOfName ignores case.
    if (extension.size() < 2 || extension[0] != '.') return Format::kUnknown;
    return FormatOfName(extension.substr(1));
}

const char* ExtensionOf(Format f) {
    switch (f) {
        case Format::kJpeg:
            return ".jpg";
        case Format::kWebp:
            return ".webp";
        case Format::kTiff:
            return ".tif";
        case Format::kAvif:
            return ".avif";
        // kPng lands here, and so do the formats that have no case of their own, kGif, kHeif and
        // kUnknown.
        default:
            return ".png";
    }
}

std::string TooManyPixels(int64_t width, int64_t height, int64_t maxPixels) {
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than the limit of " + std::to_string(maxPixels) + " (--max-pixels)";
}

std::string NoMemoryFor(int64_t width, int64_t height) {
    return "out of memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

void NarrowRow(const uint16_t* in, size_t samples, uint8_t* out) {
    // Adding half the divisor rounds to nearest: 128 gives 0, 129 gives 1 and 65535 gives 255. The
    // largest sum, 65535 * 255 + 32767, fits in 32 bits.
    for (size_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>((in[i] * 255u + 32767u) / 65535u);
}

std::string DecodeImage(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx) {
    if (size == 0) return "not an image file (it is empty)";
    std::string err;
    switch (SniffFormat(data, size)) {
        case Format::kPng:
            err = DecodePng(data, size, maxPixels, out, ctx);
            out.format = Format::kPng;
            break;
        case Format::kJpeg:
            err = DecodeJpeg(data, size, maxPixels, out, ctx);
            out.format = Format::kJpeg;
            break;
        case Format::kWebp:
            err = DecodeWebp(data, size, maxPixels, out, ctx);
            out.format = Format::kWebp;
            break;
        case Format::kTiff:
            err = DecodeTiff(data, size, maxPixels, out, ctx);
            out.format = Format::kTiff;
            break;
        case Format::kGif:
#if KOSHADOW_WITH_GIF
            err = DecodeGif(data, size, maxPixels, out, ctx);
#else
            err = "GIF was left out of this build of koshadow";
#endif
            out.format = Format::kGif;
            break;
        case Format::kHeif:
#if KOSHADOW_WITH_HEIF
            err = DecodeHeif(data, size, maxPixels, out, ctx);
#else
            err = "HEIF was left out of this build of koshadow";
#endif
            out.format = Format::kHeif;
            break;
        case Format::kAvif:
#if KOSHADOW_WITH_AVIF
            err = DecodeAvif(data, size, maxPixels, out, ctx);
#else
            err = "AVIF was left out of this build of koshadow";
#endif
            out.format = Format::kAvif;
            break;
        case Format::kUnknown:
            // Fewer than 8 bytes cannot match the whole PNG signature in SniffFormat; if they are
            // its beginning, the file is reported as cut short rather than as no image. Size 0
            // would match here too, but was answered at the top.
            if (size < 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", size) == 0)
                return "truncated: the file ends early";
            return "not an image file (" + ReadableFormats() + ")";
    }
    // A decoder can fail after it has allocated and partly filled the pixels, so they are let go
    // here for all formats. out.format stays set even then.
    if (!err.empty()) out.pixels.reset();
    if (err.empty()) CheckIccProfile(out, ctx);
    return err;
}

std::string DecodeImage(const uint8_t* data, size_t size, int64_t maxPixels, Image& out) {
    CodecContext ctx;
    return DecodeImage(data, size, maxPixels, out, ctx);
}

// The codec of format f.
static std::string EncodeWith(Format f, const RowSource& rows, const EncodeOptions& options, ByteSink& sink,
                              CodecContext& ctx) {
    switch (f) {
        case Format::kJpeg:
            return EncodeJpeg(rows, options, sink, ctx);
        case Format::kWebp:
            return EncodeWebp(rows, options, sink, ctx);
        case Format::kTiff:
            return EncodeTiff(rows, options, sink, ctx);
        case Format::kAvif:
#if KOSHADOW_WITH_AVIF
            return EncodeAvif(rows, options, sink, ctx);
#else
            return "AVIF was left out of this build of koshadow";
#endif
        // kPng comes here, and so does any format without a case above; CanWrite is what tells a
        // caller beforehand that those are not written.
        default:
            return EncodePng(rows, options, sink, ctx);
    }
}

std::string EncodeImage(Format f, const RowSource& rows, const EncodeOptions& options, ByteSink& sink,
                        CodecContext& ctx) {
    // The picture is laid on its own canvas: a viewer's background colour
    // for the old one is not carried, in any format.
    if (rows.meta && rows.meta->backgroundColour) ctx.dropped.push_back("bKGD");
    // The EXIF block states the size of the picture written.
    Metadata sized;
    // resized points at sized, so both are declared outside the block and outlive the encoding.
    // The copy is needed because rows.meta is const and the caller's metadata must stay as it is;
    // without EXIF nothing is copied.
    RowSource resized;
    if (rows.meta && !rows.meta->exif.empty()) {
        sized = *rows.meta;
        SetExifDimensions(sized.exif, static_cast<uint32_t>(rows.width), static_cast<uint32_t>(rows.height));
        resized = rows;
        resized.meta = &sized;
        return EncodeWith(f, resized, options, sink, ctx);
    }
    return EncodeWith(f, rows, options, sink, ctx);
}

}  // namespace ko::host
