#include "style/reflection.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "core/simd_level.h"
#include "style/reflection_vectors.h"
#include "style/style_bands.h"
#include "style/style_plane.h"

namespace ko {
namespace {

// Each output row d is the box of radius r(d) over the mirrored rows
// [d - r, d + r] and the columns [x - r, x + r], both cut to the object.
// A band of rows keeps, for every column, the sums of the premultiplied
// channels (colour times alpha) and of alpha times 255 over the rows of its
// window, moving the window's ends one mirrored row at a time as d and r
// grow; a row's boxes are then differences of the running sums of those
// column sums. The sums wrap modulo 2^32; a box of the largest radius
// holds at most 241^2 * 65025 < 2^32, so every box, a difference of them,
// is exact, and the bands, which start their windows afresh, give the same
// bytes at every thread count.

// Quotients of whole numbers held exactly in doubles: floor(num / den)
// for 0 <= num < 2^53 and a quotient below 2^9. The double quotient is
// within 2^-43 of the true one, so its integer part is at most one off, and
// the products that check it stay below 2^53, exact too; the steps are
// plain selects, so a row's pixels run in vectors.
inline double Floor31(double v) {
    return double(int32_t(v));
}
inline double Quotient(double num, double den, double inverse) {
    double q = Floor31(num * inverse);
    q = q * den > num ? q - 1 : q;
    return (q + 1) * den <= num ? q + 1 : q;
}

// A row without blur: each pixel's colour, unchanged, and its alpha times
// the fade (at most 65536, so a * fade < 2^24), all 0 where that is 0. A
// function of its own, so that nothing it reads may alias the bytes it
// writes.
void FadeRow(const uint8_t* src, uint8_t* out, int32_t n, uint32_t fade) {
    if constexpr (std::endian::native == std::endian::little) {
        // Whole pixels, alpha in the top byte, so that the loop runs in vectors.
        for (int32_t x = 0; x < n; ++x) {
            uint32_t v;
            std::memcpy(&v, src + 4 * x, 4);
            const uint32_t alpha = std::min<uint32_t>(255, ((v >> 24) * fade + 32768) >> 16);
            v = alpha ? (v & 0xFFFFFFu) | alpha << 24 : 0;
            std::memcpy(out + 4 * x, &v, 4);
        }
    } else {
        for (int32_t x = 0; x < n; ++x) {
            const uint8_t* s = src + 4 * x;
            const uint32_t alpha = std::min<uint32_t>(255, (s[3] * fade + 32768) >> 16);
            const uint8_t keep = alpha ? 0xFF : 0;
            uint8_t* px = out + 4 * x;
            px[0] = s[0] & keep;
            px[1] = s[1] & keep;
            px[2] = s[2] & keep;
            px[3] = uint8_t(alpha);
        }
    }
}

// S[4x + k] = the sum of cols[4i + k] over i < x, for x in [0, w].
void RunningSums(uint32_t* S, const uint32_t* cols, int32_t w) {
    uint32_t run[4] = {0, 0, 0, 0};
    for (int32_t x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k) {
            S[4 * x + k] = run[k];
            run[k] += cols[4 * x + k];
        }
    for (int k = 0; k < 4; ++k) S[4 * w + k] = run[k];
}

// The column sums of one band's window of mirrored rows.
class Window {
  public:
    Window(const uint8_t* bgra, int32_t w, int32_t contact, uint32_t* cols, SimdLevel level)
        : bgra_(bgra), w_(w), contact_(contact), cols_(cols), level_(level) {}

    const uint32_t* Sums() const { return cols_; }

    // Moves the window to the mirrored rows [y0, y1), both ends at once
    // where both move down.
    void MoveTo(int32_t y0, int32_t y1) {
        if (y0_ == y1_ || y0 >= y1_ || y1 <= y0_) {
            std::memset(cols_, 0, size_t(w_) * 4 * sizeof(uint32_t));
            y0_ = y1_ = y0;
        }
        for (; y1_ < y1 && y0_ < y0; ++y1_, ++y0_) Step(Row(y1_), Row(y0_));
        for (; y1_ < y1; ++y1_) Step(Row(y1_), nullptr);
        for (; y0_ > y0;) Step(Row(--y0_), nullptr);
        for (; y0_ < y0; ++y0_) Step(nullptr, Row(y0_));
        for (; y1_ > y1;) Step(nullptr, Row(--y1_));
    }

  private:
    const uint8_t* Row(int32_t y) const { return bgra_ + size_t(contact_ - y) * size_t(w_) * 4; }

    // Adds the mirrored row `add` and takes away the row `take` (modulo
    // 2^32), either left out when null.
    void Step(const uint8_t* add, const uint8_t* take) {
        int32_t x = 0;
#if KO_SIMD_X86
        if (level_ != SimdLevel::kPortable) x = ReflectionColumnsSse2(cols_, add, take, w_);
#else
        (void)level_;
#endif
        for (; x < w_; ++x) {
            uint32_t* c = cols_ + 4 * x;
            if (add) {
                const uint8_t* p = add + 4 * x;
                c[0] += uint32_t(p[0] * p[3]);
                c[1] += uint32_t(p[1] * p[3]);
                c[2] += uint32_t(p[2] * p[3]);
                c[3] += uint32_t(p[3] * 255);
            }
            if (take) {
                const uint8_t* p = take + 4 * x;
                c[0] -= uint32_t(p[0] * p[3]);
                c[1] -= uint32_t(p[1] * p[3]);
                c[2] -= uint32_t(p[2] * p[3]);
                c[3] -= uint32_t(p[3] * 255);
            }
        }
    }

    const uint8_t* bgra_;
    int32_t w_, contact_;
    uint32_t* cols_;
    SimdLevel level_;
    int32_t y0_ = 0, y1_ = 0;
};

}  // namespace

bool ReflectionRecordOk(const REFLECTION& r) {
    return r.cbSize >= int32_t(sizeof(REFLECTION)) && r.nFlags == 0 && r.nOpacity >= 0 && r.nOpacity <= 100 &&
           r.nLength >= 1 && r.nLength <= KL_MAX_LENGTH && r.nBlur >= 0 && r.nBlur <= KL_MAX_REFLECTION_BLUR;
}

bool ReflectionFrameOf(const REFLECTION& r, const uint8_t* bgra, int32_t w, int32_t h, ReflectionFrame* out) {
    if (w <= 0 || h <= 0) return false;
    int32_t contact = -1;
    const size_t rowBytes = size_t(w) * 4;
    for (int32_t y = h - 1; y >= 0 && contact < 0; --y) {
        const uint8_t* row = bgra + size_t(y) * rowBytes;
        uint8_t any = 0;
        for (int32_t x = 0; x < w; ++x) any |= row[size_t(x) * 4 + 3];
        if (any) contact = y;
    }
    return ReflectionFrameAt(r, w, contact, out);
}

bool ReflectionFrameAt(const REFLECTION& r, int32_t w, int32_t contact, ReflectionFrame* out) {
    if (w <= 0 || contact < -1) return false;
    ReflectionFrame f;
    f.contact = contact;
    f.rows = f.contact < 0 ? 1 : std::min(r.nLength, f.contact + 1);
    f.margin = r.nBlur;
    const int64_t width = int64_t{w} + 2 * int64_t{f.margin};
    if (width > INT32_MAX / 4 || width * f.rows > INT32_MAX) return false;
    f.width = int32_t(width);
    *out = f;
    return true;
}

bool PaintReflection(const uint8_t* bgra, int32_t w, const REFLECTION& r, const ReflectionFrame& f,
                     uint8_t* out, StyleProgress* progress) {
    const size_t outBytes = size_t(f.width) * 4;
    if (f.contact < 0) {
        std::memset(out, 0, outBytes * size_t(f.rows));
        return progress->Step(kReflectionUnits);
    }
    // The mirrored rows a box may reach: the canvas's rows and the blur's
    // reach below the last of them, within the object.
    const int64_t L = r.nLength;
    const int32_t reach = int32_t(int64_t{r.nBlur} * (f.rows - 1) / L);
    const int32_t n = std::min(f.contact + 1, f.rows + reach);
    // Bands some windows tall, so that starting a window costs little beside
    // moving it; their height follows from the record alone.
    const int32_t bandRows = std::clamp(2 * (2 * reach + 1), 32, 512);
    const int32_t bands = (f.rows + bandRows - 1) / bandRows;
    struct BandSlot {
        WorkArray<uint32_t> cols, sums;
    };
    Slots<BandSlot> slots;
    const int32_t threads = TakeSlots(PassThreads(int64_t{f.width} * f.rows, bands), [&](int32_t t) {
        BandSlot& slot = slots[size_t(t)];
        return slot.cols.Take(size_t(w) * 4) && slot.sums.Take((size_t(w) + 1) * 4);
    });
    if (threads == 0) return false;
    const int32_t margin = f.margin;
    const SimdLevel level = ActiveSimdLevel();

    auto row = [&](int32_t d, Window& window, uint32_t* S) {
        const int64_t radius = int64_t{r.nBlur} * d / L;
        // The fade of this row in 1/65536.
        const int64_t fade = int64_t{r.nOpacity} * (L - d) * 65536 / (100 * L);
        uint8_t* o = out + size_t(d) * outBytes;
        const uint8_t* src = bgra + size_t(f.contact - d) * size_t(w) * 4;
        if (radius == 0) {
            // A box of one pixel: its colour, unchanged, and its alpha times
            // the fade (the sums' common factor 255 cancels); the margins
            // hold nothing.
            std::memset(o, 0, size_t(margin) * 4);
            std::memset(o + (size_t(margin) + size_t(w)) * 4, 0, size_t(f.width - margin - w) * 4);
            uint8_t* p = o + size_t(margin) * 4;
            FadeRow(src, p, w, uint32_t(fade));
            return;
        }
        window.MoveTo(int32_t(std::max<int64_t>(0, d - radius)),
                      int32_t(std::min<int64_t>(n, d + radius + 1)));
        const uint32_t* cols = window.Sums();
        RunningSums(S, cols, w);
        const int64_t area = (2 * radius + 1) * (2 * radius + 1);
        const ReflectionRow boxes{S,
                                  w,
                                  margin,
                                  int32_t(radius),
                                  double(fade),
                                  double(area * 255 * 65536),
                                  double(area * 255 * 32768)};
        int32_t X = 0;
#if KO_SIMD_X86
        if (level == SimdLevel::kAvx2) X = ReflectionPixelsAvx2(boxes, o, f.width);
        if (level == SimdLevel::kSse2) X = ReflectionPixelsSse2(boxes, o, f.width);
#endif
        const double inverse = 1.0 / boxes.divisor;
        for (; X < f.width; ++X) {
            const int64_t cx = int64_t{X} - margin;
            const uint32_t* hi = S + 4 * std::clamp<int64_t>(cx + radius + 1, 0, w);
            const uint32_t* lo = S + 4 * std::clamp<int64_t>(cx - radius, 0, w);
            // The sum of alpha times the fade is below 2^49 and the colours'
            // numerators below 2^40.
            const double alphaSum = double(hi[3] - lo[3]);
            const double alpha =
                std::min(255.0, Quotient(alphaSum * boxes.fade + boxes.half, boxes.divisor, inverse));
            const double den = alphaSum > 0 ? alphaSum : 1, share = 1.0 / den;
            const double halfSum = Floor31(alphaSum * 0.5);
            auto colour = [&](int k) {
                const double num = double(hi[k] - lo[k]) * 255 + halfSum;
                return alpha > 0 ? uint8_t(int32_t(std::min(255.0, Quotient(num, den, share)))) : uint8_t(0);
            };
            uint8_t* px = o + size_t(X) * 4;
            px[0] = colour(0);
            px[1] = colour(1);
            px[2] = colour(2);
            px[3] = uint8_t(int32_t(alpha));
        }
    };
    return RunPieces(bands, threads, kReflectionUnits, progress,
                     [&](int32_t begin, int32_t end, int32_t slot) {
                         BandSlot& scratch = slots[size_t(slot)];
                         for (int32_t b = begin; b < end; ++b) {
                             Window window(bgra, w, f.contact, scratch.cols.get(), level);
                             for (int32_t d = b * bandRows; d < std::min(f.rows, (b + 1) * bandRows); ++d)
                                 row(d, window, scratch.sums.get());
                         }
                     });
}

}  // namespace ko
