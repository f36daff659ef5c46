#include "style/distance_transform.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/band_check.h"
#include "core/thread_pool.h"
#include "koshadow.h"
#include "style/style_bands.h"

namespace ko {
namespace {

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The columns of a band of the pass down, a block at a time: the rows of a
// block are short runs, each read once a pass.
constexpr int32_t kColumnBlock = 64;

// Down the columns [x0, x1) (at most kColumnBlock): the distance to the
// nearest pixel on above or below; `beyond` where the column has none.
void DistancesDown(const uint8_t* on, int32_t w, int32_t h, int32_t x0, int32_t x1, int32_t beyond,
                   int32_t* out) {
    const size_t W = size_t(w), n = size_t(x1 - x0);
    const uint8_t* o = on + x0;
    int32_t* g = out + x0;
    for (size_t x = 0; x < n; ++x) g[x] = o[x] ? 0 : beyond;
    for (int32_t y = 1; y < h; ++y) {
        const int32_t* above = g + size_t(y - 1) * W;
        int32_t* row = g + size_t(y) * W;
        const uint8_t* in = o + size_t(y) * W;
        for (size_t x = 0; x < n; ++x) row[x] = in[x] ? 0 : (above[x] < beyond ? above[x] + 1 : beyond);
    }
    // Up again, the distance from below in d (a pixel is on where the
    // distance from above is 0).
    int32_t d[kColumnBlock];
    KO_CHECK_BAND(x0 >= 0 && x0 < x1 && x1 <= w && n <= size_t(kColumnBlock));
    for (size_t x = 0; x < n; ++x) d[x] = beyond;
    for (int32_t y = h - 1; y >= 0; --y) {
        int32_t* row = g + size_t(y) * W;
        for (size_t x = 0; x < n; ++x) {
            d[x] = row[x] == 0 ? 0 : (d[x] < beyond ? d[x] + 1 : beyond);
            if (d[x] < row[x]) row[x] = d[x];
        }
    }
}

// Along the row: the lower envelope of the parabolas (x - u)^2 + g(u)^2,
// its pieces' apexes in S and their starts in T; G holds the squares.
void DistancesAlong(int32_t* row, int32_t w, int32_t beyond, int64_t* G, int64_t* S, int64_t* T) {
    for (int32_t x = 0; x < w; ++x) G[x] = int64_t{row[x]} * row[x];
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

}  // namespace

bool SquaredDistances(const uint8_t* on, int32_t w, int32_t h, int32_t* out) {
    if (w <= 0 || h <= 0) return false;
    const size_t W = size_t(w);
    const int64_t pixels = int64_t{w} * h;
    // Beyond any real distance.
    const int32_t beyond = w + h;
    // The envelope's three rows for each thread.
    struct Slot {
        WorkArray<int64_t> g2, s, t;
    };
    Slots<Slot> slots;
    const int32_t threads = TakeSlots(PassThreads(pixels, h), [&](int32_t i) {
        Slot& s = slots[size_t(i)];
        return s.g2.Take(W) && s.s.Take(W) && s.t.Take(W);
    });
    if (threads == 0) return false;
    // The pass down takes a band of any number of column blocks, [begin,
    // end) of `blocks`, and runs them one block at a time: its scratch holds
    // one block.
    const int32_t blocks = (w + kColumnBlock - 1) / kColumnBlock;
    auto down = [&](int32_t begin, int32_t end, int32_t) {
        KO_CHECK_BAND(0 <= begin && begin < end && end <= blocks);
        for (int32_t b = begin; b < end; ++b)
            DistancesDown(on, w, h, b * kColumnBlock, std::min(w, (b + 1) * kColumnBlock), beyond, out);
        return true;
    };
    RunRowBands(blocks, BandRows(blocks, threads, 1), threads, BandBody(down));
    // The pass along takes a band of any number of rows, [begin, end) of h,
    // one row at a time: its slot's scratch holds one row of the envelope.
    auto along = [&](int32_t begin, int32_t end, int32_t slot) {
        KO_CHECK_BAND(0 <= begin && begin < end && end <= h && slot < threads);
        Slot& s = slots[size_t(slot)];
        for (int32_t y = begin; y < end; ++y)
            DistancesAlong(out + size_t(y) * W, w, beyond, s.g2.get(), s.s.get(), s.t.get());
        return true;
    };
    RunRowBands(h, BandRows(h, threads, 4), threads, BandBody(along));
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
    const uint8_t outside = grow ? 0 : 1;
    ForRowBands(fw * fh, int32_t(fh), [&](int32_t begin, int32_t end) {
        for (int32_t fy = begin; fy < end; ++fy) {
            uint8_t* row = o + size_t(fy) * FW;
            const int64_t y = int64_t{fy} - pad;
            if (y < 0 || y >= h) {
                std::memset(row, outside, FW);
                continue;
            }
            std::memset(row, outside, size_t(pad));
            const uint8_t* in = mask + size_t(y) * size_t(w);
            for (int32_t x = 0; x < w; ++x) row[size_t(pad) + size_t(x)] = (in[x] >= MASK_THRESHOLD) == grow;
            std::memset(row + size_t(pad) + size_t(w), outside, size_t(pad));
        }
    });
    WorkArray<int32_t> d(FW * FH);
    if (!d.ok() || !SquaredDistances(o, int32_t(fw), int32_t(fh), d.get())) return false;
    const int64_t limit = int64_t{amount} * amount;
    const int32_t* D = d.get();
    if (grow) {
        ForRowBands(fw * fh, int32_t(fh), [&](int32_t begin, int32_t end) {
            for (size_t i = size_t(begin) * FW; i < size_t(end) * FW; ++i) o[i] = D[i] <= limit ? 255 : 0;
        });
        *ow = int32_t(fw);
        *oh = int32_t(fh);
        return true;
    }
    // Choke: keep the pixels further than the amount from the outside, and
    // drop the ring again (o is no longer read, so in place is safe).
    ForRowBands(int64_t{w} * h, h, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y)
            for (int32_t x = 0; x < w; ++x)
                o[size_t(y) * size_t(w) + size_t(x)] =
                    D[(size_t(y) + 1) * FW + size_t(x) + 1] > limit ? 255 : 0;
    });
    *ow = w;
    *oh = h;
    return true;
}

}  // namespace ko
