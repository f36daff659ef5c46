// ko32BufferResampleEx: a separable resampler that averages the covered area
// when an axis shrinks and interpolates linearly (a triangle filter) when it
// grows, chosen per axis, with pixel centres aligned and the edges clamped.
//
// Everything is integer arithmetic in a fixed order, so the bytes are the same
// on every platform. Each output position of an axis is one Tap: a run of
// source pixels with a weight for its first and last pixel and one weight for
// every pixel between them, in units of 2^-32. Storing one inner weight
// instead of one per pixel keeps a tap small however far an axis shrinks, so
// the set-up and the work are linear in the pixels on both axes, and the
// memory beyond the result is a few rows of a column strip.
//
// The horizontal pass gives values with 16 fraction bits; the vertical pass
// rounds them to the nearest level. An axis of the same size is an exact
// copy.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "buffer_table.h"

using namespace ko32base;

namespace {

constexpr int kWeightBits = 32;
constexpr uint64_t kOne = uint64_t{1} << kWeightBits;
constexpr int kInnerExtraBits = 7;  // more precision for the inner weight, which is summed many times
constexpr int kMidBits = 16;        // fraction bits between the two passes
constexpr int64_t kStripElements = 4096;

struct Tap {
    int32_t first = 0;    // first source pixel
    int32_t count = 1;    // source pixels read, at least 1
    uint32_t wFirst = 0;  // count >= 2: weight of the first pixel
    uint32_t wLast = 0;   // count >= 2: weight of the last pixel
};

// The taps of one axis of `from` source pixels made `to` long, output
// position after output position. Only the start divides; each step adds.
class AxisWalk {
  public:
    AxisWalk(int64_t from, int64_t to, int64_t i) : from_(from), to_(to) {
        if (to < from) {
            // Output pixel i covers [i * from, (i + 1) * from) in units of
            // 1/to source pixel; source pixel j covers [j * to, (j + 1) * to).
            const int64_t a = i * from, b1 = a + from - 1;
            aq_ = a / to;
            ar_ = a % to;
            bq_ = b1 / to;
            br_ = b1 % to;
            stepQ_ = from / to;
            stepR_ = from % to;
            recip_ = Reciprocal(from);
            // to * 2^39 / from, rounded, without overflowing 64 bits.
            const uint64_t f = static_cast<uint64_t>(from), scaled = static_cast<uint64_t>(to) << kWeightBits;
            const uint64_t q = scaled / f, r = scaled % f;
            inner_ = (q << kInnerExtraBits) + ((r << kInnerExtraBits) + f / 2) / f;
        } else if (to > from) {
            // The centre of output pixel i lies at source position
            // ((2i + 1) * from - to) / (2 * to): pixel aq_ plus ar_ / (2 * to).
            const int64_t num = (2 * i + 1) * from - to, den = 2 * to;
            aq_ = num >= 0 ? num / den : -1;  // num > -den
            ar_ = num - aq_ * den;
            stepR_ = 2 * from;
            recip_ = Reciprocal(den);
        } else {
            aq_ = i;
        }
    }

    Tap Next() {
        Tap t;
        if (to_ < from_) {
            t.first = static_cast<int32_t>(aq_);
            t.count = static_cast<int32_t>(bq_ - aq_ + 1);
            t.wFirst = Share(static_cast<uint64_t>(to_ - ar_));
            t.wLast = Share(static_cast<uint64_t>(br_ + 1));
            aq_ += stepQ_;
            ar_ += stepR_;
            if (ar_ >= to_) ar_ -= to_, ++aq_;
            bq_ += stepQ_;
            br_ += stepR_;
            if (br_ >= to_) br_ -= to_, ++bq_;
        } else if (to_ > from_) {
            const int64_t den = 2 * to_;
            if (aq_ < 0 || aq_ >= from_ - 1 || ar_ == 0) {
                t.first = static_cast<int32_t>(std::clamp<int64_t>(aq_, 0, from_ - 1));  // the edges clamp
            } else {
                // The nearer pixel's weight is what the farther one leaves,
                // so mirrored positions get mirrored weights.
                const uint32_t wFar = Share(static_cast<uint64_t>(std::min(ar_, den - ar_)));
                const uint32_t wNear = static_cast<uint32_t>(kOne - wFar);
                t.first = static_cast<int32_t>(aq_);
                t.count = 2;
                t.wFirst = ar_ <= den - ar_ ? wNear : wFar;
                t.wLast = ar_ <= den - ar_ ? wFar : wNear;
            }
            ar_ += stepR_;  // less than den: the centre moves on by less than a pixel
            if (ar_ >= den) ar_ -= den, ++aq_;
        } else {
            t.first = static_cast<int32_t>(aq_++);
        }
        return t;
    }

    // The weight of each pixel between the first and the last of a tap.
    uint64_t inner() const { return inner_; }

  private:
    static uint64_t Reciprocal(int64_t whole) { return (uint64_t{1} << 63) / static_cast<uint64_t>(whole); }
    // part / whole in units of 2^-32 for 0 < part < whole <= 2^32, by the
    // reciprocal: within two units, and the same for the same part.
    uint32_t Share(uint64_t part) const {
        return static_cast<uint32_t>((part * recip_ + (uint64_t{1} << 30)) >> 31);
    }

    int64_t from_, to_;
    int64_t aq_ = 0, ar_ = 0, bq_ = 0, br_ = 0, stepQ_ = 0, stepR_ = 0;
    uint64_t recip_ = 0, inner_ = 0;
};

// The pixels of one side of a resample: rows of width * bpp bytes without
// gaps.
struct Plane {
    uint8_t* pixels;
    int64_t width, height, bpp;
    uint8_t* Row(int64_t y) const { return pixels + static_cast<size_t>(y * width * bpp); }
};

// The horizontal taps of the current strip.
struct Across {
    const Tap* taps;
    int64_t n;       // taps, that is output pixels of the strip
    uint64_t inner;  // weight of each inner pixel
};

// One source row through the taps of a strip: B bytes per pixel, results
// with kMidBits fraction bits.
template <int B>
void HorizontalRow(const uint8_t* src, const Across& across, uint32_t* out) {
    for (int64_t x = 0; x < across.n; ++x, out += B) {
        const Tap& t = across.taps[x];
        const uint8_t* p = src + static_cast<size_t>(t.first) * B;
        if (t.count == 1) {
            for (int c = 0; c < B; ++c) out[c] = uint32_t{p[c]} << kMidBits;
            continue;
        }
        const uint8_t* q = p + static_cast<size_t>(t.count - 1) * B;
        for (int c = 0; c < B; ++c) {
            uint64_t acc = uint64_t{t.wFirst} * p[c] + uint64_t{t.wLast} * q[c];
            if (t.count > 2) {
                uint64_t inner = 0;
                for (const uint8_t* s = p + B + c; s < q; s += B) inner += *s;
                acc += (across.inner * inner + (uint64_t{1} << (kInnerExtraBits - 1))) >> kInnerExtraBits;
            }
            out[c] = static_cast<uint32_t>((acc + (uint64_t{1} << (kWeightBits - kMidBits - 1))) >>
                                           (kWeightBits - kMidBits));
        }
    }
}

using RowFn = void (*)(const uint8_t*, const Across&, uint32_t*);

RowFn RowFor(int64_t bytesPerPixel) {
    switch (bytesPerPixel) {
        case 1:
            return &HorizontalRow<1>;
        case 3:
            return &HorizontalRow<3>;
        default:
            return &HorizontalRow<4>;
    }
}

uint8_t ToLevel(uint64_t acc) {
    constexpr int shift = kWeightBits + kMidBits;
    const uint64_t v = (acc + (uint64_t{1} << (shift - 1))) >> shift;
    return static_cast<uint8_t>(v < 255 ? v : 255);
}

// Working memory of one strip, taken once for the call, and the horizontal
// results of the two source rows used last.
class Work {
  public:
    Work(const Plane& src, RowFn fn) : src_(src), fn_(fn) {}
    bool Take(int64_t taps, int64_t elements) {
        taps_.reset(new (std::nothrow) Tap[static_cast<size_t>(taps)]);
        const size_t n = static_cast<size_t>(elements);
        rows_.reset(new (std::nothrow) uint32_t[3 * n]);
        sums_.reset(new (std::nothrow) uint64_t[n]);
        if (!taps_ || !rows_ || !sums_) return false;
        slot_[0] = rows_.get();
        slot_[1] = rows_.get() + n;
        scratch_ = rows_.get() + 2 * n;
        return true;
    }
    // Starts a strip of n output pixels from output column x0.
    void NewStrip(int64_t from, int64_t to, int64_t x0, int64_t n) {
        AxisWalk walk(from, to, x0);
        for (int64_t x = 0; x < n; ++x) taps_[static_cast<size_t>(x)] = walk.Next();
        across_ = Across{taps_.get(), n, walk.inner()};
        row_[0] = row_[1] = -1;
    }
    uint64_t* sums() { return sums_.get(); }
    // Source row y through the strip's taps, into the scratch row.
    const uint32_t* Scratch(int64_t y) {
        fn_(src_.Row(y), across_, scratch_);
        return scratch_;
    }
    // Source row y through the strip's taps, made at most once while it is
    // one of the two rows used last.
    const uint32_t* Row(int64_t y) {
        for (int s = 0; s < 2; ++s)
            if (row_[s] == y) {
                last_ = s;
                return slot_[s];
            }
        const int s = 1 - last_;
        fn_(src_.Row(y), across_, slot_[s]);
        row_[s] = y;
        last_ = s;
        return slot_[s];
    }

  private:
    Plane src_;
    RowFn fn_;
    Across across_{nullptr, 0, 0};
    std::unique_ptr<Tap[]> taps_;
    std::unique_ptr<uint32_t[]> rows_;
    std::unique_ptr<uint64_t[]> sums_;
    uint32_t* slot_[2] = {nullptr, nullptr};
    uint32_t* scratch_ = nullptr;
    int64_t row_[2] = {-1, -1};
    int last_ = 0;
};

// One output row of a strip: n bytes at dst from the vertical tap t.
void VerticalRow(const Tap& t, uint64_t inner, size_t n, Work& work, uint8_t* dst) {
    const uint32_t* a = work.Row(t.first);
    if (t.count == 1) {
        for (size_t i = 0; i < n; ++i) dst[i] = ToLevel(uint64_t{a[i]} << kWeightBits);
        return;
    }
    uint64_t* sums = work.sums();
    if (t.count > 2) {
        std::fill(sums, sums + n, uint64_t{0});
        for (int64_t y = int64_t{t.first} + 1; y < int64_t{t.first} + t.count - 1; ++y) {
            const uint32_t* s = work.Scratch(y);
            for (size_t i = 0; i < n; ++i) sums[i] += s[i];
        }
    }
    // The inner rows went to the scratch row, so a is still kept.
    const uint32_t* b = work.Row(int64_t{t.first} + t.count - 1);
    const uint64_t wa = t.wFirst, wb = t.wLast;
    if (t.count == 2) {
        for (size_t i = 0; i < n; ++i) dst[i] = ToLevel(wa * a[i] + wb * b[i]);
        return;
    }
    const uint64_t half = uint64_t{1} << (kInnerExtraBits - 1);
    for (size_t i = 0; i < n; ++i)
        dst[i] = ToLevel(wa * a[i] + wb * b[i] + ((inner * sums[i] + half) >> kInnerExtraBits));
}

// Resamples src into dst (sizes differ on at least one axis), column strip
// by column strip. False when the working memory cannot be had.
bool Resample(Plane src, Plane dst) {
    if (src.width == 1 && dst.width == 1) {
        // A single column is laid out as a single row: resample it as one,
        // without the cost of a strip row per pixel.
        std::swap(src.width, src.height);
        std::swap(dst.width, dst.height);
    }
    const int64_t bpp = src.bpp;
    const int64_t stripPixels = std::max<int64_t>(1, std::min<int64_t>(dst.width, kStripElements / bpp));
    Work work(src, RowFor(bpp));
    if (!work.Take(stripPixels, stripPixels * bpp)) return false;
    for (int64_t x0 = 0; x0 < dst.width; x0 += stripPixels) {
        const int64_t n = std::min<int64_t>(stripPixels, dst.width - x0);
        work.NewStrip(src.width, dst.width, x0, n);
        AxisWalk down(src.height, dst.height, 0);
        for (int64_t y = 0; y < dst.height; ++y)
            VerticalRow(down.Next(), down.inner(), static_cast<size_t>(n * bpp), work, dst.Row(y) + x0 * bpp);
    }
    return true;
}

}  // namespace

extern "C" KO32BASE_API int32_t KO32BASE_CALL ko32BufferResampleEx(const int32_t* pNewWH, HKOBUF hSrc,
                                                                   HKOBUF* phNew, int32_t, int32_t, int32_t) {
    if (ShouldFail(BUF32_OP_RESAMPLE) || !pNewWH || !phNew) return 0;
    BufferRef src = Find(hSrc);
    if (!src) return 0;
    const int32_t w = pNewWH[0], h = pNewWH[1];
    BufferRef b = MakeBuffer(src->bitCount, w, h, src->kind);
    if (!b) return 0;
    if (w == src->width && h == src->height) {
        std::memcpy(b->pixels.get(), src->pixels.get(), src->bytes);
    } else if (!Resample(Plane{src->pixels.get(), src->width, src->height, src->bytesPerPixel},
                         Plane{b->pixels.get(), w, h, b->bytesPerPixel})) {
        return 0;
    }
    const HKOBUF handle = Insert(std::move(b));
    if (!handle) return 0;
    *phNew = handle;
    return 1;
}
