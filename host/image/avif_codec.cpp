// AVIF through libavif: still images read at 8 bits a sample, or 16 for
// deeper ones, turned and mirrored as the file says, with their ICC
// profile, EXIF and XMP; written as 4:4:4 at --quality, 8 bits or 12 for
// 16-bit pictures.
#include <avif/avif.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image/codec.h"
#include "image/exif.h"

namespace ko::host {
namespace {

// These deleters let the unique_ptrs below release libavif's objects on every early return.
struct DecoderFree {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
struct EncoderFree {
    void operator()(avifEncoder* e) const { avifEncoderDestroy(e); }
};
struct ImageFree {
    void operator()(avifImage* i) const { avifImageDestroy(i); }
};

// The detail text is empty when libavif has nothing to add to the result's name; the brackets are
// then left out.
std::string Fault(avifResult r, const avifDiagnostics& diag) {
    std::string why = avifResultToString(r);
    if (diag.error[0]) why += std::string(" (") + diag.error + ")";
    return "corrupt AVIF file: " + why;
}

// The file's turn (irot, counter-clockwise quarter turns) and then its
// mirror (imir), applied as the EXIF orientations that do the same.
bool ApplyTransforms(const avifImage* image, Image& out) {
    if (image->transformFlags & AVIF_TRANSFORM_IROT) {
        // Indexed by quarter turns: 0 is upright (1), 1 is 90 degrees counter-clockwise (8), 2 is
        // a half turn (3) and 3 is 270 degrees (6). The mask keeps the index inside the table.
        static constexpr int kTurn[4] = {1, 8, 3, 6};
        if (!ApplyOrientation(out, kTurn[image->irot.angle & 3])) return false;
    }
    // Mode 0 swaps top and bottom (4), the other swaps left and right (2). This must stay after
    // the turn, as a quarter turn and a mirror give another picture in the reverse order.
    if (image->transformFlags & AVIF_TRANSFORM_IMIR)
        if (!ApplyOrientation(out, image->imir.mode == 0 ? 4 : 2)) return false;
    return true;
}

}  // namespace

// Returns an empty string on success and the reason otherwise. Parsing yields the size and depth,
// the limits are tested on those, and only then are pixels decoded, so a refused picture costs no
// decoding or pixel buffer.
std::string DecodeAvif(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx) {
    std::unique_ptr<avifDecoder, DecoderFree> decoder(avifDecoderCreate());
    if (!decoder) return "out of memory";
    decoder->maxThreads = 1;
    // The test below only has to tell one image from more than one, so a limit of 2 is enough.
    decoder->imageCountLimit = 2;
    // Files other readers take, missing a box the standard asks for.
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    // libavif reads from data without copying it, so the caller's buffer must stay valid until the
    // decoder is gone.
    if (avifResult r = avifDecoderSetIOMemory(decoder.get(), data, size); r != AVIF_RESULT_OK)
        return Fault(r, decoder->diag);
    if (avifResult r = avifDecoderParse(decoder.get()); r != AVIF_RESULT_OK) return Fault(r, decoder->diag);
    if (decoder->imageCount > 1) return "animated AVIF files are not supported";
    const avifImage* image = decoder->image;
    // Widened to 64 bits for the product below: 65536 x 65536 would wrap to 0 in 32 bits.
    const int64_t w = image->width, h = image->height;
    if (w <= 0 || h <= 0) return "corrupt AVIF file: the image has no size";
    if (w * h > maxPixels) return TooManyPixels(w, h, maxPixels);
    // Depths of 10 and 12 are announced as 16, the depth that out is allocated with later.
    if (std::string refusal = ctx.CheckHeader(w, h, image->depth > 8 ? 16 : 8); !refusal.empty())
        return refusal;
    if (avifResult r = avifDecoderNextImage(decoder.get()); r != AVIF_RESULT_OK)
        return Fault(r, decoder->diag);
    image = decoder->image;
    // The limits were tested on the parsed size and out is allocated from it, while the conversion
    // follows the decoded image, so the two must agree.
    if (int64_t{image->width} != w || int64_t{image->height} != h)
        return "corrupt AVIF file: its size changed";
    if (ctx.Cancelled()) return "cancelled";
    const bool alpha = decoder->alphaPresent;
    avifRGBImage rgb;
    // Takes width and height from the image and resets the other fields, so it has to come before
    // the settings below.
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    // The conversion stretches deeper samples to the full 16-bit range: 1023 in a 10-bit file
    // becomes 65535.
    rgb.depth = image->depth > 8 ? 16 : 8;
    if (!out.Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), alpha ? 4 : 3,
                      static_cast<int>(rgb.depth)))
        return NoMemoryFor(w, h);
    // The conversion writes straight into out, with the row length out itself reports.
    rgb.pixels = out.pixels.get();
    rgb.rowBytes = static_cast<uint32_t>(out.RowBytes());
    if (avifResult r = avifImageYUVToRGB(image, &rgb); r != AVIF_RESULT_OK) return Fault(r, decoder->diag);
    // The metadata is copied because the decoder owns the originals and frees them on return.
    // Running out of memory becomes a message like the other failures.
    try {
        if (image->icc.size) out.meta.icc.assign(image->icc.data, image->icc.data + image->icc.size);
        if (image->exif.size) out.meta.exif = TiffExif(image->exif.data, image->exif.size);
        if (image->xmp.size) out.meta.xmp.assign(image->xmp.data, image->xmp.data + image->xmp.size);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
    if (!ApplyTransforms(image, out)) return NoMemoryFor(w, h);
    // The pixels stand as shown: an EXIF orientation would turn them twice.
    ClearExifOrientation(out.meta.exif);
    return {};
}

// Collects the rows as RGB(A), converts them to YUV, attaches the metadata, encodes in memory and
// hands the sink the finished file in one piece. What is not carried over is named in ctx.dropped.
std::string EncodeAvif(const RowSource& rows, const EncodeOptions& options, ByteSink& sink,
                       CodecContext& ctx) {
    if (rows.meta) {
        const Metadata& m = *rows.meta;
        // Listed as dropped only when there is no ICC profile, since a profile is written and
        // describes the colours itself.
        if (m.srgbIntent && m.icc.empty()) ctx.dropped.push_back("sRGB");
        if (m.gamma) ctx.dropped.push_back("gAMA");
        if (m.chromaticities) ctx.dropped.push_back("cHRM");
        if (m.dpiX > 0) ctx.dropped.push_back("DPI");
        if (!m.text.empty())
            ctx.dropped.push_back("text (" + std::to_string(m.text.size()) +
                                  (m.text.size() == 1 ? " entry)" : " entries)"));
    }
    // Two channels are grey with alpha, four are RGB with alpha.
    const bool alpha = rows.channels == 2 || rows.channels == 4;
    const bool deep = rows.depth == 16;
    // 12 bits is the deepest AV1 goes, so 16-bit samples lose precision in the conversion to YUV.
    std::unique_ptr<avifImage, ImageFree> image(avifImageCreate(static_cast<uint32_t>(rows.width),
                                                                static_cast<uint32_t>(rows.height),
                                                                deep ? 12 : 8, AVIF_PIXEL_FORMAT_YUV444));
    if (!image) return "out of memory";
    // The picture as RGB(A) at its depth; grey is spread over the three.
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = deep ? 16 : 8;
    const size_t w = static_cast<size_t>(rows.width), bytes = deep ? 2 : 1, outCh = alpha ? 4 : 3;
    rgb.rowBytes = static_cast<uint32_t>(w * outCh * bytes);
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow)
                                          uint8_t[size_t{rgb.rowBytes} * static_cast<size_t>(rows.height)]);
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[rows.RowBytes()]);
    if (!pixels || !line) return NoMemoryFor(rows.width, rows.height);
    rgb.pixels = pixels.get();
    for (int32_t y = 0; y < rows.height; ++y) {
        // Every 64 rows is often enough to notice a cancel. Collecting the rows counts as the
        // first half of the progress.
        if ((y & 63) == 0) {
            if (ctx.Cancelled()) return "cancelled";
            ctx.Progress(0.5 * y / rows.height);
        }
        rows.row(y, line.get());
        uint8_t* d = pixels.get() + static_cast<size_t>(y) * rgb.rowBytes;
        // With three or four channels the source row already has the output's layout and length.
        if (rows.channels > 2) {
            std::memcpy(d, line.get(), rows.RowBytes());
            continue;
        }
        for (size_t x = 0; x < w; ++x)
            for (size_t c = 0; c < outCh; ++c) {
                // Colours 0 to 2 read the grey sample and 3 reads the alpha after it. For 8-bit
                // grey with alpha, pixel 5 takes bytes 10, 10, 10 and 11 and lands at 20 to 23.
                const size_t from = (x * rows.channels + (c == 3 ? 1 : 0)) * bytes;
                std::memcpy(d + (x * outCh + c) * bytes, line.get() + from, bytes);
            }
    }
    if (avifResult r = avifImageRGBToYUV(image.get(), &rgb); r != AVIF_RESULT_OK)
        return std::string("cannot write AVIF: ") + avifResultToString(r);
    // The image now holds its own YUV planes, so the RGB copy is released before the encoder needs
    // memory.
    pixels.reset();
    if (rows.meta) {
        if (!rows.meta->icc.empty())
            avifImageSetProfileICC(image.get(), rows.meta->icc.data(), rows.meta->icc.size());
        if (!rows.meta->exif.empty())
            avifImageSetMetadataExif(image.get(), rows.meta->exif.data(), rows.meta->exif.size());
        if (!rows.meta->xmp.empty())
            avifImageSetMetadataXMP(image.get(), reinterpret_cast<const uint8_t*>(rows.meta->xmp.data()),
                                    rows.meta->xmp.size());
    }
    // --quality over the quantizer's 63 steps, as image tools map it; the
    // tiles follow from the size alone, so the bytes do not depend on the
    // threads.
    const int quantizer = ((100 - options.quality) * 63 + 50) / 100;
    avifRWData encoded = AVIF_DATA_EMPTY;
    // A lambda because the write may be tried twice, with a fresh encoder for each attempt.
    auto write = [&]() {
        std::unique_ptr<avifEncoder, EncoderFree> encoder(avifEncoderCreate());
        if (!encoder) return AVIF_RESULT_OUT_OF_MEMORY;
        // Equal bounds pin the quantizer, where 0 is the finest. Quality 100 gives 0, quality 75
        // gives (25 * 63 + 50) / 100 = 16 and quality 0 gives 63.
        encoder->minQuantizer = encoder->maxQuantizer = quantizer;
        encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = quantizer;
        encoder->speed = 6;
        encoder->autoTiling = AVIF_TRUE;
        encoder->maxThreads = options.threads > 0 ? options.threads : 1;
        return avifEncoderWrite(encoder.get(), image.get(), &encoded);
    };
    avifResult r = write();
    // EXIF that libavif cannot accept costs only the EXIF: it is noted as dropped, removed from
    // the image, and the picture is encoded again.
    if (r == AVIF_RESULT_INVALID_EXIF_PAYLOAD) {
        ctx.dropped.push_back("EXIF");
        avifImageSetMetadataExif(image.get(), nullptr, 0);
        // Empties the buffer so that the second attempt does not start with output of the first.
        avifRWDataFree(&encoded);
        r = write();
    }
    if (r != AVIF_RESULT_OK) {
        avifRWDataFree(&encoded);
        return std::string("cannot write AVIF: ") + avifResultToString(r);
    }
    // The outcome is kept in a variable so that the buffer is freed whether or not the sink took
    // it.
    const bool written = sink.Write(encoded.data, encoded.size);
    avifRWDataFree(&encoded);
    ctx.Progress(1);
    return written ? std::string() : sink.Fault();
}

}  // namespace ko::host
