// JPEG through libjpeg-turbo. The EXIF orientation is applied on reading;
// the ICC profile, resolution, EXIF, XMP and a comment travel both ways.
#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "image/codec.h"
#include "image/exif.h"

namespace ko::host {
namespace {

constexpr JOCTET kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // followed by a zero

// libjpeg reports errors through error_exit, which must not return: it
// jumps back here. The functions that call libjpeg keep no local with a
// destructor, so a jump skips nothing that needs running.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

struct ReadState {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    int64_t maxPixels;
    bool tooLarge, noMemory, cancelled, cmyk;
    Image* image;
    CodecContext* codec;
    JSAMPROW rows[1];
};

int ReadHeader(ReadState* s, const uint8_t* data, size_t size) {
    if (setjmp(s->err.jump)) return 0;
    jpeg_create_decompress(&s->cinfo);
    jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&s->cinfo, JPEG_APP0 + 2, 0xffff);
    jpeg_save_markers(&s->cinfo, JPEG_COM, 0xffff);
    jpeg_read_header(&s->cinfo, TRUE);
    if (s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK) {
        s->cmyk = true;
        return 0;
    }
    s->cinfo.out_color_space = s->cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    if (static_cast<uint64_t>(s->cinfo.image_width) * s->cinfo.image_height >
        static_cast<uint64_t>(s->maxPixels)) {
        s->tooLarge = true;
        return 0;
    }
    return 1;
}

int ReadPixels(ReadState* s) {
    if (setjmp(s->err.jump)) return 0;
    jpeg_start_decompress(&s->cinfo);
    Image& im = *s->image;
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        s->rows[0] = im.Row(static_cast<int32_t>(s->cinfo.output_scanline));
        jpeg_read_scanlines(&s->cinfo, s->rows, 1);
        if ((s->cinfo.output_scanline & 63) == 0) {
            if (s->codec->Cancelled()) {
                s->cancelled = true;
                return 0;
            }
            s->codec->Progress(static_cast<double>(s->cinfo.output_scanline) / s->cinfo.output_height);
        }
    }
    jpeg_finish_decompress(&s->cinfo);
    return 1;
}

int ReadIcc(ReadState* s, JOCTET** icc, unsigned int* length) {
    if (setjmp(s->err.jump)) return 0;
    return jpeg_read_icc_profile(&s->cinfo, icc, length) ? 1 : 0;
}

void ReadMarkers(ReadState* s, Metadata& m) {
    for (jpeg_saved_marker_ptr p = s->cinfo.marker_list; p; p = p->next) {
        const auto* d = reinterpret_cast<const char*>(p->data);
        if (p->marker == JPEG_APP0 + 1 && p->data_length > 6 && std::memcmp(p->data, kExifId, 6) == 0 &&
            m.exif.empty())
            m.exif.assign(p->data + 6, p->data + p->data_length);
        else if (p->marker == JPEG_APP0 + 1 && p->data_length > sizeof kXmpId &&
                 std::memcmp(d, kXmpId, sizeof kXmpId) == 0 && m.xmp.empty())
            m.xmp.assign(d + sizeof kXmpId, p->data_length - sizeof kXmpId);
        else if (p->marker == JPEG_COM)
            m.text.emplace_back("Comment", std::string(d, p->data_length));
    }
    if (s->cinfo.saw_JFIF_marker && s->cinfo.X_density > 0 && s->cinfo.Y_density > 0) {
        const double perInch = s->cinfo.density_unit == 1 ? 1.0 : s->cinfo.density_unit == 2 ? 2.54 : 0.0;
        m.dpiX = s->cinfo.X_density * perInch;
        m.dpiY = s->cinfo.Y_density * perInch;
    }
}

struct WriteState {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    jpeg_destination_mgr dest;
    ByteSink* sink;
    bool sinkFailed;
    const std::vector<JOCTET>* exif;  // APP1 payloads, made beforehand
    const std::vector<JOCTET>* xmp;
    JOCTET buffer[1 << 16];
};

boolean EmptyBuffer(j_compress_ptr cinfo) {
    auto* s = reinterpret_cast<WriteState*>(cinfo->client_data);
    if (!s->sink->Write(s->buffer, sizeof s->buffer)) {
        s->sinkFailed = true;
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    s->dest.next_output_byte = s->buffer;
    s->dest.free_in_buffer = sizeof s->buffer;
    return TRUE;
}

void InitDestination(j_compress_ptr cinfo) {
    auto* s = reinterpret_cast<WriteState*>(cinfo->client_data);
    s->dest.next_output_byte = s->buffer;
    s->dest.free_in_buffer = sizeof s->buffer;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* s = reinterpret_cast<WriteState*>(cinfo->client_data);
    const size_t n = sizeof s->buffer - s->dest.free_in_buffer;
    if (n > 0 && !s->sink->Write(s->buffer, n)) {
        s->sinkFailed = true;
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

int StartWrite(WriteState* s, const RowSource& rows, int quality, const Metadata* meta) {
    if (setjmp(s->err.jump)) return 0;
    jpeg_create_compress(&s->cinfo);
    s->cinfo.client_data = s;
    s->dest.init_destination = InitDestination;
    s->dest.empty_output_buffer = EmptyBuffer;
    s->dest.term_destination = TermDestination;
    s->cinfo.dest = &s->dest;
    s->cinfo.image_width = static_cast<JDIMENSION>(rows.width);
    s->cinfo.image_height = static_cast<JDIMENSION>(rows.height);
    s->cinfo.input_components = rows.channels;
    s->cinfo.in_color_space = rows.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, quality, TRUE);
    if (meta && meta->dpiX > 0 && meta->dpiY > 0 && meta->dpiX < 65536 && meta->dpiY < 65536) {
        s->cinfo.density_unit = 1;
        s->cinfo.X_density = static_cast<UINT16>(meta->dpiX + 0.5);
        s->cinfo.Y_density = static_cast<UINT16>(meta->dpiY + 0.5);
    }
    jpeg_start_compress(&s->cinfo, TRUE);
    if (!meta) return 1;
    for (const std::vector<JOCTET>* app1 : {s->exif, s->xmp})
        if (app1 && !app1->empty() && app1->size() < 65534)
            jpeg_write_marker(&s->cinfo, JPEG_APP0 + 1, app1->data(), static_cast<unsigned>(app1->size()));
    if (!meta->icc.empty())
        jpeg_write_icc_profile(&s->cinfo, meta->icc.data(), static_cast<unsigned>(meta->icc.size()));
    for (const auto& [key, value] : meta->text)
        if (key == "Comment" && value.size() < 65533)
            jpeg_write_marker(&s->cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(value.data()),
                              static_cast<unsigned>(value.size()));
    return 1;
}

int WriteRow(WriteState* s, JSAMPROW row) {
    if (setjmp(s->err.jump)) return 0;
    jpeg_write_scanlines(&s->cinfo, &row, 1);
    return 1;
}

int FinishWrite(WriteState* s) {
    if (setjmp(s->err.jump)) return 0;
    jpeg_finish_compress(&s->cinfo);
    return 1;
}

}  // namespace

std::string DecodeJpeg(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx) {
    std::unique_ptr<ReadState> s(new (std::nothrow) ReadState{});
    if (!s) return "out of memory";
    s->cinfo.err = jpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = OnError;
    s->err.pub.emit_message = OnMessage;
    s->maxPixels = maxPixels;
    s->image = &out;
    s->codec = &ctx;
    int ok = ReadHeader(s.get(), data, size);
    std::string refusal;
    if (ok) refusal = ctx.CheckHeader(s->cinfo.image_width, s->cinfo.image_height);
    if (!refusal.empty()) ok = 0;
    // The saved markers live until the decompression ends: take them now.
    if (ok) {
        try {
            ReadMarkers(s.get(), out.meta);
            JOCTET* icc = nullptr;
            unsigned int length = 0;
            if (ReadIcc(s.get(), &icc, &length) && icc) {
                out.meta.icc.assign(icc, icc + length);
                std::free(icc);
            }
        } catch (const std::bad_alloc&) {
            s->noMemory = true;
            ok = 0;
        }
    }
    if (ok) {
        const int ch = s->cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
        if (!out.Allocate(static_cast<int32_t>(s->cinfo.image_width),
                          static_cast<int32_t>(s->cinfo.image_height), ch, 8)) {
            s->noMemory = true;
            ok = 0;
        }
    }
    if (ok) ok = ReadPixels(s.get());
    std::string err;
    if (ok)
        err.clear();
    else if (!refusal.empty())
        err = refusal;
    else if (s->cmyk)
        err = "CMYK JPEG files are not supported";
    else if (s->cancelled)
        err = "cancelled";
    else if (s->tooLarge)
        err = TooManyPixels(s->cinfo.image_width, s->cinfo.image_height, maxPixels);
    else if (s->noMemory)
        err = NoMemoryFor(s->cinfo.image_width, s->cinfo.image_height);
    else
        err = std::string("corrupt JPEG: ") + s->err.message;
    jpeg_destroy_decompress(&s->cinfo);
    if (!err.empty()) return err;
    const int orientation = ExifOrientation(out.meta.exif);
    if (orientation != 1) {
        if (!ApplyOrientation(out, orientation)) return NoMemoryFor(out.width, out.height);
        ClearExifOrientation(out.meta.exif);
    }
    return {};
}

std::string EncodeJpeg(const RowSource& rows, const EncodeOptions& options, ByteSink& sink,
                       CodecContext& ctx) {
    if (rows.channels != 1 && rows.channels != 3) return "JPEG holds no alpha: give --background COLOR";
    if (rows.width > 65500 || rows.height > 65500) return "JPEG holds at most 65500 x 65500 pixels";
    std::unique_ptr<WriteState> s(new (std::nothrow) WriteState{});
    if (!s) return "out of memory";
    s->cinfo.err = jpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = OnError;
    s->err.pub.emit_message = OnMessage;
    s->sink = &sink;
    if (rows.depth == 16) ctx.dropped.push_back("16-bit depth");
    if (rows.meta) {
        const Metadata& m = *rows.meta;
        if (m.srgbIntent) ctx.dropped.push_back("sRGB");
        if (m.gamma) ctx.dropped.push_back("gAMA");
        if (m.chromaticities) ctx.dropped.push_back("cHRM");
        size_t other = 0;
        for (const auto& t : m.text)
            if (t.first != "Comment") ++other;
        if (other)
            ctx.dropped.push_back("text (" + std::to_string(other) + (other == 1 ? " entry)" : " entries)"));
    }
    std::vector<JOCTET> exif, xmp;
    if (rows.meta && !rows.meta->exif.empty()) {
        exif.resize(sizeof kExifId + rows.meta->exif.size());
        std::memcpy(exif.data(), kExifId, sizeof kExifId);
        std::memcpy(exif.data() + sizeof kExifId, rows.meta->exif.data(), rows.meta->exif.size());
    }
    if (rows.meta && !rows.meta->xmp.empty()) {
        xmp.resize(sizeof kXmpId + rows.meta->xmp.size());
        std::memcpy(xmp.data(), kXmpId, sizeof kXmpId);
        std::memcpy(xmp.data() + sizeof kXmpId, rows.meta->xmp.data(), rows.meta->xmp.size());
    }
    s->exif = &exif;
    s->xmp = &xmp;
    std::string err;
    std::vector<uint8_t> raw(rows.RowBytes()), row(static_cast<size_t>(rows.width) * rows.channels);
    int ok = StartWrite(s.get(), rows, options.quality, rows.meta);
    for (int32_t y = 0; ok && y < rows.height; ++y) {
        if ((y & 63) == 0) {
            if (ctx.Cancelled()) {
                err = "cancelled";
                break;
            }
            ctx.Progress(static_cast<double>(y) / rows.height);
        }
        rows.row(y, raw.data());
        const uint8_t* p = raw.data();
        if (rows.depth == 16) {
            NarrowRow(reinterpret_cast<const uint16_t*>(raw.data()), row.size(), row.data());
            p = row.data();
        }
        ok = WriteRow(s.get(), const_cast<JSAMPROW>(p));
    }
    if (ok && err.empty()) ok = FinishWrite(s.get());
    if (!ok && err.empty())
        err = s->sinkFailed ? sink.Fault() : std::string("cannot write JPEG: ") + s->err.message;
    jpeg_destroy_compress(&s->cinfo);
    return err;
}

}  // namespace ko::host
