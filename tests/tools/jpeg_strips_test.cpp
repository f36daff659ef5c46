// The JPEG writer's strips: one baseline stream with a restart marker
// between strips, the same bytes on any number of threads, read by
// libjpeg-turbo and by Pillow as the very pixels of one stream without
// restarts.
#include <gtest/gtest.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/codec.h"

namespace {

using namespace ko::host;

// Smooth gradients with blocks of hashed noise, so that every strip has DC
// steps and AC detail to code.
std::vector<uint8_t> TestPixels(int32_t w, int32_t h, int channels) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * channels);
    uint32_t s = 2463534242u;
    for (size_t i = 0; i < px.size(); ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        const size_t x = i / channels % static_cast<size_t>(w), y = i / channels / static_cast<size_t>(w);
        px[i] = (x / 24 + y / 40) % 4 == 0 ? static_cast<uint8_t>(s >> 24)
                                           : static_cast<uint8_t>(x * 2 + y + 40 * (i % channels));
    }
    return px;
}

// The markers that go before the first strip's scan: a comment, EXIF, XMP,
// an ICC profile and the resolution.
const Metadata& TestMetadata() {
    static const Metadata meta = [] {
        Metadata m;
        m.text = {{"Comment", "strips"}};
        m.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
        m.xmp = "<x:xmpmeta/>";
        m.icc.assign(600, 7);
        m.dpiX = m.dpiY = 300;
        return m;
    }();
    return meta;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& px, int32_t w, int32_t h, int channels, int threads,
                            bool meta = false) {
    RowSource rows;
    rows.meta = meta ? &TestMetadata() : nullptr;
    rows.width = w;
    rows.height = h;
    rows.channels = channels;
    rows.depth = 8;
    const size_t rb = rows.RowBytes();
    rows.row = [&px, rb](int32_t y, uint8_t* out) {
        std::memcpy(out, px.data() + rb * static_cast<size_t>(y), rb);
    };
    EncodeOptions options;
    options.quality = 85;
    options.threads = threads;
    MemorySink sink;
    CodecContext ctx;
    EXPECT_EQ(EncodeJpeg(rows, options, sink, ctx), "");
    return sink.bytes;
}

// libjpeg's own one stream of the same pixels and settings, no restarts.
std::vector<uint8_t> EncodeOneStream(const std::vector<uint8_t>& px, int32_t w, int32_t h, int channels) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = channels;
    c.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int32_t y = 0; y < h; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(px.data() + static_cast<size_t>(y) * w * channels);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& file) {
    Image image;
    CodecContext ctx;
    EXPECT_EQ(DecodeJpeg(file.data(), file.size(), int64_t{1} << 40, image, ctx), "");
    if (!image.pixels) return {};
    return std::vector<uint8_t>(image.pixels.get(),
                                image.pixels.get() + image.RowBytes() * static_cast<size_t>(image.height));
}

// The markers FF b of the stream for b in [lo, hi], past its headers.
int Markers(const std::vector<uint8_t>& b, uint8_t lo, uint8_t hi) {
    int n = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] >= lo && b[i + 1] <= hi) ++n;
    return n;
}

struct Case {
    int32_t w, h;
    int channels;
    int strips;  // of 128 rows
};

// Several strips with a short last one and a width off the MCU grid, grey,
// a picture just over one strip, and one of a single strip (no restarts).
const Case kCases[] = {{301, 700, 3, 6}, {64, 1000, 1, 8}, {1000, 131, 3, 2}, {17, 50, 3, 1}};

TEST(JpegStrips, SameBytesOnAnyThreadsAndThePixelsOfOneStream) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " x " + std::to_string(c.channels));
        const std::vector<uint8_t> px = TestPixels(c.w, c.h, c.channels);
        const std::vector<uint8_t> one = Encode(px, c.w, c.h, c.channels, 1);
        for (int threads : {2, 3, 8}) EXPECT_EQ(Encode(px, c.w, c.h, c.channels, threads), one) << threads;
        const std::vector<uint8_t> withMeta = Encode(px, c.w, c.h, c.channels, 1, true);
        EXPECT_EQ(Encode(px, c.w, c.h, c.channels, 4, true), withMeta);
        EXPECT_EQ(Decode(withMeta), Decode(one));
        EXPECT_EQ(Markers(one, 0xD0, 0xD7), c.strips - 1);
        EXPECT_EQ(Markers(one, 0xDD, 0xDD), c.strips > 1 ? 1 : 0);
        EXPECT_EQ(Decode(one), Decode(EncodeOneStream(px, c.w, c.h, c.channels)));
    }
}

// One thread and several: progress climbs between 0 and 1, and a cancel
// seen while the rows are fetched stops the writer with "cancelled".
TEST(JpegStrips, ProgressAndCancelOnOneThreadAndSeveral) {
    const int32_t w = 64, h = 2000;
    const std::vector<uint8_t> px = TestPixels(w, h, 3);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        for (bool cancelling : {false, true}) {
            std::atomic<bool> cancel{false};
            std::atomic<int> fetched{0};
            RowSource rows;
            rows.width = w;
            rows.height = h;
            rows.channels = 3;
            rows.row = [&](int32_t y, uint8_t* out) {
                if (cancelling && ++fetched == 700) cancel = true;
                std::memcpy(out, px.data() + rows.RowBytes() * static_cast<size_t>(y), rows.RowBytes());
            };
            std::vector<double> seen;
            CodecContext ctx;
            ctx.cancel = &cancel;
            ctx.progress = [&](double f) { seen.push_back(f); };
            EncodeOptions options;
            options.threads = threads;
            MemorySink sink;
            EXPECT_EQ(EncodeJpeg(rows, options, sink, ctx), cancelling ? "cancelled" : "");
            ASSERT_GE(seen.size(), cancelling ? 1u : 2u);
            EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
            EXPECT_GE(seen.front(), 0.0);
            EXPECT_LT(seen.back(), 1.0);
        }
    }
}

// Pillow (python3-pil) reads the joined stream to the pixels libjpeg-turbo
// reads from one stream; skipped where Python or Pillow is missing.
TEST(JpegStrips, PillowReadsTheJoinedStream) {
    char dir[] = "/tmp/ko_jpeg_strips_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/in.jpg", out = std::string(dir) + "/out.raw";
    const Case& c = kCases[0];
    const std::vector<uint8_t> px = TestPixels(c.w, c.h, c.channels);
    const std::vector<uint8_t> joined = Encode(px, c.w, c.h, c.channels, 4);
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(joined.data()), static_cast<std::streamsize>(joined.size()));
    const std::string script =
        "import sys\ntry:\n    from PIL import Image\nexcept ImportError:\n    sys.exit(3)\n"
        "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())\n";
    // Debian's Python first; exit 3: none of them has Pillow.
    const std::string command = "for p in /usr/bin/python3 python3; do timeout 60 \"$p\" -c \"" + script +
                                "\" " + in + " " + out +
                                " 2>/dev/null; r=$?; [ $r -ne 3 ] && [ $r -ne 127 ] && exit $r; done; exit 3";
    const int status = std::system(command.c_str());
    std::ifstream file(out, std::ios::binary);
    const std::vector<uint8_t> pillow((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no python3 with Pillow";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "Pillow could not read the stream";
    EXPECT_EQ(pillow, Decode(EncodeOneStream(px, c.w, c.h, c.channels)));
}

}  // namespace
