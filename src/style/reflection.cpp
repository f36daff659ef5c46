#include "style/reflection.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "style/style_bands.h"
#include "style/style_plane.h"

namespace ko {
namespace {

// The table holds, for every corner (x, y), the sums of the premultiplied
// channels (colour times alpha) and of alpha times 255 over the mirrored
// rows above and the columns left of it, less the carry of the bands of
// rows above (see PaintReflection). Its sums wrap modulo 2^32, which
// leaves the sum of any box exact while that is below 2^32: a box of the
// largest radius holds at most 241^2 * 65025 < 2^32.
struct Sums {
    uint32_t c[4];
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
        for (int32_t x = 0; x < w; ++x)
            if (row[size_t(x) * 4 + 3]) {
                contact = y;
                break;
            }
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
    const int32_t reach = int32_t(int64_t{r.nBlur} * (f.rows - 1) / r.nLength);
    const int32_t n = std::min(f.contact + 1, f.rows + reach);
    const size_t W = size_t(w) + 1;
    // The table is built in bands of rows that do not touch each other:
    // table row t (the sums over the mirrored rows above it) is the band's
    // own sums from its first row, plus the carry of the bands above, a row
    // of sums kept for each band. The bands run on the pool; the sums are
    // exact, so the bytes are the same at every thread count.
    constexpr int32_t kBandRows = 64;
    const int32_t bands = (n + kBandRows - 1) / kBandRows;
    WorkArray<Sums> table(W * (size_t(n) + 1)), carries(W * size_t(bands));
    if (!table.ok() || !carries.ok()) return false;
    Sums* S = table.get();
    Sums* C = carries.get();
    std::memset(S, 0, W * sizeof(Sums));
    std::memset(C, 0, W * sizeof(Sums));
    // The band of table row t: rows 1..kBandRows are band 0, and row 0, all
    // 0, is too.
    auto bandOf = [](int32_t t) { return t == 0 ? 0 : (t - 1) / kBandRows; };
    const int32_t threads = PassThreads(int64_t{f.width} * f.rows + int64_t(W) * n, std::max(bands, f.rows));
    if (!RunPieces(bands, threads, kReflectionUnits / 2, progress, [&](int32_t begin, int32_t end, int32_t) {
            for (int32_t b = begin; b < end; ++b) {
                const int32_t first = b * kBandRows, last = std::min(n, first + kBandRows);
                for (int32_t d = first; d < last; ++d) {
                    const uint8_t* src = bgra + size_t(f.contact - d) * size_t(w) * 4;
                    // A band's first row starts from row 0, all 0 and never written.
                    const Sums* above = d == first ? S : S + size_t(d) * W;
                    Sums* row = S + (size_t(d) + 1) * W;
                    Sums run{};
                    row[0] = Sums{};
                    for (int32_t x = 0; x < w; ++x) {
                        const uint32_t a = src[4 * x + 3];
                        for (int k = 0; k < 3; ++k) run.c[k] += uint32_t(src[4 * x + k]) * a;
                        run.c[3] += a * 255u;
                        for (int k = 0; k < 4; ++k) row[x + 1].c[k] = above[x + 1].c[k] + run.c[k];
                    }
                }
            }
        }))
        return false;
    for (int32_t b = 1; b < bands; ++b) {
        const Sums* before = C + size_t(b - 1) * W;
        const Sums* end = S + size_t(b) * kBandRows * W;  // the last row of band b - 1
        Sums* carry = C + size_t(b) * W;
        for (size_t x = 0; x < W; ++x)
            for (int k = 0; k < 4; ++k) carry[x].c[k] = before[x].c[k] + end[x].c[k];
    }

    const int64_t L = r.nLength;
    return RunPieces(
        f.rows, threads, kReflectionUnits / 2, progress, [&](int32_t begin, int32_t end, int32_t) {
            for (int32_t d = begin; d < end; ++d) {
                const int64_t radius = int64_t{r.nBlur} * d / L;
                const int64_t area = (2 * radius + 1) * (2 * radius + 1);
                // The fade of this row in 1/65536, and the divisor of its alpha.
                const int64_t fade = int64_t{r.nOpacity} * (L - d) * 65536 / (100 * L);
                const int64_t divisor = area * 255 * 65536;
                const int32_t y0 = int32_t(std::max<int64_t>(0, d - radius));
                const int32_t y1 = int32_t(std::min<int64_t>(n, d + radius + 1));
                const Sums* top = S + size_t(y0) * W;
                const Sums* bottom = S + size_t(y1) * W;
                const Sums* topCarry = C + size_t(bandOf(y0)) * W;
                const Sums* bottomCarry = C + size_t(bandOf(y1)) * W;
                uint8_t* o = out + size_t(d) * outBytes;
                for (int32_t X = 0; X < f.width; ++X) {
                    const int64_t cx = int64_t{X} - f.margin;
                    const int32_t x0 = int32_t(std::clamp<int64_t>(cx - radius, 0, w));
                    const int32_t x1 = int32_t(std::clamp<int64_t>(cx + radius + 1, 0, w));
                    uint32_t box[4];
                    for (int k = 0; k < 4; ++k)
                        box[k] = (bottom[x1].c[k] - bottom[x0].c[k] + bottomCarry[x1].c[k] -
                                  bottomCarry[x0].c[k]) -
                                 (top[x1].c[k] - top[x0].c[k] + topCarry[x1].c[k] - topCarry[x0].c[k]);
                    const int64_t alphaSum = box[3];
                    const int64_t alpha = (alphaSum * fade + divisor / 2) / divisor;
                    uint8_t* px = o + size_t(X) * 4;
                    if (alpha == 0) {
                        px[0] = px[1] = px[2] = px[3] = 0;
                        continue;
                    }
                    for (int k = 0; k < 3; ++k)
                        px[k] = uint8_t(
                            std::min<int64_t>(255, (int64_t{box[k]} * 255 + alphaSum / 2) / alphaSum));
                    px[3] = uint8_t(std::min<int64_t>(255, alpha));
                }
            }
        });
}

}  // namespace ko
