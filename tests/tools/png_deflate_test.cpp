// The PNG writer's parallel compressor: its stream, cut into segments on any
// number of threads, decodes with libpng to the very rows it was given.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/codec.h"
#include "image/png_deflate.h"

namespace {

using namespace ko::host;

// Rows of a mix of smooth runs and hashed noise, so that every filter has
// something to do and segments do not compress to nothing.
std::vector<uint8_t> TestRows(int32_t w, int32_t h, int channels, int depth) {
    // depth / 8 counts whole bytes, so only depths of 8 or 16 fit here: 900 wide, 2 channels and
    // depth 16 give 3600 bytes a row.
    const size_t rowBytes = static_cast<size_t>(w) * channels * (depth / 8);
    std::vector<uint8_t> px(rowBytes * static_cast<size_t>(h));
    // A fixed seed gives the same rows on each run, so a failure can be repeated.
    uint32_t s = 12345;
    for (size_t i = 0; i < px.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        const size_t x = i % rowBytes, y = i / rowBytes;
        // Tiles of 64 bytes by 16 rows, one in three of them noise. In row 0 bytes 0 to 63 are
        // noise, 64 to 191 a ramp and 192 to 255 noise again; from row 16 on the pattern sits one
        // tile further left. The noise takes the top byte of s, since the low bits of such a
        // generator repeat quickly.
        px[i] = (x / 64 + y / 16) % 3 == 0 ? static_cast<uint8_t>(s >> 24) : static_cast<uint8_t>(x + 3 * y);
    }
    return px;
}

// Encodes the rows (16-bit as native samples) with the tool's writer.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& px, int32_t w, int32_t h, int channels, int depth,
                            int level, int filter, int threads) {
    RowSource rows;
    rows.width = w;
    rows.height = h;
    rows.channels = channels;
    rows.depth = depth;
    const size_t rb = rows.RowBytes();
    // px is held by reference and must outlive EncodePng. The callback only reads px and writes to
    // out, so calls for different rows do not disturb each other.
    rows.row = [&px, rb](int32_t y, uint8_t* out) {
        std::memcpy(out, px.data() + rb * static_cast<size_t>(y), rb);
    };
    EncodeOptions options;
    options.compression = level;
    options.filter = filter;
    options.threads = threads;
    MemorySink sink;
    CodecContext ctx;
    EXPECT_EQ(EncodePng(rows, options, sink, ctx), "");
    return sink.bytes;
}

// libpng's reading of a PNG, 16-bit samples turned native.
std::vector<uint8_t> DecodeWithLibpng(const std::vector<uint8_t>& file, int32_t& w, int32_t& h, int& depth) {
    // The low-level reader keeps samples exactly (the simplified one
    // would convert 16-bit data to linear light).
    struct Reader {
        const std::vector<uint8_t>* file;
        size_t pos;
    } reader{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    // libpng reports an error by jumping back to here; the caller then gets an empty vector along
    // with a recorded failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng refused the stream";
        return {};
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep d, size_t n) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(p));
        // png_error does not return, so a file cut short ends at the setjmp above instead of being
        // read past its end.
        if (r->pos + n > r->file->size()) png_error(p, "short");
        std::memcpy(d, r->file->data() + r->pos, n);
        r->pos += n;
    });
    png_read_info(png, info);
    w = static_cast<int32_t>(png_get_image_width(png, info));
    h = static_cast<int32_t>(png_get_image_height(png, info));
    depth = png_get_bit_depth(png, info);
    // PNG stores the high byte first, so the sample 0x1234 comes as 12 34 and is swapped to 34 12,
    // as a little-endian machine holds it. This has to be asked for before png_read_update_info,
    // which settles the row layout used below.
    if (depth == 16) png_set_swap(png);
    png_read_update_info(png, info);
    const size_t rb = png_get_rowbytes(png, info);
    out.resize(rb * h);
    std::vector<png_bytep> rowPtrs(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
        rowPtrs[static_cast<size_t>(y)] = out.data() + rb * static_cast<size_t>(y);
    png_read_image(png, rowPtrs.data());
    // Reads on to the end chunk, so a stream that stops after its last row is refused too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

struct DeflateCase {
    const char* name;
    int32_t width;
    int heightFromSegment;  // rows beyond (or short of) one or two segments
    int segments;
    int channels;
    int depth;
    int level;
    int filter;
};

class ParallelDeflate : public ::testing::TestWithParam<DeflateCase> {};

TEST_P(ParallelDeflate, LibpngDecodesTheRowsGivenOnAnyThreadCount) {
    const DeflateCase& c = GetParam();
    const size_t rowBytes = static_cast<size_t>(c.width) * c.channels * (c.depth / 8);
    const int32_t seg = DeflateSegmentRows(rowBytes);
    // With segments 1 and heightFromSegment -1 this is one row less than a segment; with 0 and 1
    // it is a single row. The max keeps the height from falling to zero.
    const int32_t h = std::max(1, seg * c.segments + c.heightFromSegment);
    const std::vector<uint8_t> px = TestRows(c.width, h, c.channels, c.depth);
    const std::vector<uint8_t> one = Encode(px, c.width, h, c.channels, c.depth, c.level, c.filter, 1);
    const std::vector<uint8_t> many = Encode(px, c.width, h, c.channels, c.depth, c.level, c.filter, 7);
    // Whole files are compared, so where the stream is cut may depend on the rows but not on the
    // threads. It also lets the decoding of one of the two stand for both.
    EXPECT_EQ(one, many) << "the bytes depend on the thread count";
    int32_t w = 0, hh = 0;
    int depth = 0;
    const std::vector<uint8_t> back = DecodeWithLibpng(many, w, hh, depth);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(hh, h);
    EXPECT_EQ(depth, c.depth);
    EXPECT_TRUE(back == px) << "decoded rows differ";
}

constexpr int kAdaptive = kFilterAdaptive;
const DeflateCase kDeflateCases[] = {
    {"OneRowShortOfASegment", 1000, -1, 1, 4, 8, 2, kFilterUp},
    {"ExactlyOneSegment", 1000, 0, 1, 4, 8, 2, kFilterUp},
    {"OneRowIntoTheSecond", 1000, 1, 1, 4, 8, 2, kFilterUp},
    {"ManySegmentsAdaptive", 700, 3, 4, 3, 8, 6, kAdaptive},
    {"SixteenBitGreyAlphaPaeth", 900, 1, 2, 2, 16, 9, kFilterPaeth},
    {"StoredBlocks", 500, 1, 2, 1, 8, 0, kFilterSub},
    {"AverageFilterLevelOne", 333, -1, 3, 4, 8, 1, kFilterAverage},
    {"NoFilterSingleRow", 50, 1, 0, 4, 8, 6, kFilterNone},
    // Rows wider than the 32 KB dictionary: the dictionary is part of one row.
    {"RowsWiderThanTheWindow", 20000, 1, 2, 4, 8, 2, kFilterUp},
};
INSTANTIATE_TEST_SUITE_P(Sizes, ParallelDeflate, ::testing::ValuesIn(kDeflateCases),
                         [](const ::testing::TestParamInfo<DeflateCase>& i) {
                             // gtest wants these names unique and made of letters, digits and
                             // underscores.
                             return std::string(i.param.name);
                         });

TEST(ParallelDeflateCancel, StopsBetweenSegmentsAndSaysSo) {
    RowSource rows;
    rows.width = 1000;
    // 4000 is the row size in bytes, 1000 pixels of 4 channels. The six segments must hold more
    // than 300 rows, or the callback never sets cancel.
    rows.height = DeflateSegmentRows(4000) * 6;
    rows.channels = 4;
    std::atomic<bool> cancel{false};
    std::atomic<int> fetched{0};
    rows.row = [&](int32_t, uint8_t* out) {
        std::memset(out, 7, 4000);
        // The atomic increment hands each count to one call, so exactly one sets the flag,
        // whichever thread it runs on.
        if (++fetched == 300) cancel = true;
    };
    MemorySink sink;
    CodecContext ctx;
    ctx.cancel = &cancel;
    EncodeOptions options;
    options.threads = 2;
    EXPECT_EQ(EncodePng(rows, options, sink, ctx), "cancelled");
    // Rows already under way may still be fetched after the 300th, so the count is only bounded by
    // the height.
    EXPECT_LT(fetched.load(), rows.height);
}

}  // namespace
