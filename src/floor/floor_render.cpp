// The floor projection renderer: every destination pixel is mapped back
// onto the silhouette and takes its value there, from the nearest pixel or
// as the plain mean of a 2 x 2 block.
//
// The fast drawing works a row at a time. The image row, and whether the
// row has any image at all, follow from the frame row alone; along the row
// fx is a monotone function of the column (the argument is written out in
// floor_bounds.cpp), so the columns whose image can be non-zero form one
// interval, found by bisection. Outside it the row is zero; inside it every
// fx is computed with the very operations of the plain mapping, a block of
// columns at a time, and sampled without further range tests.
#include "floor/floor_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "floor/floor_model.h"
#include "core/work_memory.h"
#include "services/buffer_service.h"

namespace ko {
namespace {

struct Canvas {
    FloorModel m;
    const uint8_t* src;  // the locked silhouette, w x h
    int32_t w, h;
    HKOBUF hDest;
    int32_t dw, dh;
    int32_t x0, y0;  // frame point of the destination's top-left pixel
    bool mean;       // the 2 x 2 mean, else the nearest pixel
};

uint8_t SampleNearest(const Canvas& c, double fx, double fy) {
    int32_t col, row;
    if (!FloorPixel(fx, &col) || !FloorPixel(fy, &row)) return 0;
    if (col < 0 || col >= c.w || row < 0 || row >= c.h) return 0;
    return c.src[static_cast<size_t>(row) * static_cast<size_t>(c.w) + static_cast<size_t>(col)];
}

// The mean of the block whose top-left pixel is (ix, iy); its pixels
// outside the silhouette count as 0.
uint8_t SampleMean(const Canvas& c, double fx, double fy) {
    int32_t ix, iy;
    if (!FloorPixel(fx, &ix) || !FloorPixel(fy, &iy)) return 0;
    if (ix < -1 || ix >= c.w || iy < -1 || iy >= c.h) return 0;
    uint32_t sum = 0;
    for (int32_t j = iy; j <= iy + 1; ++j) {
        if (j < 0 || j >= c.h) continue;
        const uint8_t* row = c.src + static_cast<size_t>(j) * static_cast<size_t>(c.w);
        if (ix >= 0) sum += row[ix];
        if (ix + 1 < c.w) sum += row[ix + 1];
    }
    return static_cast<uint8_t>(sum >> 2);
}

// One destination row, pixel by pixel through the buffer service and the
// whole mapping. False when a pixel has no address.
bool DrawRowPlain(const Canvas& c, int32_t dy) {
    const int32_t y = c.y0 + dy;
    for (int32_t dx = 0; dx < c.dw; ++dx) {
        uint8_t* p = buf32PointAddr(c.hDest, dx, dy);
        if (!p) return false;
        double fx, fy;
        if (!MapPoint(c.m, c.x0 + dx, y, c.w, c.h, DenRule::kRenderer, &fx, &fy)) {
            *p = 0;
        } else {
            *p = c.mean ? SampleMean(c, fx, fy) : SampleNearest(c, fx, fy);
        }
    }
    return true;
}

constexpr int32_t kBlock = 256;  // columns whose fx are computed together

// Work memory of the fast drawing, when it can be had: u of every frame
// column of the destination, and the 2 x 2 means of one pair of silhouette
// rows. Without it the same values are computed in place.
struct Work {
    const double* u = nullptr;  // indexed by destination column
    uint8_t* means = nullptr;   // one row of 2 x 2 means, w + 1 of them
};

// The truncations of fx of n columns of row r from their u, every one known
// to fit.
template <bool kOrtho>
inline void IndexFromU(const RowMap& r, const double* u, int32_t n, double wm1, int32_t* out) {
    const double cc = r.c, kk = r.k, dd = r.D;
    for (int32_t k = 0; k < n; ++k) {
        const double up = kOrtho ? u[k] : cc * u[k] / dd;
        out[k] = static_cast<int32_t>((kk + up + 1.0) * wm1 * 0.5);
    }
}

void IndexFromTable(const RowMap& r, const double* u, int32_t n, double wm1, int32_t* out) {
    r.ortho ? IndexFromU<true>(r, u, n, wm1, out) : IndexFromU<false>(r, u, n, wm1, out);
}

// The truncations of fx of the columns x .. x + n - 1 of row r, every one
// known to fit; u from the table when given.
void ColumnsIndex(const RowMap& r, const double* u, int32_t x, int32_t n, int32_t w, int32_t* out) {
    const double wm1 = static_cast<double>(w - 1);
    if (u) {
        IndexFromTable(r, u, n, wm1, out);
    } else if (w == 1) {
        const int32_t f = static_cast<int32_t>(MapColumn(r, -1.0, wm1));
        for (int32_t k = 0; k < n; ++k) out[k] = f;
    } else if (r.ortho) {
        for (int32_t k = 0; k < n; ++k) {
            const double uk = 2.0 * (static_cast<double>(x + k) / wm1) - 1.0;
            out[k] = static_cast<int32_t>((r.k + uk + 1.0) * wm1 * 0.5);
        }
    } else {
        const double cc = r.c, kk = r.k, dd = r.D;
        for (int32_t k = 0; k < n; ++k) {
            const double uk = 2.0 * (static_cast<double>(x + k) / wm1) - 1.0;
            out[k] = static_cast<int32_t>((kk + cc * uk / dd + 1.0) * wm1 * 0.5);
        }
    }
}

// One destination row through the row's locked address.
void DrawRowFast(const Canvas& c, const Work& work, int32_t dy, uint8_t* out) {
    const RowMap r = MapRow(c.m, FloorV(c.y0 + dy, c.h), c.h, DenRule::kRenderer);
    const double wd = static_cast<double>(c.w), hd = static_cast<double>(c.h);
    // Nearest pixel: -1 < f < size gives a pixel inside. 2 x 2 mean: the
    // block reaches the silhouette while -2 < f < size.
    const double low = c.mean ? -2.0 : -1.0;
    if (!r.mapped || !(r.fy > low && r.fy < hd)) {
        std::memset(out, 0, static_cast<size_t>(c.dw));
        return;
    }
    const int32_t iy = static_cast<int32_t>(r.fy);
    const int32_t a = c.x0, b = c.x0 + (c.dw - 1);
    const double wm1 = static_cast<double>(c.w - 1);
    auto fx = [&](int32_t x) { return MapColumn(r, FloorU(x, c.w), wm1); };
    const double fa = fx(a), fb = fx(b);
    if (std::isnan(fa) || std::isnan(fb)) {
        for (int32_t dx = 0; dx < c.dw; ++dx) {
            const double f = fx(a + dx);
            out[dx] = c.mean ? SampleMean(c, f, r.fy) : SampleNearest(c, f, r.fy);
        }
        return;
    }
    int32_t lo, hi;
    if (!OpenInterval(a, b, fa, fb, low, wd, fx, &lo, &hi)) {
        std::memset(out, 0, static_cast<size_t>(c.dw));
        return;
    }
    std::memset(out, 0, static_cast<size_t>(lo - a));
    std::memset(out + (hi - a) + 1, 0, static_cast<size_t>(b - hi));

    const size_t w = static_cast<size_t>(c.w);
    // A block of columns at a time: the truncations of fx, then the samples,
    // eight to a store.
    int32_t idx[kBlock];
    auto blocks = [&](auto&& sample) {
        for (int32_t x = lo; x <= hi; x += kBlock) {
            const int32_t n = std::min(kBlock, hi - x + 1);
            ColumnsIndex(r, work.u ? work.u + (x - a) : nullptr, x, n, c.w, idx);
            uint8_t* o = out + (x - a);
            int32_t k = 0;
            for (; k + 8 <= n; k += 8) {
                uint8_t eight[8];
                for (int32_t j = 0; j < 8; ++j) eight[j] = sample(idx[k + j]);
                std::memcpy(o + k, eight, 8);
            }
            for (; k < n; ++k) o[k] = sample(idx[k]);
        }
    };
    if (!c.mean) {
        const uint8_t* src = c.src + static_cast<size_t>(iy) * w;
        blocks([&](int32_t col) { return src[col]; });  // col in 0 .. w - 1
        return;
    }
    // The two rows of the block, either of which may lie outside.
    const uint8_t* top = iy >= 0 ? c.src + static_cast<size_t>(iy) * w : nullptr;
    const uint8_t* bottom = iy + 1 < c.h ? c.src + static_cast<size_t>(iy + 1) * w : nullptr;
    if (work.means) {
        // means[ix + 1] is the mean of the block whose left column is ix,
        // for ix in -1 .. w - 1: each row's sample is then one read.
        uint8_t* means = work.means;
        auto column = [&](size_t j) -> uint32_t { return (top ? top[j] : 0u) + (bottom ? bottom[j] : 0u); };
        means[0] = static_cast<uint8_t>(column(0) >> 2);
        if (top && bottom) {
            for (size_t j = 1; j < w; ++j)
                means[j] = static_cast<uint8_t>((top[j - 1] + top[j] + bottom[j - 1] + bottom[j]) >> 2);
        } else {
            const uint8_t* only = top ? top : bottom;
            for (size_t j = 1; j < w; ++j) means[j] = static_cast<uint8_t>((only[j - 1] + only[j]) >> 2);
        }
        means[w] = static_cast<uint8_t>(column(w - 1) >> 2);
        blocks([&](int32_t ix) { return means[ix + 1]; });
        return;
    }
    auto pair = [&](int32_t col) -> uint32_t { return (top ? top[col] : 0u) + (bottom ? bottom[col] : 0u); };
    blocks([&](int32_t ix) {
        uint32_t sum = 0;
        if (ix >= 0) sum += pair(ix);
        if (ix + 1 < c.w) sum += pair(ix + 1);
        return static_cast<uint8_t>(sum >> 2);
    });
}

// The largest table of u the fast drawing takes; wider destinations compute
// u in place.
constexpr int64_t kMaxTableColumns = int64_t{1} << 23;

int32_t Render(const SHADOWPARAM* pParam, HKOBUF hSilhouette, const HKOBUF* phDest, int32_t nSampling,
               int32_t nFloorLimit, const PROGRESSINFO* pProgress, bool plain) {
    if (!pParam || !phDest || !FloorRecordModelled(*pParam, nFloorLimit)) return 0;
    PROGRESSPROC pfn = pProgress ? pProgress->pfnProgress : nullptr;
    const intptr_t lParam = pProgress ? pProgress->lParam : 0;
    const int32_t startPercent = pProgress ? pProgress->nStartPercent : 0;
    const int32_t endPercent = pProgress ? pProgress->nEndPercent : 0;

    BUFINFO si, di;
    if (!buf32GetInfo(hSilhouette, &si) || !buf32GetInfo(*phDest, &di)) return 0;
    if (si.nBitCount != 8 || di.nBitCount != 8) return 0;
    // Only the two floor types place a destination in the frame; nothing is
    // drawn for the others.
    if (pParam->nType != ST_FLOOR && pParam->nType != ST_FLOOR_MIRROR) return 0;

    Canvas c{};
    c.m = MakeFloorModel(*pParam, nFloorLimit);
    c.w = si.nWidth;
    c.h = si.nHeight;
    c.hDest = *phDest;
    c.dw = di.nWidth;
    c.dh = di.nHeight;
    c.y0 = c.h - c.dh;
    c.x0 = pParam->nType == ST_FLOOR ? 0 : c.w - c.dw;
    c.mean = nSampling == 1;

    BufferLock silhouette(hSilhouette, BUF32_LOCK_READ);
    if (!silhouette.ok()) return 0;
    BufferLock dest(c.hDest, BUF32_LOCK_READWRITE);
    if (!dest.ok()) return 0;
    c.src = silhouette.bits();

    // The fast drawing's work memory; without it the same bytes come from
    // computing u and the 2 x 2 means in place.
    Work work;
    const int64_t uBytes = int64_t{c.dw} * int64_t{sizeof(double)};
    const int64_t meanBytes = int64_t{c.w} + 1;
    const bool wantTable = !plain && c.dw <= kMaxTableColumns && c.w <= kMaxTableColumns;
    std::optional<FixedBlock> block;
    if (wantTable) block.emplace(static_cast<size_t>(uBytes + meanBytes));
    if (block && block->ok()) {
        double* u = block->get<double>();
        for (int32_t i = 0; i < c.dw; ++i) u[i] = FloorU(c.x0 + i, c.w);
        work.u = u;
        work.means = block->get() + uBytes;
    }

    if (pfn) pfn(PROGRESS_BEGIN, startPercent, 0, lParam);
    int32_t result = 1;
    int32_t lastPercent = startPercent;
    for (int32_t dy = 0; dy < c.dh; ++dy) {
        if (plain) {
            if (!DrawRowPlain(c, dy)) {
                result = 0;
                break;
            }
        } else {
            uint8_t* row = buf32PointAddr(c.hDest, 0, dy);
            if (!row) {
                result = 0;
                break;
            }
            DrawRowFast(c, work, dy, row);
        }
        if (pfn) {
            const double rows = static_cast<double>(dy + 1);
            const double percent = static_cast<double>(startPercent) +
                                   rows *
                                       (static_cast<double>(endPercent) - static_cast<double>(startPercent)) /
                                       static_cast<double>(c.h);
            int32_t p;
            if (FloorPixel(percent, &p) && p > lastPercent) {
                pfn(PROGRESS_STEP, p, 0, lParam);
                lastPercent = p;
            }
        }
    }
    silhouette.Unlock();
    dest.Unlock();
    if (pfn) pfn(PROGRESS_END, endPercent, 0, lParam);
    return result;
}

}  // namespace

int32_t ProjectFloorShadow(const SHADOWPARAM* pParam, HKOBUF hSilhouette, const HKOBUF* phDest,
                           int32_t nSampling, int32_t nFloorLimit, const PROGRESSINFO* pProgress) {
    return Render(pParam, hSilhouette, phDest, nSampling, nFloorLimit, pProgress, false);
}

int32_t ProjectFloorShadowPlain(const SHADOWPARAM* pParam, HKOBUF hSilhouette, const HKOBUF* phDest,
                                int32_t nSampling, int32_t nFloorLimit, const PROGRESSINFO* pProgress) {
    return Render(pParam, hSilhouette, phDest, nSampling, nFloorLimit, pProgress, true);
}

}  // namespace ko
