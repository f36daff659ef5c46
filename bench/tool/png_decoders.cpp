// Decode time of one PNG file with libpng, set up as the tool's reader sets
// it up (expanded to 8 bits or kept at 16, native byte order), and with
// libspng giving the same samples; the file is read into memory first.
//   png_decoders libpng|libspng FILE   prints the seconds of the decode
//   png_decoders check FILE            exits 1 when the two differ
//   png_decoders make FILE W H KIND    writes a photo-like picture (KIND
//                                      rgb, rgba or rgba16: smooth colour,
//                                      sensor-like noise, a soft alpha edge)
//                                      with libpng's default filters and level
// Built and run by bench/tool/png_decoders.sh.
#include <png.h>
#include <spng.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The whole file in memory plus a read cursor. Both read callbacks move pos forward and nothing
// rewinds it, so a second decode needs an object of its own with pos at 0.
struct Bytes {
    std::vector<unsigned char> data;
    size_t pos = 0;
};

// Appends the file to out in chunks of up to 65536 bytes. An empty file gives true with nothing
// added, and the decode then fails at its first read.
bool ReadFile(const char* path, std::vector<unsigned char>& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

// Must deliver exactly n bytes or not return. png_error jumps to the setjmp of whichever of
// ReadPngHeader and ReadPngRows is running, so the memcpy is not reached on a short file: with 100
// bytes and pos at 96, a request for 8 ends here.
void OnPngRead(png_structp png, png_bytep out, size_t n) {
    auto* b = static_cast<Bytes*>(png_get_io_ptr(png));
    if (b->pos + n > b->data.size()) png_error(png, "the file ends early");
    std::memcpy(out, b->data.data() + b->pos, n);
    b->pos += n;
}

// Looks at the first byte in memory of a 16-bit 1, which is 1 on a little-endian machine and 0 on
// a big-endian one. PNG stores 16-bit samples big-endian, so the answer decides where bytes are
// swapped.
bool LittleEndian() {
    const uint16_t one = 1;
    unsigned char b;
    std::memcpy(&b, &one, 1);
    return b == 1;
}

// libpng jumps back to these on an error; nothing with a destructor lives
// in them.
bool ReadPngHeader(png_structp png, png_infop info, Bytes* in) {
    // setjmp gives 0 when first called; after a png_error in the calls below, control comes back
    // here with a nonzero value.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, in, OnPngRead);
    png_read_info(png, info);
    // Turns palette entries into RGB, grey below 8 bits into 8 bits and a tRNS chunk into an alpha
    // channel. FormatOf has to pick the libspng format that matches this.
    png_set_expand(png);
    if (png_get_bit_depth(png, info) == 16 && LittleEndian()) png_set_swap(png);
    png_set_interlace_handling(png);
    // Brings info up to date with the transforms asked for above, so they must all be set by now.
    // A 10-pixel row of an 8-bit palette file without tRNS then counts 30 bytes, not 10, and
    // DecodeLibpng sizes its buffer by that.
    png_read_update_info(png, info);
    return true;
}

bool ReadPngRows(png_structp png, png_infop info, png_bytep* rows) {
    // Set anew because the jump buffer filled in ReadPngHeader died when that function returned.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    // Reads on to the end chunk, so damage after the pixels can still fail the decode, and this
    // reading is part of the measured time.
    png_read_end(png, info);
    return true;
}

bool DecodeLibpng(Bytes& in, std::vector<unsigned char>& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // When png could not be created, info is null too and the header is not touched.
    bool ok = info && ReadPngHeader(png, info, &in);
    if (ok) {
        const size_t rowBytes = png_get_rowbytes(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        out.resize(rowBytes * height);
        std::vector<png_bytep> rows(height);
        // The rows lie end to end without padding, the layout libspng writes, which lets the check
        // mode compare whole buffers.
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.data() + rowBytes * y;
        ok = ReadPngRows(png, info, rows.data());
    }
    // Reached after success and failure alike; the error jumps end inside the two helpers, so they
    // cannot skip it.
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

// The libspng counterpart of OnPngRead: a short file is reported by a return code instead of a
// jump.
int OnSpngRead(spng_ctx*, void* user, void* dst, size_t n) {
    auto* b = static_cast<Bytes*>(user);
    if (b->pos + n > b->data.size()) return SPNG_IO_EOF;
    std::memcpy(dst, b->data.data() + b->pos, n);
    b->pos += n;
    return 0;
}

// The libspng format giving libpng's samples for the file's colour type,
// and whether its 16-bit samples come big-endian.
int FormatOf(const spng_ihdr& h, bool trns, bool& bigEndian) {
    bigEndian = false;
    const bool deep = h.bit_depth == 16;
    switch (h.color_type) {
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            return deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            return deep ? SPNG_FMT_GA16 : SPNG_FMT_GA8;
        case SPNG_COLOR_TYPE_INDEXED:
            // Palette images have at most 8 bits, so deep plays no part here.
            return trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
        case SPNG_COLOR_TYPE_TRUECOLOR:
            if (trns) return deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
            // SPNG_FMT_PNG leaves the samples as the file has them, big-endian at 16 bits, so the
            // caller must swap them on a little-endian machine.
            bigEndian = deep;
            return deep ? SPNG_FMT_PNG : SPNG_FMT_RGB8;
        default:
            if (trns) return deep ? SPNG_FMT_GA16 : SPNG_FMT_GA8;
            bigEndian = deep;
            return deep ? SPNG_FMT_PNG : SPNG_FMT_G8;
    }
}

bool DecodeLibspng(Bytes& in, std::vector<unsigned char>& out) {
    spng_ctx* ctx = spng_ctx_new(0);
    // A bad checksum is an error in a critical chunk and only drops an ancillary one, in line with
    // libpng's defaults.
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    spng_set_png_stream(ctx, OnSpngRead, &in);
    spng_ihdr h{};
    spng_trns t{};
    bool big = false;
    int fmt = 0;
    size_t size = 0;
    bool ok = spng_get_ihdr(ctx, &h) == 0;
    // spng_get_trns returns nonzero when the file has no tRNS chunk, and that selects a format
    // without added alpha.
    if (ok) fmt = FormatOf(h, spng_get_trns(ctx, &t) == 0, big);
    ok = ok && spng_decoded_image_size(ctx, fmt, &size) == 0;
    if (ok) out.resize(size);
    // SPNG_DECODE_TRNS applies the tRNS chunk to the alpha channel, as png_set_expand does on the
    // libpng side.
    ok = ok && spng_decode_image(ctx, out.data(), size, fmt, SPNG_DECODE_TRNS) == 0;
    spng_ctx_free(ctx);
    // Exchanges the bytes of each sample, so 12 34 becomes 34 12. It runs within the measured
    // time, as libpng's own swap does.
    if (ok && big && LittleEndian())
        for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    return ok;
}

// Fills row y of the photo-like picture.
void PhotoRow(int y, int w, int h, int channels, int depth, uint32_t& seed, unsigned char* row) {
    for (int x = 0; x < w; ++x) {
        // Unsigned arithmetic wraps at 32 bits. The seed is passed by reference, so the noise
        // carries on from row to row instead of repeating.
        seed = seed * 1664525u + 1013904223u;
        // The top four bits give 0 to 15, so the noise runs from -8 to 7.
        const int noise = static_cast<int>(seed >> 28) - 8;
        const double dx = (x - w / 2.0) / (w * 0.35), dy = (y - h / 2.0) / (h * 0.35);
        // Alpha falls from 255 to 0 between distances 0.945 and 1.2 from the centre. In a picture
        // 1000 wide one unit across is 350 pixels, so the soft edge there is about 89 pixels wide.
        const double edge = (1.2 - std::sqrt(dx * dx + dy * dy)) * 1000.0;
        const int v[4] = {static_cast<int>(120 + 80 * std::sin(x * 0.001)) + noise,
                          static_cast<int>(100 + 60 * std::cos(y * 0.0013)) + noise,
                          static_cast<int>(90 + 50 * std::sin((x + y) * 0.0007)) + noise,
                          static_cast<int>(std::clamp(edge, 0.0, 255.0))};
        for (int c = 0; c < channels; ++c) {
            const int q = std::clamp(v[c], 0, 255);
            const size_t at = static_cast<size_t>(x) * channels + c;
            if (depth == 8) {
                row[at] = static_cast<unsigned char>(q);
            } else {
                const uint16_t deep = static_cast<uint16_t>(q * 257 + (noise & 15));
                // Written in native byte order; WritePhoto has libpng swap it where needed.
                std::memcpy(&row[at * 2], &deep, 2);
            }
        }
    }
}

// libpng jumps back here on an error; nothing with a destructor lives here.
bool WritePhoto(std::FILE* f, int w, int h, int channels, int depth, unsigned char* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth,
                 channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Has to follow png_write_info: png_set_swap takes effect only once the write struct knows the
    // depth is 16.
    if (depth == 16 && LittleEndian()) png_set_swap(png);
    // A fixed start makes the noise the same on every run.
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        PhotoRow(y, w, h, channels, depth, seed, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool Make(const char* path, int w, int h, const std::string& kind) {
    const int channels = kind == "rgb" ? 3 : 4, depth = kind == "rgba16" ? 16 : 8;
    // Refused before the file is opened, so a bad call does not empty an existing file.
    if (w <= 0 || h <= 0 || (kind != "rgb" && kind != "rgba" && kind != "rgba16")) return false;
    std::vector<unsigned char> row(static_cast<size_t>(w) * channels * (depth / 8));
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = WritePhoto(f, w, h, channels, depth, row.data());
    // fclose stands first so that the file is closed even after a failed write; its own failure
    // also counts, since buffered data may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// Gives -1 for a failed decode, which no steady_clock interval can be. Sizing the output buffer
// happens inside decode and is timed too.
double Seconds(bool (*decode)(Bytes&, std::vector<unsigned char>&), Bytes& in,
               std::vector<unsigned char>& out) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!decode(in, out)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "make" && argc == 6)
        return Make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]) ? 0 : 1;
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: png_decoders libpng|libspng|check FILE | make FILE W H rgb|rgba|rgba16\n");
        return 2;
    }
    Bytes in;
    if (!ReadFile(argv[2], in.data)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    std::vector<unsigned char> a, b;
    if (what == "check") {
        // A second cursor over a copy of the data, because the first decode leaves its own pos
        // moved.
        Bytes again{in.data, 0};
        if (!DecodeLibpng(in, a) || !DecodeLibspng(again, b)) return 1;
        return a == b ? 0 : 1;
    }
    const double s = Seconds(what == "libpng" ? DecodeLibpng : DecodeLibspng, in, a);
    if (s < 0) return 1;
    std::printf("%.3f\n", s);
    return 0;
}
