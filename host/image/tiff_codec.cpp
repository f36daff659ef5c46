// TIFF through libtiff, read and written in memory. Grey and RGB, 8 and 16
// bits, with or without alpha, keep their samples; other kinds are read as
// 8-bit RGBA. The ICC profile, resolution, XMP and the usual text tags
// travel both ways.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image/codec.h"
#include "image/tiff_exif.h"

namespace ko::host {
namespace {

// The text tags and the PNG keywords they stand for.
struct TextTag {
    ttag_t tag;
    const char* keyword;
};
// Used both ways: DecodeTiff turns tags into keywords, EncodeTiff keywords into tags.
constexpr TextTag kTextTags[] = {
    {TIFFTAG_IMAGEDESCRIPTION, "Description"}, {TIFFTAG_ARTIST, "Author"},
    {TIFFTAG_COPYRIGHT, "Copyright"},          {TIFFTAG_SOFTWARE, "Software"},
    {TIFFTAG_DOCUMENTNAME, "Title"},           {TIFFTAG_DATETIME, "Creation Time"}};

// A file in memory for libtiff's client procedures.
struct MemoryFile {
    // One of in and out is set, depending on the direction; neither buffer is owned here.
    const uint8_t* in = nullptr;          // reading
    std::vector<uint8_t>* out = nullptr;  // writing
    // The end of the data: fixed when reading, the farthest byte written when writing.
    size_t size = 0;
    size_t pos = 0;
};

// Gives what is left when less than n remains: at 90 of 100 bytes, a request for 20 returns 10. At
// or past the end it returns 0.
tmsize_t OnRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (!f->in || f->pos >= f->size) return 0;
    const size_t k = std::min(static_cast<size_t>(n), f->size - f->pos);
    std::memcpy(buf, f->in + f->pos, k);
    f->pos += k;
    return static_cast<tmsize_t>(k);
}

tmsize_t OnWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (!f->out) return 0;
    try {
        const size_t end = f->pos + static_cast<size_t>(n);
        // libtiff goes back to fill in offsets it wrote earlier, so the buffer grows only when a
        // write passes its end. After a seek beyond the end, resize fills the gap with zeros.
        if (f->out->size() < end) f->out->resize(end);
        std::memcpy(f->out->data() + f->pos, buf, static_cast<size_t>(n));
        f->pos = end;
        f->size = std::max(f->size, end);
    } catch (const std::bad_alloc&) {
        // An exception must not travel through libtiff's C code, so lack of memory is reported as
        // a write of nothing.
        return 0;
    }
    return n;
}

toff_t OnSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(f->pos)
                   : whence == SEEK_END ? static_cast<int64_t>(f->size)
                                        : 0;
    // The offset type is unsigned, so a backward move arrives as a huge number; the signed cast
    // restores it, and -20 from position 100 gives 80. A target past the end is accepted.
    const int64_t to = base + static_cast<int64_t>(off);
    if (to < 0) return static_cast<toff_t>(-1);
    f->pos = static_cast<size_t>(to);
    return static_cast<toff_t>(f->pos);
}

// The buffer belongs to the caller and lives on after the handle is closed.
int OnClose(thandle_t) {
    return 0;
}
toff_t OnSize(thandle_t h) {
    return static_cast<MemoryFile*>(h)->size;
}
// Zero says that the file cannot be mapped, which leaves libtiff to read through OnRead.
int OnMap(thandle_t, void**, toff_t*) {
    return 0;
}
void OnUnmap(thandle_t, void*, toff_t) {}

// Closing may still use the MemoryFile, so that must be declared before the TiffPtr and outlive
// it.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

constexpr const char* kAcceptHint = " (--accept-damaged reads it as far as it goes)";

// libtiff's messages for this thread: the last error is kept for the fault,
// in plain storage (a thread_local string would register a destructor with
// an allocation on first use, which glibc cannot fail softly).
thread_local char t_lastError[256];

std::string LastError() {
    return t_lastError;
}

int OnErrorMessage(TIFF*, void*, const char*, const char* fmt, va_list ap) {
    char buf[256];
    // A longer message is cut to 255 characters, and a later one replaces it.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    std::memcpy(t_lastError, buf, sizeof buf);
    // A non-zero return tells libtiff the message is dealt with, so its process-wide handler is
    // not called.
    return 1;
}

int OnWarningMessage(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// The handlers belong to this one handle, so other users of libtiff in the process are not
// affected. The options can be freed once the file is open, but f is kept by address and must stay
// in place until the handle is closed.
TIFF* Open(MemoryFile& f, const char* mode) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnErrorMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarningMessage, nullptr);
    TIFF* t =
        TIFFClientOpenExt("memory", mode, &f, OnRead, OnWrite, OnSeek, OnClose, OnSize, OnMap, OnUnmap, opts);
    TIFFOpenOptionsFree(opts);
    return t;
}

// The file's Exif IFD (a classic TIFF's), with its Make and Model, as an
// EXIF block.
void ReadExif(TIFF* t, const uint8_t* data, size_t size, Metadata& m) {
    uint64_t at = 0;
    // The number 42 follows the byte order mark as 0, 42 or 42, 0, so the sum fits either order;
    // BigTIFF has 43 and is passed over. An offset below 8 would point into the file header.
    if (size < 8 || data[2] + data[3] != 42 || !TIFFGetField(t, TIFFTAG_EXIFIFD, &at) || at < 8 || at >= size)
        return;
    char* make = nullptr;
    char* model = nullptr;
    TIFFGetField(t, TIFFTAG_MAKE, &make);
    TIFFGetField(t, TIFFTAG_MODEL, &model);
    m.exif = ExifBlockFromTiff(data, size, data[0] == 'M', static_cast<size_t>(at), make ? make : "",
                               model ? model : "");
}

void ReadMetadata(TIFF* t, Metadata& m) {
    uint32_t length = 0;
    void* p = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &length, &p) && p && length > 0) {
        // The pointer leads into libtiff's own storage, which goes when the handle is closed, so
        // the bytes are copied.
        const auto* b = static_cast<const uint8_t*>(p);
        m.icc.assign(b, b + length);
    }
    if (TIFFGetField(t, TIFFTAG_XMLPACKET, &length, &p) && p && length > 0)
        m.xmp.assign(static_cast<const char*>(p), length);
    float rx = 0, ry = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Both directions must be present and positive, and the unit must be a real one; otherwise the
    // picture keeps no resolution.
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &rx) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &ry) && rx > 0 &&
        ry > 0 && unit != RESUNIT_NONE) {
        const double f = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        // Rounding to hundredths undoes the loss of the conversion: 118.11 dots per centimetre is
        // 299.9994 per inch and becomes 300.
        m.dpiX = std::round(rx * f * 100.0) / 100.0;
        m.dpiY = std::round(ry * f * 100.0) / 100.0;
    }
    for (const TextTag& tag : kTextTags) {
        char* text = nullptr;
        if (TIFFGetField(t, tag.tag, &text) && text) m.text.emplace_back(tag.keyword, text);
    }
}

}  // namespace

// Size limits and the caller's header check come before the pixels are allocated, so an oversized
// picture costs little. Then the samples are read directly if their layout fits Image, or else
// through libtiff's RGBA conversion. Metadata is filled in first and serves both ways.
std::string DecodeTiff(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx) {
    MemoryFile f;
    f.in = data;
    f.size = size;
    // The message is kept per thread and may be left from an earlier file.
    t_lastError[0] = 0;
    TiffPtr t(Open(f, "rm"));
    if (!t) return "corrupt TIFF: " + (!t_lastError[0] ? std::string("cannot read its header") : LastError());
    uint32_t w = 0, h = 0;
    uint16_t bits = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    // Without the tag, three or more samples are taken for RGB and fewer for grey.
    if (!TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return "corrupt TIFF: no image size";
    // Widened to 64 bits first, as the product of two 32-bit sizes can overflow.
    if (static_cast<uint64_t>(w) * h > static_cast<uint64_t>(maxPixels))
        return TooManyPixels(w, h, maxPixels);
    if (std::string refusal = ctx.CheckHeader(w, h, bits > 8 ? 16 : 8); !refusal.empty()) return refusal;
    try {
        ReadMetadata(t.get(), out.meta);
        ReadExif(t.get(), data, size, out.meta);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }

    const int colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    // One sample beyond the colours is taken as alpha; only the associated kind is divided out
    // below.
    const bool alpha = spp == colours + 1;
    const bool premultiplied = alpha && extraCount > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    // The cases where a decoded scanline already has the layout of an Image row. Palette,
    // white-is-zero, CMYK, floating point, separate planes and tiles are among those that go to
    // the conversion instead.
    const bool direct = (photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_MINISBLACK) &&
                        (bits == 8 || bits == 16) && format == SAMPLEFORMAT_UINT &&
                        planar == PLANARCONFIG_CONTIG && (spp == colours || alpha) && !TIFFIsTiled(t.get());
    if (direct) {
        if (!out.Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), spp, bits))
            return NoMemoryFor(w, h);
        // TIFFReadScanline fills a whole scanline whatever the buffer's size, so a longer one
        // would run over the end of the row.
        if (static_cast<size_t>(TIFFScanlineSize64(t.get())) != out.RowBytes())
            return "corrupt TIFF: unexpected row size";
        for (uint32_t y = 0; y < h; ++y) {
            if ((y & 63) == 0) {
                if (ctx.Cancelled()) return "cancelled";
                ctx.Progress(static_cast<double>(y) / h);
            }
            if (TIFFReadScanline(t.get(), out.Row(static_cast<int32_t>(y)), y, 0) < 0) {
                if (!ctx.acceptDamaged) return "damaged TIFF: " + LastError() + kAcceptHint;
                // Read as far as it goes: the row is left empty.
                std::memset(out.Row(static_cast<int32_t>(y)), 0, out.RowBytes());
                // Keeps the first damage met; the loop goes on, as later rows may still be
                // readable.
                if (ctx.damage.empty()) ctx.damage = "damaged TIFF: " + LastError();
            }
        }
        if (premultiplied) {
            // Stored premultiplied: back to straight colours.
            const uint32_t maxv = bits == 16 ? 65535 : 255;
            for (uint32_t y = 0; y < h; ++y) {
                uint8_t* r8 = out.Row(static_cast<int32_t>(y));
                auto* r16 = reinterpret_cast<uint16_t*>(r8);
                for (uint32_t x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(x) * spp;
                    const uint32_t a = bits == 16 ? r16[i + colours] : r8[i + colours];
                    for (int c = 0; c < colours; ++c) {
                        const uint32_t v = bits == 16 ? r16[i + c] : r8[i + c];
                        // Divides by alpha with rounding: at 8 bits, colour 64 under alpha 128
                        // gives (16320 + 64) / 128 = 128. A colour above its alpha is held at the
                        // maximum, and alpha 0 gives 0. At 16 bits the largest sum is 4294868992,
                        // which still fits 32 bits.
                        const uint32_t s = a == 0 ? 0 : std::min(maxv, (v * maxv + a / 2) / a);
                        if (bits == 16)
                            r16[i + c] = static_cast<uint16_t>(s);
                        else
                            r8[i + c] = static_cast<uint8_t>(s);
                    }
                }
            }
        }
        return {};
    }
    // Any other kind: libtiff's own conversion to 8-bit RGBA.
    if (!out.Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), 4, 8)) return NoMemoryFor(w, h);
    char message[1024] = "";
    // Asks before decoding whether the conversion can handle this kind, which sets an unsupported
    // file apart from a damaged one.
    if (!TIFFRGBAImageOK(t.get(), message)) return std::string("unsupported TIFF: ") + message;
    // libtiff goes on past a damaged strip unless told to stop.
    std::memset(out.pixels.get(), 0, static_cast<size_t>(w) * h * 4);
    // Messages from reading the tags must not count as damage to the pixels, since the text is
    // tested after the read.
    t_lastError[0] = 0;
    // The last argument makes libtiff stop at the first error unless damage is accepted. Rows are
    // asked for from the top down, as Image holds them.
    const int read = TIFFReadRGBAImageOriented(t.get(), w, h, reinterpret_cast<uint32_t*>(out.pixels.get()),
                                               ORIENTATION_TOPLEFT, ctx.acceptDamaged ? 0 : 1);
    // When told to go on, libtiff can report success although a strip failed, so a message left
    // behind counts as damage too.
    if (!read || t_lastError[0]) {
        const std::string fault =
            "damaged TIFF: " + (!t_lastError[0] ? std::string("cannot read its pixels") : LastError());
        if (!ctx.acceptDamaged) return fault + kAcceptHint;
        ctx.damage = fault;
    }
    // The packed words hold R in their lowest byte, so on a little-endian
    // machine the bytes are already R, G, B, A; elsewhere they are turned.
    const uint32_t probe = 0x01020304;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    if (first != 0x04) {
        uint8_t* p = out.pixels.get();
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i, p += 4) {
            std::swap(p[0], p[3]);
            std::swap(p[1], p[2]);
        }
    }
    // The conversion gives premultiplied colours for associated alpha only;
    // straight alpha stays straight, as this image wants.
    return {};
}

// Builds the whole file in memory and gives it to the sink in one write at the end, because
// libtiff goes back to earlier bytes and the EXIF offset is patched last. A fault before that
// leaves the sink without any bytes.
std::string EncodeTiff(const RowSource& rows, const EncodeOptions& options, ByteSink& sink,
                       CodecContext& ctx) {
    std::vector<uint8_t> bytes;
    MemoryFile f;
    f.out = &bytes;
    t_lastError[0] = 0;
    const uint64_t estimate = static_cast<uint64_t>(rows.RowBytes()) * static_cast<uint64_t>(rows.height);
    // Classic TIFF has 32-bit offsets, so above 2 GiB of raw samples BigTIFF is used. 30000 by
    // 30000 pixels of 8-bit RGB are 2.7 billion bytes and go that way. The judgement is made
    // before compression, when the final size is not known.
    const bool big = estimate > (uint64_t{1} << 31);
    // What TIFF holds of the EXIF block: IFD0's camera fields, and its Exif
    // IFD, copied after the file is written in the block's byte order, which
    // the file takes. (Its orientation was applied as the image was read.)
    ExifForTiff exif;
    bool camera = false, withExif = false;
    if (rows.meta && !rows.meta->exif.empty() && !big && ReadExifForTiff(rows.meta->exif, exif)) {
        camera = true;
        std::vector<uint8_t> probe(8);  // (where a file's header would be)
        // A trial copy into a scratch buffer: the directory needs an entry for the Exif IFD before
        // the pixels are written, so whether the copy works must be known now.
        withExif = exif.exifIfd != 0 && AppendIfdCopy(rows.meta->exif.data(), rows.meta->exif.size(),
                                                      exif.bigEndian, exif.exifIfd, probe) != 0;
    }
    TiffPtr t(Open(f, big ? "w8" : exif.bigEndian ? "wb" : "wl"));
    if (!t) return "cannot start the TIFF file";
    const int colours = rows.channels <= 2 ? 1 : 3;
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(rows.width));
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows.height));
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(rows.depth));
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(rows.channels));
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, colours == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // The extra channel is declared as straight alpha, so readers do not take the colours for
    // premultiplied.
    if (rows.channels == colours + 1) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // The compression must be set first, as libtiff knows the predictor and quality fields only
    // once the codec is chosen.
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // Level 0 is raised to 1, and a negative value means 6.
    TIFFSetField(t.get(), TIFFTAG_ZIPQUALITY,
                 options.compression >= 0 ? std::max(1, options.compression) : 6);
    // Strips of about 256 KiB: readers fetch them in few requests.
    const uint64_t stripRows =
        std::clamp<uint64_t>((uint64_t{256} << 10) / std::max<size_t>(rows.RowBytes(), 1), 1,
                             static_cast<uint64_t>(std::max(rows.height, 1)));
    // Rows of 12000 bytes give 262144 / 12000 = 21 to a strip. A row over the aim makes a strip of
    // its own, and a small picture is one strip.
    TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(stripRows));
    // The resolution is a baseline field: the input's, else the usual 72.
    const Metadata* meta = rows.meta;
    // Both values are needed; with one missing, both directions get 72.
    const bool dpi = meta && meta->dpiX > 0 && meta->dpiY > 0;
    TIFFSetField(t.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t.get(), TIFFTAG_XRESOLUTION, static_cast<float>(dpi ? meta->dpiX : 72.0));
    TIFFSetField(t.get(), TIFFTAG_YRESOLUTION, static_cast<float>(dpi ? meta->dpiY : 72.0));
    if (const Metadata* m = rows.meta) {
        if (!m->icc.empty())
            TIFFSetField(t.get(), TIFFTAG_ICCPROFILE, static_cast<uint32_t>(m->icc.size()), m->icc.data());
        if (!m->xmp.empty())
            TIFFSetField(t.get(), TIFFTAG_XMLPACKET, static_cast<uint32_t>(m->xmp.size()), m->xmp.data());
        size_t other = 0;
        for (const auto& [key, value] : m->text) {
            const TextTag* tag = nullptr;
            // A comment shares the description's tag, and when several entries map to one tag, the
            // last one set stays.
            for (const TextTag& tt : kTextTags)
                if (key == tt.keyword || (key == "Comment" && tt.tag == TIFFTAG_IMAGEDESCRIPTION)) tag = &tt;
            if (tag)
                TIFFSetField(t.get(), tag->tag, value.c_str());
            else
                ++other;
        }
        // These are not written as fields of their own, so the caller is told they were left out.
        if (m->srgbIntent) ctx.dropped.push_back("sRGB");
        if (m->gamma) ctx.dropped.push_back("gAMA");
        if (m->chromaticities) ctx.dropped.push_back("cHRM");
        // Reported when no EXIF field could be carried over, which includes every BigTIFF, or when
        // there is an Exif IFD that failed its trial copy.
        if (!m->exif.empty() && (!camera || (exif.exifIfd != 0 && !withExif))) ctx.dropped.push_back("EXIF");
        if (camera) {
            if (!exif.make.empty()) TIFFSetField(t.get(), TIFFTAG_MAKE, exif.make.c_str());
            if (!exif.model.empty()) TIFFSetField(t.get(), TIFFTAG_MODEL, exif.model.c_str());
        }
        // Reserves the directory entry, so that setting the offset later overwrites a value and
        // moves nothing.
        if (withExif) TIFFSetField(t.get(), TIFFTAG_EXIFIFD, uint64_t{0});  // its place, set below
        if (other)
            ctx.dropped.push_back("text (" + std::to_string(other) + (other == 1 ? " entry)" : " entries)"));
    }
    std::vector<uint8_t> row(rows.RowBytes());
    for (int32_t y = 0; y < rows.height; ++y) {
        if ((y & 63) == 0) {
            if (ctx.Cancelled()) return "cancelled";
            ctx.Progress(static_cast<double>(y) / rows.height);
        }
        // libtiff may change the buffer it is given while swapping bytes or taking differences, so
        // nothing may rely on its content after the write.
        rows.row(y, row.data());
        if (TIFFWriteScanline(t.get(), row.data(), static_cast<uint32_t>(y), 0) < 0)
            return "cannot write the TIFF file: " + LastError();
    }
    // Writes out the last strip and the directory. Called here because TIFFClose, which would do
    // the same, returns no result to test.
    if (!TIFFWriteDirectory(t.get())) return "cannot write the TIFF file: " + LastError();
    // Closed before the bytes are touched, so that libtiff can no longer write into the buffer
    // while it is extended.
    t.reset();
    bytes.resize(f.size);
    if (withExif) {
        const std::vector<uint8_t>& e = rows.meta->exif;
        // The trial copy cannot be reused: offsets inside an IFD count from the start of the file,
        // so the copy is made again at its final place and IFD0's reserved entry is pointed at it.
        const uint32_t at = AppendIfdCopy(e.data(), e.size(), exif.bigEndian, exif.exifIfd, bytes);
        if (at == 0 || !PatchIfd0Long(bytes, kExifIfdTag, at)) return "cannot write the TIFF file's EXIF";
    }
    return sink.Write(bytes.data(), bytes.size()) ? std::string() : sink.Fault();
}

}  // namespace ko::host
