// GIF through giflib: the first frame of a still image on its logical
// screen, its transparent index as alpha. Animations are refused.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/codec.h"

namespace ko::host {
namespace {

// The read position in the caller's bytes, which are borrowed and not copied. giflib keeps a
// pointer to this struct, so it has to outlive the GifFileType.
struct Source {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

int ReadBytes(GifFileType* gif, GifByteType* out, int n) {
    auto* s = static_cast<Source*>(gif->UserData);
    // at never passes size, so the subtraction cannot wrap. At the end of the data fewer bytes
    // than asked, or 0, are returned, which giflib takes as a read error.
    const size_t take = std::min(static_cast<size_t>(n), s->size - s->at);
    std::memcpy(out, s->data + s->at, take);
    s->at += take;
    return static_cast<int>(take);
}

// Lets unique_ptr close the file on every return path of DecodeGif; an error from closing is
// ignored.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int err = 0;
        DGifCloseFile(gif, &err);
    }
};

std::string Corrupt(const GifFileType* gif) {
    const char* why = GifErrorString(gif->Error);
    return std::string("corrupt GIF file") + (why ? std::string(": ") + why : std::string());
}

// Reads an extension's blocks; the transparent index of a graphic control
// block into transparent.
bool SkipExtension(GifFileType* gif, int code, GifByteType* block, int& transparent) {
    while (block) {
        // block[0] is the block's length, block[1] its flags and block[4] the index. 04 01 0a 00
        // 05 gives 5; with the flag bit clear the result is -1, which also undoes an earlier
        // block.
        if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4) transparent = (block[1] & 1) ? block[4] : -1;
        // Only the first block of an extension is looked at; the rest are read just to move the
        // stream on, until giflib hands back a null block.
        code = 0;
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

}  // namespace

std::string DecodeGif(const uint8_t* data, size_t size, int64_t maxPixels, Image& out, CodecContext& ctx) {
    Source source{data, size};
    int err = 0;
    // Opening already reads the screen header, so the size can be checked below before any frame
    // is decoded. source is declared first and so is destroyed after gif.
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadBytes, &err));
    if (!gif) return "corrupt GIF file";
    const int64_t w = gif->SWidth, h = gif->SHeight;
    if (w <= 0 || h <= 0) return "corrupt GIF file: the screen has no size";
    if (w * h > maxPixels) return TooManyPixels(w, h, maxPixels);
    if (std::string refusal = ctx.CheckHeader(w, h); !refusal.empty()) return refusal;
    int transparent = -1;
    bool framed = false;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            if (framed) break;  // a still image with a damaged trailer
            return Corrupt(gif.get());
        }
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR ||
                !SkipExtension(gif.get(), code, block, transparent))
                return Corrupt(gif.get());
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        // A second image descriptor is what marks an animation. The first frame has been decoded
        // by then, so its pixels are released before the refusal.
        if (framed) {
            out.pixels.reset();
            return "animated GIF files are not supported: give a still image (or its first frame)";
        }
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return Corrupt(gif.get());
        const GifImageDesc& d = gif->Image;
        // A frame's own colour table takes the place of the screen's.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || map->ColorCount <= 0) return "corrupt GIF file: no colour table";
        if (d.Width <= 0 || d.Height <= 0 || d.Width > 65535 || d.Height > 65535)
            return "corrupt GIF file: bad frame size";
        // The frame on the screen, the rest transparent; RGB when it covers
        // the screen without a transparent index.
        const bool covers = d.Left == 0 && d.Top == 0 && d.Width >= w && d.Height >= h;
        const int ch = covers && transparent < 0 ? 3 : 4;
        if (!out.Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), ch, 8)) return NoMemoryFor(w, h);
        // Zero bytes are transparent black with 4 channels, so whatever the frame does not cover
        // stays see-through.
        std::memset(out.pixels.get(), 0, out.RowBytes() * static_cast<size_t>(h));
        // Has 256 entries whatever the size of the file's table, so any 8-bit index in a line is
        // in range; those past the table stay zero.
        uint8_t colours[256][4] = {};
        for (int k = 0; k < map->ColorCount && k < 256; ++k) {
            colours[k][0] = map->Colors[k].Red;
            colours[k][1] = map->Colors[k].Green;
            colours[k][2] = map->Colors[k].Blue;
            colours[k][3] = k == transparent ? 0 : 255;
        }
        // Clears the colour as well as the alpha, so transparent pixels come out as four zero
        // bytes like the empty screen.
        if (transparent >= 0 && transparent < 256) std::memset(colours[transparent], 0, 4);
        std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
        // An interlaced frame stores its rows in four passes. For 10 rows they come as 0 8, then
        // 4, then 2 6, then 1 3 5 7 9, and each row comes once, so done ends at d.Height either
        // way.
        static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        const int passes = d.Interlace ? 4 : 1;
        int done = 0;
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = d.Interlace ? kStart[pass] : 0; y < d.Height; y += d.Interlace ? kStep[pass] : 1) {
                if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR) return Corrupt(gif.get());
                const int64_t sy = int64_t{d.Top} + y;
                // Every 64th line polls for cancelling and reports progress. done counts lines
                // read, not y, which jumps back with each pass.
                if ((++done & 63) == 0) {
                    if (ctx.Cancelled()) return "cancelled";
                    ctx.Progress(static_cast<double>(done) / d.Height);
                }
                // A frame may reach beyond the screen. The line is skipped only after it was read,
                // because the lines after it follow in the same compressed stream.
                if (sy < 0 || sy >= h) continue;
                uint8_t* row = out.Row(static_cast<int32_t>(sy));
                for (int x = 0; x < d.Width; ++x) {
                    const int64_t sx = int64_t{d.Left} + x;
                    if (sx < 0 || sx >= w) continue;
                    std::memcpy(row + sx * ch, colours[line[static_cast<size_t>(x)]],
                                static_cast<size_t>(ch));
                }
            }
        }
        // From here on a read error at the next record ends the loop with the picture kept, while
        // another frame is refused.
        framed = true;
    }
    if (!framed) return "corrupt GIF file: no image in it";
    return {};
}

}  // namespace ko::host
