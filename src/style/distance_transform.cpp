#include "style/distance_transform.h"

#include <cstring>
#include <limits>

#include "koshadow.h"

namespace ko {
namespace {

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

bool SquaredDistances(const uint8_t* on, int32_t w, int32_t h, int32_t* out) {
    if (w <= 0 || h <= 0) return false;
    const size_t W = size_t(w);
    // Down each column: the distance to the nearest pixel on above or below;
    // `beyond` (beyond any real distance) where the column has none.
    const int32_t beyond = w + h;
    for (int32_t x = 0; x < w; ++x) {
        int32_t d = beyond;
        for (int32_t y = 0; y < h; ++y) {
            d = on[size_t(y) * W + size_t(x)] ? 0 : (d < beyond ? d + 1 : beyond);
            out[size_t(y) * W + size_t(x)] = d;
        }
        d = beyond;
        for (int32_t y = h - 1; y >= 0; --y) {
            int32_t& g = out[size_t(y) * W + size_t(x)];
            d = g == 0 ? 0 : (d < beyond ? d + 1 : beyond);
            if (d < g) g = d;
        }
    }
    // Along each row: the lower envelope of the parabolas (x - u)^2 + g(u)^2,
    // its pieces' apexes in s and their starts in t.
    WorkArray<int64_t> g2(W), s(W), t(W);
    if (!g2.ok() || !s.ok() || !t.ok()) return false;
    int64_t* G = g2.get();
    int64_t* S = s.get();
    int64_t* T = t.get();
    for (int32_t y = 0; y < h; ++y) {
        int32_t* row = out + size_t(y) * W;
        for (size_t x = 0; x < W; ++x) G[x] = int64_t{row[x]} * row[x];
        auto f = [&](int64_t x, int64_t i) { return (x - i) * (x - i) + G[i]; };
        int32_t q = 0;
        S[0] = 0;
        T[0] = 0;
        for (int64_t u = 1; u < w; ++u) {
            while (q >= 0 && f(T[q], S[q]) > f(T[q], u)) --q;
            if (q < 0) {
                q = 0;
                S[0] = u;
            } else {
                const int64_t i = S[q];
                const int64_t sep = 1 + FloorDiv(u * u - i * i + G[u] - G[i], 2 * (u - i));
                if (sep < w) {
                    ++q;
                    S[q] = u;
                    T[q] = sep;
                }
            }
        }
        for (int64_t u = w - 1; u >= 0; --u) {
            const int64_t d = f(u, S[q]);
            const bool none = G[S[q]] >= int64_t{beyond} * beyond;
            row[u] = none || d > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                     : int32_t(d);
            if (u == T[q]) --q;
        }
    }
    return true;
}

bool SpreadMask(const uint8_t* mask, int32_t w, int32_t h, int32_t amount, WorkArray<uint8_t>* out,
                int32_t* ow, int32_t* oh) {
    // Spread: the frame grows by the amount and the distance is to the
    // silhouette. Choke: a ring of outside around the mask, and the distance
    // is to the outside.
    const bool grow = amount > 0;
    const int32_t pad = amount == 0 ? 0 : grow ? amount : 1;
    const int64_t fw = int64_t{w} + 2 * pad, fh = int64_t{h} + 2 * pad;
    if (fw * fh > std::numeric_limits<int32_t>::max()) return false;
    const size_t FW = size_t(fw), FH = size_t(fh);
    if (!out->Take(FW * FH)) return false;
    uint8_t* o = out->get();
    if (amount == 0) {
        std::memcpy(o, mask, size_t(w) * size_t(h));
        *ow = w;
        *oh = h;
        return true;
    }
    std::memset(o, grow ? 0 : 1, FW * FH);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool in = mask[size_t(y) * size_t(w) + size_t(x)] >= MASK_THRESHOLD;
            o[(size_t(y) + size_t(pad)) * FW + size_t(x) + size_t(pad)] = grow ? in : !in;
        }
    WorkArray<int32_t> d(FW * FH);
    if (!d.ok() || !SquaredDistances(o, int32_t(fw), int32_t(fh), d.get())) return false;
    const int64_t limit = int64_t{amount} * amount;
    const int32_t* D = d.get();
    if (grow) {
        for (size_t i = 0; i < FW * FH; ++i) o[i] = D[i] <= limit ? 255 : 0;
        *ow = int32_t(fw);
        *oh = int32_t(fh);
        return true;
    }
    // Choke: keep the pixels further than the amount from the outside, and
    // drop the ring again (rows keep their place, so in place is safe).
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            o[size_t(y) * size_t(w) + size_t(x)] = D[(size_t(y) + 1) * FW + size_t(x) + 1] > limit ? 255 : 0;
    *ow = w;
    *oh = h;
    return true;
}

}  // namespace ko
