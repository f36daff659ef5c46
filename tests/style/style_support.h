// Helpers of the style tests: discs, a float Gaussian to measure the round
// blur against, and contour measurements.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "ko_test.h"
#include "koshadow_style.h"

namespace kostyle {

// A w x h image of bytes.
struct Image {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    uint8_t at(int32_t x, int32_t y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

inline Image FromBuffer(HKOBUF hb) {
    Image im;
    buf32GetWHU(hb, &im.w, &im.h, nullptr);
    im.px = kotest::Pixels(hb);
    return im;
}

// A hard disc of radius r centred in a (2r + 1 + 2 pad)-pixel square.
inline HKOBUF MakeDisc(int32_t r, int32_t pad = 0) {
    const int32_t side = 2 * r + 1 + 2 * pad, c = r + pad;
    return kotest::MakeMask(side, side, [&](int32_t x, int32_t y) {
        return uint8_t((x - c) * (x - c) + (y - c) * (y - c) <= r * r ? 255 : 0);
    });
}

inline STYLESHADOW Style(int32_t blur, int32_t spread = 0, int32_t x = 0, int32_t y = 0, int32_t flags = 0) {
    STYLESHADOW s{};
    s.cbSize = sizeof s;
    s.nFlags = flags;
    s.nX = x;
    s.nY = y;
    s.nBlur = blur;
    s.nSpread = spread;
    s.nOpacity = 100;
    return s;
}

// The w x h mask (at `ox`, `oy` of a frame of fw x fh) convolved with a float
// Gaussian of sigma, separably, in doubles.
inline std::vector<double> FloatGaussian(const Image& m, int32_t ox, int32_t oy, int32_t fw, int32_t fh,
                                         double sigma) {
    const int32_t k = int32_t(std::ceil(5 * sigma));
    std::vector<double> g(size_t(2 * k + 1));
    double sum = 0;
    for (int32_t i = -k; i <= k; ++i)
        sum += g[size_t(i + k)] = std::exp(-double(i) * i / (2 * sigma * sigma));
    for (double& v : g) v /= sum;
    std::vector<double> rows(size_t(fw) * size_t(m.h), 0.0), out(size_t(fw) * size_t(fh), 0.0);
    for (int32_t y = 0; y < m.h; ++y)
        for (int32_t x = 0; x < m.w; ++x) {
            const double v = m.at(x, y);
            if (v == 0) continue;
            for (int32_t i = -k; i <= k; ++i) {
                const int32_t fx = ox + x + i;
                if (fx >= 0 && fx < fw) rows[size_t(y) * size_t(fw) + size_t(fx)] += v * g[size_t(i + k)];
            }
        }
    for (int32_t y = 0; y < m.h; ++y)
        for (int32_t i = -k; i <= k; ++i) {
            const int32_t fy = oy + y + i;
            if (fy < 0 || fy >= fh) continue;
            for (int32_t x = 0; x < fw; ++x)
                out[size_t(fy) * size_t(fw) + size_t(x)] +=
                    rows[size_t(y) * size_t(fw) + size_t(x)] * g[size_t(i + k)];
        }
    return out;
}

// Where the levels along a ray from (cx, cy) in steps (dx, dy) first fall
// below `level`, in pixels from the centre, interpolated between samples.
inline double Crossing(const Image& im, int32_t cx, int32_t cy, int32_t dx, int32_t dy, double level) {
    double prev = im.at(cx, cy);
    for (int32_t i = 1;; ++i) {
        const int32_t x = cx + i * dx, y = cy + i * dy;
        const double v = (x >= 0 && y >= 0 && x < im.w && y < im.h) ? im.at(x, y) : 0.0;
        if (v < level) {
            const double step = std::sqrt(double(dx * dx + dy * dy));
            return (i - 1 + (prev - level) / (prev - v)) * step;
        }
        prev = v;
    }
}

}  // namespace kostyle
