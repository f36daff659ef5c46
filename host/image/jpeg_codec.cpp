// JPEG through libjpeg-turbo. The EXIF orientation is applied on reading;
// the ICC profile, resolution, EXIF, XMP and a comment travel both ways.
// Writing compresses strips of rows on several threads into one stream.
#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "image/cmyk.h"
#include "image/codec.h"
#include "image/exif.h"
#include "image/row_reader.h"
#include "koshadow_threads.h"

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

// A progressive file may hold any number of scans, each a pass over the
// whole picture: more than this is refused, as damage.
constexpr int kMaxScans = 1000;

struct ReadState {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    int64_t maxPixels;
    bool tooLarge, noMemory, cancelled, cmyk, damaged, tooManyScans;
    int warnings;
    char warning[JMSG_LENGTH_MAX];  // the first
    Image* image;
    CodecContext* codec;
    JSAMPROW rows[1];
};

ReadState* StateOf(j_common_ptr cinfo) {
    return static_cast<ReadState*>(cinfo->client_data);
}

// libjpeg's warnings (level -1) are damage: a truncated file, corrupt
// data, a bad Huffman code. The first fails the file at once unless
// damage is accepted; its trace messages (levels 0 and up) are dropped.
void OnReadMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    ReadState* s = StateOf(cinfo);
    if (s->warnings++ == 0) (*cinfo->err->format_message)(cinfo, s->warning);
    if (!s->codec->acceptDamaged) {
        s->damaged = true;
        longjmp(s->err.jump, 1);
    }
}

// Called between scans and rows, also while a progressive file's scans are
// gathered before the first row comes out.
void OnReadProgress(j_common_ptr cinfo) {
    ReadState* s = StateOf(cinfo);
    if (s->codec->Cancelled()) {
        s->cancelled = true;
        longjmp(s->err.jump, 1);
    }
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        s->tooManyScans = true;
        longjmp(s->err.jump, 1);
    }
}

int ReadHeader(ReadState* s, const uint8_t* data, size_t size) {
    if (setjmp(s->err.jump)) return 0;
    jpeg_create_decompress(&s->cinfo);  // keeps err and client_data, clears the rest
    s->cinfo.progress = &s->progress;
    jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&s->cinfo, JPEG_APP0 + 2, 0xffff);
    jpeg_save_markers(&s->cinfo, JPEG_COM, 0xffff);
    jpeg_read_header(&s->cinfo, TRUE);
    // CMYK and YCCK come out as CMYK, made RGB once read.
    s->cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
    s->cinfo.out_color_space = s->cmyk ? JCS_CMYK : s->cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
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

// What went wrong, from what the callbacks saw.
std::string FaultOf(const ReadState& s) {
    if (s.cancelled) return "cancelled";
    if (s.damaged)
        return std::string("damaged JPEG: ") + s.warning + " (--accept-damaged reads it as far as it goes)";
    if (s.tooManyScans) return "damaged JPEG: more than " + std::to_string(kMaxScans) + " scans";
    if (s.tooLarge) return TooManyPixels(s.cinfo.image_width, s.cinfo.image_height, s.maxPixels);
    if (s.noMemory) return NoMemoryFor(s.cinfo.image_width, s.cinfo.image_height);
    return std::string("corrupt JPEG: ") + s.err.message;
}

int StartRows(ReadState* s) {
    if (setjmp(s->err.jump)) return 0;
    jpeg_start_decompress(&s->cinfo);
    return 1;
}

int ReadSomeRows(ReadState* s, uint8_t* out, size_t rowBytes, int32_t count) {
    if (setjmp(s->err.jump)) return 0;
    for (int32_t i = 0; i < count; ++i) {
        s->rows[0] = out + static_cast<size_t>(i) * rowBytes;
        jpeg_read_scanlines(&s->cinfo, s->rows, 1);
        if ((s->cinfo.output_scanline & 63) == 0) {
            if (s->codec->Cancelled()) {
                s->cancelled = true;
                return 0;
            }
            s->codec->Progress(static_cast<double>(s->cinfo.output_scanline) / s->cinfo.output_height);
        }
    }
    return 1;
}

// Rows decoded only as far as their checks: libjpeg still reads every
// code, so damage is found as when reading, but makes no pixels of them.
int SkipSomeRows(ReadState* s, int32_t count) {
    if (setjmp(s->err.jump)) return 0;
    for (int32_t left = count; left > 0;) {
        const JDIMENSION n =
            jpeg_skip_scanlines(&s->cinfo, static_cast<JDIMENSION>(std::min<int32_t>(left, 64)));
        if (n == 0) break;
        left -= static_cast<int32_t>(n);
        if (s->codec->Cancelled()) {
            s->cancelled = true;
            return 0;
        }
        s->codec->Progress(static_cast<double>(s->cinfo.output_scanline) / s->cinfo.output_height);
    }
    return 1;
}

int FinishRows(ReadState* s) {
    if (setjmp(s->err.jump)) return 0;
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

int StartWrite(WriteState* s, const RowSource& rows, int32_t height, int quality, const Metadata* meta,
               unsigned restartMcus) {
    if (setjmp(s->err.jump)) return 0;
    jpeg_create_compress(&s->cinfo);
    s->cinfo.client_data = s;
    s->dest.init_destination = InitDestination;
    s->dest.empty_output_buffer = EmptyBuffer;
    s->dest.term_destination = TermDestination;
    s->cinfo.dest = &s->dest;
    s->cinfo.image_width = static_cast<JDIMENSION>(rows.width);
    s->cinfo.image_height = static_cast<JDIMENSION>(height);
    s->cinfo.input_components = rows.channels;
    s->cinfo.in_color_space = rows.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, quality, TRUE);
    s->cinfo.restart_interval = restartMcus;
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

// A JPEG in strips of whole MCU rows, each compressed on its own (any
// thread) and joined into one baseline stream: the first strip's markers
// with the whole height and a restart interval of one strip, then each
// strip's entropy-coded data after a restart marker. A restart starts the
// DC prediction afresh, as a stream of its own does, and a strip holds whole
// rows of MCUs, so the blocks and their codes are those of one stream over
// the whole picture; the strips depend on the picture alone, so the bytes
// do not depend on the threads.
struct JpegStrips {
    int32_t rows = 0;   // pixel rows a strip, whole MCU rows
    int32_t count = 0;  // strips
    int32_t mcus = 0;   // MCUs a strip: the restart interval
};

// About this many pixel rows a strip, so that an 8000-pixel-wide picture
// gives strips of a few hundred kilobytes on every thread.
constexpr int32_t kStripPixelRows = 128;

JpegStrips StripsOf(const RowSource& rows) {
    // jpeg_set_defaults samples colour's chroma 2 x 2: MCUs of 16 x 16;
    // grey is one 8 x 8 block an MCU.
    const int32_t mcu = rows.channels == 1 ? 8 : 16;
    const int32_t across = (rows.width + mcu - 1) / mcu;
    const int32_t mcuRows = std::clamp(kStripPixelRows / mcu, 1, std::max(1, 65535 / across));
    JpegStrips s;
    s.rows = mcuRows * mcu;
    s.count = std::max(1, (rows.height + s.rows - 1) / s.rows);
    s.mcus = mcuRows * across;
    return s;
}

// Keeps the bytes of one strip; false when memory runs out.
class StripSink : public ByteSink {
  public:
    bool Write(const void* data, size_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        try {
            bytes.insert(bytes.end(), p, p + size);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    std::string Fault() const override { return "out of memory"; }
    std::vector<uint8_t> bytes;
};

struct StripBytes {
    std::vector<uint8_t> bytes;
    std::string fault;
};

// Rows y0 .. y1 - 1 as one JPEG stream into sink, with a restart marker
// every restartMcus MCUs (none for 0) and the metadata when meta is given.
// The calling thread's progress is told every progressRows rows (never
// for 0).
std::string EncodeStream(const RowSource& rows, int32_t y0, int32_t y1, int quality, const Metadata* meta,
                         const std::vector<JOCTET>* exif, const std::vector<JOCTET>* xmp,
                         unsigned restartMcus, int32_t progressRows, ByteSink& sink,
                         const CodecContext& ctx) {
    std::unique_ptr<WriteState> s(new (std::nothrow) WriteState{});
    if (!s) return "out of memory";
    s->cinfo.err = jpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = OnError;
    s->err.pub.emit_message = OnMessage;
    s->sink = &sink;
    s->exif = exif;
    s->xmp = xmp;
    std::string fault;
    try {
        std::vector<uint8_t> raw(rows.RowBytes()), row(static_cast<size_t>(rows.width) * rows.channels);
        int ok = StartWrite(s.get(), rows, y1 - y0, quality, meta, restartMcus);
        for (int32_t y = y0; ok && y < y1; ++y) {
            if (ctx.Cancelled()) {
                fault = "cancelled";
                break;
            }
            if (progressRows > 0 && (y - y0) % progressRows == 0)
                ctx.Progress(static_cast<double>(y) / rows.height);
            rows.row(y, raw.data());
            const uint8_t* p = raw.data();
            if (rows.depth == 16) {
                NarrowRow(reinterpret_cast<const uint16_t*>(raw.data()), row.size(), row.data());
                p = row.data();
            }
            ok = WriteRow(s.get(), const_cast<JSAMPROW>(p));
        }
        if (ok && fault.empty()) ok = FinishWrite(s.get());
        if (!ok && fault.empty())
            fault = s->sinkFailed ? sink.Fault() : std::string("cannot write JPEG: ") + s->err.message;
    } catch (const std::bad_alloc&) {
        fault = "out of memory";
    }
    jpeg_destroy_compress(&s->cinfo);
    return fault;
}

// Rows y0 .. y1 - 1 as a JPEG stream of their own; the first strip carries
// the metadata.
StripBytes EncodeStrip(const RowSource& rows, int32_t y0, int32_t y1, int quality, const Metadata* meta,
                       const std::vector<JOCTET>* exif, const std::vector<JOCTET>* xmp,
                       const CodecContext& ctx) {
    StripBytes out;
    StripSink sink;
    out.fault = EncodeStream(rows, y0, y1, quality, meta, exif, xmp, 0, 0, sink, ctx);
    if (out.fault.empty()) out.bytes = std::move(sink.bytes);
    return out;
}

// In a stream libjpeg wrote: the offset of the frame header's height, of
// the scan header and of the entropy-coded data after it; false when the
// markers are not laid out so.
bool FindScan(const std::vector<uint8_t>& b, size_t* height, size_t* scan, size_t* data) {
    const size_t n = b.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[n - 2] != 0xFF || b[n - 1] != 0xD9) return false;
    *height = 0;
    for (size_t i = 2; i + 4 <= n;) {
        if (b[i] != 0xFF) return false;
        const uint8_t m = b[i + 1];
        const size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
        if (m == 0xC0) *height = i + 5;
        if (m == 0xDA) {
            *scan = i;
            *data = i + 2 + length;
            return *height != 0 && *data <= n - 2;
        }
        i += 2 + length;
    }
    return false;
}

// Writes strip `index` of the joined stream.
std::string JoinStrip(const std::vector<uint8_t>& b, int32_t index, const JpegStrips& strips, int32_t height,
                      ByteSink& sink) {
    if (strips.count == 1) return sink.Write(b.data(), b.size()) ? std::string() : sink.Fault();
    size_t at = 0, scan = 0, data = 0;
    if (!FindScan(b, &at, &scan, &data)) return "cannot write JPEG: a strip without its scan";
    bool ok = true;
    if (index == 0) {
        std::vector<uint8_t> head(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(scan));
        head[at] = static_cast<uint8_t>(height >> 8);
        head[at + 1] = static_cast<uint8_t>(height);
        const uint8_t dri[6] = {
            0xFF, 0xDD, 0, 4, static_cast<uint8_t>(strips.mcus >> 8), static_cast<uint8_t>(strips.mcus)};
        ok = sink.Write(head.data(), head.size()) && sink.Write(dri, sizeof dri) &&
             sink.Write(b.data() + scan, b.size() - 2 - scan);
    } else {
        const uint8_t rst[2] = {0xFF, static_cast<uint8_t>(0xD0 + ((index - 1) & 7))};
        ok = sink.Write(rst, 2) && sink.Write(b.data() + data, b.size() - 2 - data);
    }
    if (ok && index + 1 == strips.count) {
        const uint8_t eoi[2] = {0xFF, 0xD9};
        ok = sink.Write(eoi, 2);
    }
    return ok ? std::string() : sink.Fault();
}

}  // namespace

std::string DecodeJpeg(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx) {
    std::unique_ptr<ReadState> s(new (std::nothrow) ReadState{});
    if (!s) return "out of memory";
    s->cinfo.err = jpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = OnError;
    s->err.pub.emit_message = OnReadMessage;
    s->cinfo.client_data = s.get();
    s->progress.progress_monitor = OnReadProgress;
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
        const int ch = s->cmyk ? 4 : s->cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
        if (!out.Allocate(static_cast<int32_t>(s->cinfo.image_width),
                          static_cast<int32_t>(s->cinfo.image_height), ch, 8)) {
            s->noMemory = true;
            ok = 0;
        }
    }
    if (ok) ok = ReadPixels(s.get());
    const std::string err = ok ? std::string() : !refusal.empty() ? refusal : FaultOf(*s);
    const bool adobe = s->cinfo.saw_Adobe_marker;
    jpeg_destroy_decompress(&s->cinfo);
    if (!err.empty()) return err;
    if (s->warnings > 0)
        ctx.damage = std::string("damaged JPEG: ") + s->warning +
                     (s->warnings > 1 ? " (and " + std::to_string(s->warnings - 1) + " more)" : "");
    if (s->cmyk)
        if (std::string fault = ConvertCmyk(out, adobe, ctx); !fault.empty()) return fault;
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
    const JpegStrips strips = StripsOf(rows);
    const int threads =
        std::min({strips.count, options.threads > 0 ? options.threads : koGetCoreCount(), koGetCoreCount()});
    // On one thread, libjpeg's own restarts at the strips' bounds give the
    // very bytes of the joined strips, without a stream set up and copied
    // for each strip.
    if (threads <= 1) {
        const unsigned restart = strips.count > 1 ? static_cast<unsigned>(strips.mcus) : 0;
        return EncodeStream(rows, 0, rows.height, options.quality, rows.meta, &exif, &xmp, restart,
                            strips.rows, sink, ctx);
    }
    // Strips a batch at a time on the threads, written in order; progress
    // and the cancel between batches.
    const int32_t batch = std::max(1, 2 * threads);
    std::vector<StripBytes> done(static_cast<size_t>(batch));
    for (int32_t first = 0; first < strips.count; first += batch) {
        if (ctx.Cancelled()) return "cancelled";
        ctx.Progress(static_cast<double>(first) / strips.count);
        const int32_t n = std::min(batch, strips.count - first);
        std::atomic<int32_t> next{0};
        auto work = [&] {
            for (int32_t i; (i = next.fetch_add(1)) < n;) {
                const int32_t strip = first + i;
                const int32_t y0 = strip * strips.rows, y1 = std::min(rows.height, y0 + strips.rows);
                done[size_t(i)] = EncodeStrip(rows, y0, y1, options.quality, strip == 0 ? rows.meta : nullptr,
                                              &exif, &xmp, ctx);
            }
        };
        std::vector<std::thread> pool;
        try {
            for (int t = 1; t < std::min(threads, n); ++t) pool.emplace_back(work);
        } catch (const std::exception&) {
        }
        work();
        for (std::thread& t : pool) t.join();
        for (int32_t i = 0; i < n; ++i) {
            StripBytes& b = done[size_t(i)];
            if (!b.fault.empty()) return b.fault;
            const std::string fault = JoinStrip(b.bytes, first + i, strips, rows.height, sink);
            if (!fault.empty()) return fault;
            b.bytes = std::vector<uint8_t>();
        }
    }
    return {};
}

namespace {

// A JPEG of grey or colour without an EXIF turn, its file held and decoded
// a few rows at a time as the whole-file decoder decodes it.
class JpegRows : public RowReader {
  public:
    ~JpegRows() override {
        if (created_) jpeg_destroy_decompress(&s_->cinfo);
    }

    std::string Open(std::FILE* file, int64_t maxPixels, CodecContext& codec, bool& streamed) {
        streamed = false;
        s_.reset(new (std::nothrow) ReadState{});
        if (!s_) return "out of memory";
        for (uint8_t chunk[1 << 16];;) {
            const size_t got = std::fread(chunk, 1, sizeof chunk, file);
            bytes_.insert(bytes_.end(), chunk, chunk + got);
            if (got < sizeof chunk) break;
        }
        if (std::ferror(file)) return "cannot read";
        ReadState* s = s_.get();
        s->cinfo.err = jpeg_std_error(&s->err.pub);
        s->err.pub.error_exit = OnError;
        s->err.pub.emit_message = OnReadMessage;
        s->cinfo.client_data = s;
        s->progress.progress_monitor = OnReadProgress;
        s->maxPixels = maxPixels;
        s->codec = &codec;
        created_ = true;
        if (!ReadHeader(s, bytes_.data(), bytes_.size())) return FaultOf(*s);
        if (s->cmyk) return {};  // made RGB from the whole picture
        ReadMarkers(s, header_.meta);
        JOCTET* icc = nullptr;
        unsigned int length = 0;
        if (ReadIcc(s, &icc, &length) && icc) {
            header_.meta.icc.assign(icc, icc + length);
            std::free(icc);
        }
        if (ExifOrientation(header_.meta.exif) != 1) return {};  // turned whole
        if (std::string refusal = codec.CheckHeader(s->cinfo.image_width, s->cinfo.image_height);
            !refusal.empty())
            return refusal;
        header_.width = static_cast<int32_t>(s->cinfo.image_width);
        header_.height = static_cast<int32_t>(s->cinfo.image_height);
        header_.channels = s->cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
        header_.depth = 8;
        header_.format = Format::kJpeg;
        if (!StartRows(s)) return FaultOf(*s);
        streamed = true;
        return {};
    }

    std::string Read(uint8_t* out, int32_t count) override {
        if (count < 0 || static_cast<int64_t>(read_) + count > header_.height)
            return "read past the last row";
        if (!ReadSomeRows(s_.get(), out, header_.RowBytes(), count)) return FaultOf(*s_);
        read_ += count;
        return {};
    }

    std::string Skip(int32_t count) override {
        if (count < 0 || static_cast<int64_t>(read_) + count > header_.height)
            return "read past the last row";
        if (!SkipSomeRows(s_.get(), count)) return FaultOf(*s_);
        read_ += count;
        return {};
    }

    std::string Finish() override {
        if (read_ != header_.height) return "the rows were not all read";
        if (!FinishRows(s_.get())) return FaultOf(*s_);
        CheckIccProfile(header_, *s_->codec);
        return {};
    }

  private:
    std::vector<uint8_t> bytes_;
    std::unique_ptr<ReadState> s_;
    bool created_ = false;
    int32_t read_ = 0;
};

}  // namespace

std::unique_ptr<RowReader> OpenJpegRows(std::FILE* file, int64_t maxPixels, CodecContext& ctx,
                                        std::string& fault) {
    auto reader = std::make_unique<JpegRows>();
    bool streamed = false;
    fault = reader->Open(file, maxPixels, ctx, streamed);
    std::fclose(file);
    if (!fault.empty() || !streamed) return nullptr;
    return reader;
}

}  // namespace ko::host
