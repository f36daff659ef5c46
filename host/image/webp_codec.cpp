// WebP through libwebp: still images, lossy or lossless, with their ICC
// profile, EXIF and XMP chunks.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <new>
#include <vector>

#include "image/codec.h"

namespace ko::host {
namespace {

// Takes the first chunk of that name. A missing chunk leaves out as it was. The bytes are copied,
// since the iterator points into the file's data.
void ReadChunk(WebPDemuxer* demux, const char* fourcc, std::vector<uint8_t>& out) {
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
        out.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct MuxDeleter {
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

// Called by WebPEncode with successive pieces of the file. A failed allocation is caught here
// because an exception must not pass through the C library; returning 0 makes the encoder stop
// with an error instead.
int WriteToVector(const uint8_t* data, size_t size, const WebPPicture* picture) {
    auto* out = static_cast<std::vector<uint8_t>*>(picture->custom_ptr);
    try {
        out->insert(out->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

struct ProgressHook {
    const CodecContext* ctx;
};

// Encoding fills the second half of the progress, after the gathering of rows: 40 percent is
// reported as 0.7. Returning 0 aborts WebPEncode with VP8_ENC_ERROR_USER_ABORT, which EncodeWebp
// reports as "cancelled".
int OnEncodeProgress(int percent, const WebPPicture* picture) {
    const auto* hook = static_cast<const ProgressHook*>(picture->user_data);
    hook->ctx->Progress(0.5 + percent / 200.0);
    return hook->ctx->Cancelled() ? 0 : 1;
}

}  // namespace

// Checks the header and the limits before allocating, decodes straight into out's pixels, then
// collects the metadata from the container. Returns an empty string on success and otherwise the
// message; with ctx.acceptDamaged a damaged file also succeeds, and ctx.damage then says what is
// wrong.
std::string DecodeWebp(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(data, size, &f) != VP8_STATUS_OK) return "corrupt WebP file";
    if (f.has_animation) return "animated WebP files are not supported";
    // Widened before multiplying, so that the product is not formed in int.
    if (static_cast<int64_t>(f.width) * f.height > maxPixels)
        return TooManyPixels(f.width, f.height, maxPixels);
    if (std::string refusal = ctx.CheckHeader(f.width, f.height); !refusal.empty()) return refusal;
    const int ch = f.has_alpha ? 4 : 3;
    if (!out.Allocate(f.width, f.height, ch, 8)) return NoMemoryFor(f.width, f.height);
    const size_t bytes = out.RowBytes() * static_cast<size_t>(f.height);
    // Decoded as it would arrive, a piece at a time, so that a stop is
    // heard between pieces and a damaged file shows how far it went.
    WebPDecBuffer buffer;
    if (!WebPInitDecBuffer(&buffer)) return "out of memory";
    buffer.colorspace = f.has_alpha ? MODE_RGBA : MODE_RGB;
    // The decoder writes into memory that out owns, so there is no buffer of libwebp's to free or
    // copy. out's pixels must stay in place until dec is gone.
    buffer.is_external_memory = 1;
    buffer.u.RGBA.rgba = out.pixels.get();
    buffer.u.RGBA.stride = static_cast<int>(out.RowBytes());
    buffer.u.RGBA.size = bytes;
    struct IDecDeleter {
        void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
    };
    std::unique_ptr<WebPIDecoder, IDecDeleter> dec(WebPINewDecoder(&buffer));
    if (!dec) return "out of memory";
    constexpr size_t kPiece = size_t{64} << 10;
    // SUSPENDED means that the decoder wants more bytes. Starting from it lets the loop run, and
    // finding it after the last piece means that the data ran out.
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (size_t at = 0; at < size && status == VP8_STATUS_SUSPENDED; at += kPiece) {
        if (ctx.Cancelled()) return "cancelled";
        // A file of 150000 bytes goes in as 65536, 65536 and 18928. The pieces need not match any
        // structure in the file, as the decoder keeps what it cannot use yet.
        status = WebPIAppend(dec.get(), data + at, std::min(kPiece, size - at));
        ctx.Progress(static_cast<double>(std::min(size, at + kPiece)) / static_cast<double>(size));
    }
    // A stop asked for during the last piece is heard here, before the status could be taken for
    // damage.
    if (ctx.Cancelled()) return "cancelled";
    if (status != VP8_STATUS_OK) {
        if (status == VP8_STATUS_OUT_OF_MEMORY) return NoMemoryFor(f.width, f.height);
        // Stays 0 when the decoder has no output to tell of yet, so the message then says 0 rows.
        int lastY = 0;
        WebPIDecGetRGB(dec.get(), &lastY, nullptr, nullptr, nullptr);
        const char* what = status == VP8_STATUS_SUSPENDED ? "the file ends early" : "corrupt data";
        const std::string fault = std::string("damaged WebP: ") + what + " after " + std::to_string(lastY) +
                                  " of " + std::to_string(f.height) + " rows";
        if (!ctx.acceptDamaged) return fault + " (--accept-damaged reads it as far as it goes)";
        // The clamp keeps the memset below inside the picture: with 40 of 100 rows decoded, it
        // clears the last 60.
        lastY = std::max(0, std::min(lastY, f.height));
        // The rows never decoded are left transparent, or black.
        if (lastY < f.height)
            std::memset(out.Row(lastY), 0, out.RowBytes() * static_cast<size_t>(f.height - lastY));
        ctx.damage = fault;
    }
    WebPData whole{data, size};
    // WebPDemux gives null for a file it cannot parse whole, such as one cut short. The pixels are
    // then returned without metadata, not refused.
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&whole));
    if (demux) {
        try {
            ReadChunk(demux.get(), "ICCP", out.meta.icc);
            ReadChunk(demux.get(), "EXIF", out.meta.exif);
            // Some writers put the JPEG marker's "Exif\0\0" before the block. Without it the data
            // starts at the TIFF header, where the byte order is looked for.
            if (out.meta.exif.size() > 6 && std::memcmp(out.meta.exif.data(), "Exif\0\0", 6) == 0)
                out.meta.exif.erase(out.meta.exif.begin(), out.meta.exif.begin() + 6);
            std::vector<uint8_t> xmp;
            ReadChunk(demux.get(), "XMP ", xmp);
            out.meta.xmp.assign(xmp.begin(), xmp.end());
        } catch (const std::bad_alloc&) {
            return "out of memory";
        }
    }
    return {};
}

// Gathers the rows, encodes them into memory and, when there is metadata, wraps the result in a
// container with its chunks. The sink is written to once at the end, so a cancelled or failed
// encode leaves it untouched.
std::string EncodeWebp(const RowSource& rows, const EncodeOptions& options, ByteSink& sink,
                       CodecContext& ctx) {
    if (rows.width > WEBP_MAX_DIMENSION || rows.height > WEBP_MAX_DIMENSION)
        return "WebP holds at most " + std::to_string(WEBP_MAX_DIMENSION) + " x " +
               std::to_string(WEBP_MAX_DIMENSION) + " pixels";
    // What the output cannot carry is listed in ctx.dropped and does not stop the encode.
    if (rows.depth == 16) ctx.dropped.push_back("16-bit depth");
    if (rows.meta) {
        const Metadata& m = *rows.meta;
        if (m.srgbIntent) ctx.dropped.push_back("sRGB");
        if (m.gamma) ctx.dropped.push_back("gAMA");
        if (m.chromaticities) ctx.dropped.push_back("cHRM");
        if (m.dpiX > 0) ctx.dropped.push_back("DPI");
        if (!m.text.empty())
            ctx.dropped.push_back("text (" + std::to_string(m.text.size()) +
                                  (m.text.size() == 1 ? " entry)" : " entries)"));
    }
    // libwebp takes the whole picture: gather it as 8-bit RGB or RGBA.
    const bool alpha = rows.channels == 2 || rows.channels == 4;
    const int outCh = alpha ? 4 : 3;
    const size_t w = static_cast<size_t>(rows.width);
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow)
                                          uint8_t[w * outCh * static_cast<size_t>(rows.height)]);
    if (!pixels) return NoMemoryFor(rows.width, rows.height);
    // One row as the source gives it, and the same row at one byte a sample; the second is used
    // only at 16 bits.
    std::vector<uint8_t> raw(rows.RowBytes()), narrow(w * rows.channels);
    for (int32_t y = 0; y < rows.height; ++y) {
        // Looks for a stop and reports once in 64 rows; this part takes the progress from 0 to
        // 0.5.
        if ((y & 63) == 0) {
            if (ctx.Cancelled()) return "cancelled";
            ctx.Progress(0.5 * y / rows.height);
        }
        rows.row(y, raw.data());
        const uint8_t* p = raw.data();
        if (rows.depth == 16) {
            NarrowRow(reinterpret_cast<const uint16_t*>(raw.data()), narrow.size(), narrow.data());
            p = narrow.data();
        }
        uint8_t* d = pixels.get() + static_cast<size_t>(y) * w * outCh;
        if (rows.channels >= 3) {
            std::memcpy(d, p, w * outCh);
        } else {
            // One or two channels: the grey value is repeated for red, green and blue. Grey 80
            // with alpha 128 becomes 80, 80, 80, 128.
            for (size_t x = 0; x < w; ++x, d += outCh) {
                d[0] = d[1] = d[2] = p[x * rows.channels];
                if (alpha) d[3] = p[x * 2 + 1];
            }
        }
    }

    WebPConfig config;
    if (!WebPConfigInit(&config)) return "the WebP library does not match its headers";
    config.lossless = options.lossless ? 1 : 0;
    // In lossless mode quality sets the effort spent on size and not the loss, so the user's
    // quality is left out of it.
    config.quality = options.lossless ? 75.0f : static_cast<float>(options.quality);
    // Lets the encoder change the colours under fully transparent pixels, which compresses better;
    // they do not come back as they were.
    if (options.lossless) config.exact = 0;
    config.thread_level = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return "the WebP library does not match its headers";
    picture.width = rows.width;
    picture.height = rows.height;
    // Lossless coding works on ARGB samples. Importing to YUV would already lose colour.
    picture.use_argb = options.lossless ? 1 : 0;
    std::vector<uint8_t> encoded;
    picture.writer = WriteToVector;
    picture.custom_ptr = &encoded;
    ProgressHook hook{&ctx};
    picture.user_data = &hook;
    picture.progress_hook = OnEncodeProgress;
    const int stride = static_cast<int>(w * outCh);
    const int imported = alpha ? WebPPictureImportRGBA(&picture, pixels.get(), stride)
                               : WebPPictureImportRGB(&picture, pixels.get(), stride);
    // The import made the picture's own copy, so the gathered pixels are freed before the encoder
    // needs its memory.
    pixels.reset();
    if (!imported) {
        WebPPictureFree(&picture);
        return "out of memory";
    }
    const int ok = WebPEncode(&config, &picture);
    const WebPEncodingError code = picture.error_code;
    WebPPictureFree(&picture);
    if (!ok)
        return code == VP8_ENC_ERROR_USER_ABORT
                   ? "cancelled"
                   : "the WebP encoder failed (error " + std::to_string(code) + ")";

    const Metadata* m = rows.meta;
    // Without chunks to add, the encoder's output is already a complete file.
    if (!m || (m->icc.empty() && m->exif.empty() && m->xmp.empty()))
        return sink.Write(encoded.data(), encoded.size()) ? std::string() : sink.Fault();
    std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxNew());
    if (!mux) return "out of memory";
    WebPData image{encoded.data(), encoded.size()};
    // The 0 tells the mux not to copy: encoded must stay alive and unchanged until the mux has
    // been assembled and deleted. It is declared earlier, so it is destroyed later.
    bool good = WebPMuxSetImage(mux.get(), &image, 0) == WEBP_MUX_OK;
    // Empty metadata makes no chunk. After a first failure good stays false and the calls that
    // follow do nothing, so one test at the end is enough. These chunks are copied into the mux.
    auto set = [&](const char* fourcc, const void* p, size_t n) {
        if (n == 0 || !good) return;
        WebPData d{static_cast<const uint8_t*>(p), n};
        good = WebPMuxSetChunk(mux.get(), fourcc, &d, 1) == WEBP_MUX_OK;
    };
    set("ICCP", m->icc.data(), m->icc.size());
    set("EXIF", m->exif.data(), m->exif.size());
    set("XMP ", m->xmp.data(), m->xmp.size());
    // Starts empty so that it can be cleared on the failure path even when assembling never ran.
    WebPData assembled{nullptr, 0};
    if (good) good = WebPMuxAssemble(mux.get(), &assembled) == WEBP_MUX_OK;
    if (!good) {
        WebPDataClear(&assembled);
        return "cannot add the metadata to the WebP file";
    }
    const bool written = sink.Write(assembled.bytes, assembled.size);
    WebPDataClear(&assembled);
    return written ? std::string() : sink.Fault();
}

}  // namespace ko::host
