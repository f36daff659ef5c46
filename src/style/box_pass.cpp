#include "style/box_pass.h"

#include <cmath>
#include <cstring>

namespace ko {

BoxPass BoxPassForSigma(double sigma) {
    BoxPass p;
    if (!(sigma > 0.0)) return p;
    // Each pass carries a fifth of the variance. The widest box whose
    // variance r (r + 1) / 3 does not exceed it, then the end weight that
    // makes up the rest.
    const double v = sigma * sigma / kBoxPasses;
    int32_t r = static_cast<int32_t>((std::sqrt(12.0 * v + 1.0) - 1.0) / 2.0);
    while (r > 0 && double(r) * (r + 1) / 3.0 > v) --r;
    while (double(r + 1) * (r + 2) / 3.0 <= v) ++r;
    const double a = (2.0 * r + 1.0) * (v - double(r) * (r + 1) / 3.0) / (2.0 * ((r + 1.0) * (r + 1.0) - v));
    // The largest power-of-two scale, up to 4096, for which every sum of
    // 2r + 3 levels times the scale stays below 2^31.
    const int64_t limit = (int64_t{1} << 31) / (int64_t{65535} * (2 * int64_t{r} + 3));
    int32_t scale = 1;
    while (scale < 4096 && 2 * int64_t{scale} <= limit) scale *= 2;
    p.r = r;
    p.scale = scale;
    p.edge = static_cast<int32_t>(a * scale + 0.5);
    p.inv = static_cast<float>(1.0 / (double(scale) * (2.0 * r + 1.0) + 2.0 * p.edge));
    return p;
}

void BoxOutputRow(const int32_t* sum, const uint16_t* lo, const uint16_t* hi, const BoxPass& p, uint16_t* out,
                  int32_t n) {
    const int32_t scale = p.scale, edge = p.edge;
    const float inv = p.inv;
    for (int32_t x = 0; x < n; ++x) {
        const int32_t acc = scale * sum[x] + edge * (int32_t(lo[x]) + int32_t(hi[x]));
        out[x] = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(acc) * inv + 0.5f));
    }
}

void AddRow(int32_t* sum, const uint16_t* row, int32_t n) {
    for (int32_t x = 0; x < n; ++x) sum[x] += row[x];
}

void SubRow(int32_t* sum, const uint16_t* row, int32_t n) {
    for (int32_t x = 0; x < n; ++x) sum[x] -= row[x];
}

void BoxPassDown(const uint16_t* in, uint16_t* out, int32_t w, int32_t h, const BoxPass* passes, bool perRow,
                 int32_t* sum, const uint16_t* zeros) {
    const size_t stride = size_t(w);
    auto row = [&](int32_t y) { return y >= 0 && y < h ? in + size_t(y) * stride : zeros; };
    std::memset(sum, 0, sizeof(int32_t) * stride);
    // The window [lo, hi] of the rows summed; it follows each output row's
    // own reach, whichever way that moves.
    int32_t lo = 0, hi = -1;
    for (int32_t y = 0; y < h; ++y) {
        const BoxPass& p = passes[perRow ? y : 0];
        const int32_t wantLo = y - p.r, wantHi = y + p.r;
        while (hi < wantHi) {
            ++hi;
            if (hi >= 0 && hi < h) AddRow(sum, row(hi), w);
        }
        while (lo > wantLo) {
            --lo;
            if (lo >= 0 && lo < h) AddRow(sum, row(lo), w);
        }
        while (hi > wantHi) {
            if (hi >= 0 && hi < h) SubRow(sum, row(hi), w);
            --hi;
        }
        while (lo < wantLo) {
            if (lo >= 0 && lo < h) SubRow(sum, row(lo), w);
            ++lo;
        }
        BoxOutputRow(sum, row(wantLo - 1), row(wantHi + 1), p, out + size_t(y) * stride, w);
    }
}

void BoxPassAlong(const uint16_t* in, uint16_t* out, int32_t n, const BoxPass& p, uint16_t* scratch) {
    const int32_t pad = p.r + 2;
    std::memset(scratch, 0, sizeof(uint16_t) * size_t(pad));
    std::memcpy(scratch + pad, in, sizeof(uint16_t) * size_t(n));
    std::memset(scratch + pad + n, 0, sizeof(uint16_t) * size_t(pad));
    const uint16_t* t = scratch + pad;
    int32_t sum = 0;
    for (int32_t i = -p.r; i <= p.r; ++i) sum += t[i];
    const int32_t scale = p.scale, edge = p.edge, r = p.r;
    const float inv = p.inv;
    for (int32_t x = 0; x < n; ++x) {
        const int32_t acc = scale * sum + edge * (int32_t(t[x - r - 1]) + int32_t(t[x + r + 1]));
        out[x] = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(acc) * inv + 0.5f));
        sum += int32_t(t[x + r + 1]) - int32_t(t[x - r]);
    }
}

void TransposePlane(const uint16_t* in, uint16_t* out, int32_t w, int32_t h) {
    constexpr int32_t kTile = 32;
    for (int32_t y0 = 0; y0 < h; y0 += kTile) {
        const int32_t y1 = y0 + kTile < h ? y0 + kTile : h;
        for (int32_t x0 = 0; x0 < w; x0 += kTile) {
            const int32_t x1 = x0 + kTile < w ? x0 + kTile : w;
            for (int32_t y = y0; y < y1; ++y) {
                const uint16_t* src = in + size_t(y) * size_t(w);
                for (int32_t x = x0; x < x1; ++x) out[size_t(x) * size_t(h) + size_t(y)] = src[x];
            }
        }
    }
}

}  // namespace ko
