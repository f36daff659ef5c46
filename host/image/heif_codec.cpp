// HEIF and HEIC through libheif: the primary image, turned and mirrored as
// its file says, 8 bits a sample or 16 for deeper ones, with its ICC
// profile, EXIF and XMP.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/codec.h"
#include "image/exif.h"

namespace ko::host {
namespace {

// The three deleters tie libheif's objects to unique_ptr, so each early return in DecodeHeif frees
// them. They go in reverse order of declaration there: the decoded image, the handle, then the
// context.
struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

std::string Fault(const heif_error& e) {
    // The message can be null or empty; then the colon is left out too.
    return std::string("corrupt HEIF file") + (e.message && *e.message ? std::string(": ") + e.message : "");
}

// The EXIF and XMP blocks of the image.
void ReadMetadata(const heif_image_handle* h, Metadata& meta) {
    // A null type filter asks for blocks of all kinds; they are sorted by type in the loop.
    const int n = heif_image_handle_get_number_of_metadata_blocks(h, nullptr);
    if (n <= 0) return;
    std::vector<heif_item_id> ids(static_cast<size_t>(n));
    heif_image_handle_get_list_of_metadata_block_IDs(h, nullptr, ids.data(), n);
    for (heif_item_id id : ids) {
        const char* t = heif_image_handle_get_metadata_type(h, id);
        const char* c = heif_image_handle_get_metadata_content_type(h, id);
        // libheif may return null for either string, and a std::string must not be built from
        // null.
        const std::string type = t ? t : "", content = c ? c : "";
        const size_t size = heif_image_handle_get_metadata_size(h, id);
        std::vector<uint8_t> block(size);
        // An empty or unreadable block is passed over without failing the picture. The first
        // usable block of each kind wins: TiffExif returns an empty vector for one it does not
        // understand, so a later Exif block still gets its turn.
        if (size == 0 || heif_image_handle_get_metadata(h, id, block.data()).code != heif_error_Ok) continue;
        if (type == "Exif" && meta.exif.empty())
            meta.exif = TiffExif(block.data(), block.size());
        else if (type == "mime" && content == "application/rdf+xml" && meta.xmp.empty())
            meta.xmp.assign(block.begin(), block.end());
    }
}

}  // namespace

std::string DecodeHeif(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx) {
    std::unique_ptr<heif_context, ContextFree> heif(heif_context_alloc());
    if (!heif) return "out of memory";
    // The context reads straight from the caller's buffer, so data has to stay valid until heif is
    // freed at the end of this function.
    if (heif_error e = heif_context_read_from_memory_without_copy(heif.get(), data, size, nullptr);
        e.code != heif_error_Ok)
        return Fault(e);
    heif_image_handle* raw = nullptr;
    if (heif_error e = heif_context_get_primary_image_handle(heif.get(), &raw); e.code != heif_error_Ok)
        return Fault(e);
    // handle owns the object from here on; raw stays in use below as a plain pointer to it.
    std::unique_ptr<heif_image_handle, HandleFree> handle(raw);
    const int64_t w = heif_image_handle_get_width(raw), h = heif_image_handle_get_height(raw);
    if (w <= 0 || h <= 0) return "corrupt HEIF file: the image has no size";
    if (w * h > maxPixels) return TooManyPixels(w, h, maxPixels);
    // Anything above 8 bits is held as 16. This one flag sets the depth shown to CheckHeader, the
    // layout asked of libheif and the buffer allocated, which have to match.
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(raw) > 8;
    if (std::string refusal = ctx.CheckHeader(w, h, deep ? 16 : 8); !refusal.empty()) return refusal;
    const bool alpha = heif_image_handle_has_alpha_channel(raw) != 0;
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    // The default options apply the file's rotation, mirroring and crop.
    if (heif_error e = heif_decode_image(raw, &decoded, heif_colorspace_RGB, chroma, nullptr);
        e.code != heif_error_Ok)
        return Fault(e);
    std::unique_ptr<heif_image, ImageFree> image(decoded);
    // The decoding above is a single call that is not interrupted, so a cancel takes effect only
    // once it is over.
    if (ctx.Cancelled()) return "cancelled";
    const int iw = heif_image_get_width(decoded, heif_channel_interleaved);
    const int ih = heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    // The size is checked again because the buffer is made from the decoded image's own size, not
    // from the one the handle gave; this keeps maxPixels true for what is allocated.
    if (!plane || iw <= 0 || ih <= 0 || int64_t{iw} * ih > maxPixels) return "corrupt HEIF file";
    const int ch = alpha ? 4 : 3;
    if (!out.Allocate(iw, ih, ch, deep ? 16 : 8)) return NoMemoryFor(iw, ih);
    const size_t samples = static_cast<size_t>(iw) * ch;
    if (deep) {
        // Samples of `bits` bits, widened to the full 16.
        const int bits = heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
        // The largest value a sample can have: 10 bits give 1023. A bit count outside 1 to 15 is
        // taken as the full 16, and the scaling below then leaves the values as they are.
        const uint32_t top = bits > 0 && bits < 16 ? (1u << bits) - 1 : 65535u;
        for (int y = 0; y < ih; ++y) {
            const uint8_t* s = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
            auto* d = reinterpret_cast<uint16_t*>(out.Row(y));
            for (size_t k = 0; k < samples; ++k) {
                // The layout asked for is low byte first, so the bytes are joined by hand and the
                // result is right on any machine. The cap at top keeps a stray larger value from
                // scaling past 65535 and wrapping in the cast.
                const uint32_t v = std::min<uint32_t>(top, uint32_t{s[2 * k]} | uint32_t{s[2 * k + 1]} << 8);
                // Scales with rounding so that 0 stays 0 and top becomes 65535. At 10 bits, 512
                // becomes (33553920 + 511) / 1023 = 32800. Even for top = 65535 the sum fits in 32
                // bits.
                d[k] = static_cast<uint16_t>((v * 65535u + top / 2) / top);
            }
        }
    } else {
        // The plane's rows are stride bytes apart, which may be more than the samples take, so
        // they are copied one by one.
        for (int y = 0; y < ih; ++y)
            std::memcpy(out.Row(y), plane + static_cast<size_t>(y) * static_cast<size_t>(stride), samples);
    }
    // The vectors for the profile and the metadata can throw when memory runs out; that is turned
    // into a returned fault like the others.
    try {
        // prof and rICC are the two kinds that carry an ICC profile as bytes. For other kinds icc
        // is left as it is.
        if (heif_image_handle_get_color_profile_type(raw) == heif_color_profile_type_prof ||
            heif_image_handle_get_color_profile_type(raw) == heif_color_profile_type_rICC) {
            out.meta.icc.resize(heif_image_handle_get_raw_color_profile_size(raw));
            if (out.meta.icc.empty() ||
                heif_image_handle_get_raw_color_profile(raw, out.meta.icc.data()).code != heif_error_Ok)
                out.meta.icc.clear();
        }
        ReadMetadata(raw, out.meta);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
    // The pixels stand as shown: an EXIF orientation would turn them twice.
    ClearExifOrientation(out.meta.exif);
    return {};
}

}  // namespace ko::host
