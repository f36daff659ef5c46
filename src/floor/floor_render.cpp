// The floor projection renderer: every destination pixel is mapped back
// onto the silhouette and takes its value there, from the nearest pixel or
// as the mean of a 2 x 2 block.
//
// The fast drawing works a row at a time. The image row, and whether the
// row has any image at all, follow from the frame row alone; along the row
// fx is a monotone function of the column (the argument is written out in
// floor_bounds.cpp), so the columns whose image can be non-zero form one
// interval, found by a search that starts from the previous row's. Outside
// it the row is zero. Inside it, monotony also means that a run of columns
// takes its samples from the source columns between those of its two ends:
// where those are all one byte the run is filled with it. Only the columns
// of runs that are not flat have every fx computed, with the very
// operations of the reference mapping (four lanes at a time where the processor
// has AVX2), and are sampled without further range tests.
#include "floor/floor_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/band_check.h"
#include "core/flat_runs.h"
#include "core/simd_level.h"
#include "core/thread_pool.h"
#include "core/work_memory.h"
#include "floor/floor_model.h"
#include "floor/floor_render_vectors.h"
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
bool DrawRowReference(const Canvas& c, int32_t dy) {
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

constexpr int32_t kBlock = 256;  // columns tried as one flat run
constexpr int32_t kGroup = 32;   // columns of a block tried alone, and computed together

// Work memory of the fast drawing, when it can be had: u of every frame
// column of the destination, and the 2 x 2 means of one pair of silhouette
// rows. Without it the same values are computed in place.
struct Work {
    const double* u = nullptr;  // indexed by destination column
    uint8_t* means = nullptr;   // one row of 2 x 2 means, w + 1 of them
    bool avx2 = false;          // the 4-lane column arithmetic may be used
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

void IndexFromTable(const RowMap& r, const double* u, int32_t n, double wm1, bool avx2, int32_t* out) {
    int32_t k = 0;
#if KO_SIMD_X86
    if (avx2) k = FloorIndexFromUAvx2(r.k, r.c, r.D, r.ortho, u, n, wm1, out);
#else
    (void)avx2;
#endif
    r.ortho ? IndexFromU<true>(r, u + k, n - k, wm1, out + k)
            : IndexFromU<false>(r, u + k, n - k, wm1, out + k);
}

// The truncations of fx of the columns x .. x + n - 1 of row r, every one
// known to fit; u from the table when given.
void ColumnsIndex(const RowMap& r, const Work& work, int32_t a, int32_t x, int32_t n, int32_t w,
                  int32_t* out) {
    const double wm1 = static_cast<double>(w - 1);
    if (work.u) {
        IndexFromTable(r, work.u + (x - a), n, wm1, work.avx2, out);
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

// The truncation of fx of column x alone, by the same operations.
inline int32_t IndexAt(const RowMap& r, const Work& work, int32_t a, int32_t x, int32_t w) {
    if (work.u) {
        const double u = work.u[x - a];
        const double up = r.ortho ? u : r.c * u / r.D;
        return static_cast<int32_t>((r.k + up + 1.0) * static_cast<double>(w - 1) * 0.5);
    }
    int32_t out;
    ColumnsIndex(r, work, a, x, 1, w, &out);
    return out;
}

inline bool AllEqual(const uint8_t* p, size_t n, uint8_t v, bool avx2) {
#if KO_SIMD_X86
    if (avx2 && n >= 32) return FloorAllEqualAvx2(p, n, v);
#else
    (void)avx2;
#endif
    return AllBytesEqual(p, n, v);
}

// The 2 x 2 means of the blocks whose left column is ix0 .. ix1 (-1 .. w - 1)
// into means[ix + 1]; top or bottom is null for a row outside.
void FillMeans(const uint8_t* top, const uint8_t* bottom, int32_t w, int32_t ix0, int32_t ix1,
               uint8_t* means) {
    auto column = [&](int32_t j) -> uint32_t { return (top ? top[j] : 0u) + (bottom ? bottom[j] : 0u); };
    if (ix0 < 0) means[0] = static_cast<uint8_t>(column(0) >> 2);
    if (ix1 >= w - 1) means[w] = static_cast<uint8_t>(column(w - 1) >> 2);
    const int32_t j0 = std::max(ix0, 0), j1 = std::min(ix1, w - 2);
    uint8_t* m = means + 1;
    if (top && bottom) {
        for (int32_t j = j0; j <= j1; ++j)
            m[j] = static_cast<uint8_t>((top[j] + top[j + 1] + bottom[j] + bottom[j + 1]) >> 2);
    } else {
        const uint8_t* only = top ? top : bottom;
        for (int32_t j = j0; j <= j1; ++j) m[j] = static_cast<uint8_t>((only[j] + only[j + 1]) >> 2);
    }
}

// The first x in [a, b] for which pred holds (b + 1 when none), pred being
// false up to some x and true from there on, searched outwards from hint:
// neighbouring rows have their interval ends close together.
template <typename Pred>
int32_t FirstTrueNear(int32_t a, int32_t b, int32_t hint, Pred pred) {
    int64_t lo = a, hi = int64_t{b} + 1;  // the answer lies in [lo, hi]
    const int32_t h = std::clamp(hint, a, b);
    int64_t step = 1;
    if (pred(h)) {
        hi = h;
        for (;;) {
            const int64_t x = hi - step;
            if (x < lo) break;
            if (!pred(static_cast<int32_t>(x))) {
                lo = x + 1;
                break;
            }
            hi = x;
            step *= 2;
        }
    } else {
        lo = int64_t{h} + 1;
        for (;;) {
            const int64_t x = int64_t{h} + step;
            if (x > b) break;
            if (pred(static_cast<int32_t>(x))) {
                hi = x;
                break;
            }
            lo = x + 1;
            step *= 2;
        }
    }
    return FirstTrue(static_cast<int32_t>(lo), static_cast<int32_t>(hi - 1), pred);
}

// OpenInterval's answer, searched near the previous row's interval
// [hint->lo, hint->hi].
struct Interval {
    int32_t lo, hi;
};
template <typename F>
bool OpenIntervalNear(int32_t a, int32_t b, double fa, double fb, double low, double high, F f,
                      Interval* hint, int32_t* lo, int32_t* hi) {
    if (fa <= fb) {
        *lo = FirstTrueNear(a, b, hint->lo, [&](int32_t x) { return f(x) > low; });
        if (*lo > b) return false;
        *hi = FirstTrueNear(*lo, b, hint->hi + 1, [&](int32_t x) { return f(x) >= high; }) - 1;
    } else {
        *lo = FirstTrueNear(a, b, hint->lo, [&](int32_t x) { return f(x) < high; });
        if (*lo > b) return false;
        *hi = FirstTrueNear(*lo, b, hint->hi + 1, [&](int32_t x) { return f(x) <= low; }) - 1;
    }
    if (*hi < *lo) return false;
    *hint = Interval{*lo, *hi};
    return true;
}

// One destination row through the row's locked address.
//
// Inside the interval of columns with an image the row goes a block of
// columns at a time. fx being monotone, the source columns of a block lie
// between those of its two end columns; when every sample there is the
// same byte (as over the wide 0 and 255 areas of a mask) the block is
// filled with it, from two exact evaluations. Otherwise each group of
// columns of the block is tried the same way, and only the columns of a
// group that is not flat are computed together and sampled.
void DrawRowFast(const Canvas& c, const Work& work, int32_t dy, Interval* hint, uint8_t* out) {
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
    // u from the table where there is one: the same doubles as FloorU.
    auto fx = [&](int32_t x) { return MapColumn(r, work.u ? work.u[x - a] : FloorU(x, c.w), wm1); };
    const double fa = fx(a), fb = fx(b);
    if (std::isnan(fa) || std::isnan(fb)) {
        for (int32_t dx = 0; dx < c.dw; ++dx) {
            const double f = fx(a + dx);
            out[dx] = c.mean ? SampleMean(c, f, r.fy) : SampleNearest(c, f, r.fy);
        }
        return;
    }
    int32_t lo, hi;
    if (!OpenIntervalNear(a, b, fa, fb, low, wd, fx, hint, &lo, &hi)) {
        std::memset(out, 0, static_cast<size_t>(c.dw));
        return;
    }
    std::memset(out, 0, static_cast<size_t>(lo - a));
    std::memset(out + (hi - a) + 1, 0, static_cast<size_t>(b - hi));

    const size_t w = static_cast<size_t>(c.w);
    const uint8_t* src = nullptr;     // nearest: the sampled row
    const uint8_t* top = nullptr;     // 2 x 2 mean: the block's two rows,
    const uint8_t* bottom = nullptr;  // either of which may lie outside
    const uint8_t* samples;           // sample of source column ix, when a row of them is at hand
    if (!c.mean) {
        src = c.src + static_cast<size_t>(iy) * w;
        samples = src;
    } else {
        top = iy >= 0 ? c.src + static_cast<size_t>(iy) * w : nullptr;
        bottom = iy + 1 < c.h ? c.src + static_cast<size_t>(iy + 1) * w : nullptr;
        samples = work.means ? work.means + 1 : nullptr;
    }
    // Whether every sample of source columns s0 .. s1 is one byte, *v.
    auto flatSpan = [&](int32_t s0, int32_t s1, uint8_t* v) {
        if (!c.mean) {
            *v = src[s0];
            return AllEqual(src + s0, static_cast<size_t>(s1 - s0) + 1, *v, work.avx2);
        }
        // Blocks inside the silhouette over rows that are each one byte
        // there all have the same sum.
        if (s0 < 0 || s1 + 1 > c.w - 1) return false;
        const size_t n = static_cast<size_t>(s1 - s0) + 2;
        uint32_t sum = 0;
        for (const uint8_t* row : {top, bottom}) {
            if (!row) continue;
            if (!AllEqual(row + s0, n, row[s0], work.avx2)) return false;
            sum += 2u * row[s0];
        }
        *v = static_cast<uint8_t>(sum >> 2);
        return true;
    };
    auto pair = [&](int32_t col) -> uint32_t { return (top ? top[col] : 0u) + (bottom ? bottom[col] : 0u); };
    auto sampleInPlace = [&](int32_t ix) {
        uint32_t sum = 0;
        if (ix >= 0) sum += pair(ix);
        if (ix + 1 < c.w) sum += pair(ix + 1);
        return static_cast<uint8_t>(sum >> 2);
    };

    // Columns x .. x + n - 1 whose samples are not all one byte, their
    // end columns' source columns being e0 and e1.
    // Samples columns x .. x + n - 1, whose source columns are id[0 ..
    // n - 1], e0 and e1 at the ends.
    auto sampleGroup = [&](int32_t x, int32_t n, int32_t e0, int32_t e1, const int32_t* id) {
        uint8_t* o = out + (x - a);
        if (!samples) {
            for (int32_t k = 0; k < n; ++k) o[k] = sampleInPlace(id[k]);
            return;
        }
        if (c.mean) FillMeans(top, bottom, c.w, std::min(e0, e1), std::max(e0, e1), work.means);
        int32_t k = 0;
        for (; k + 8 <= n; k += 8) {
            uint8_t eight[8];
            for (int32_t q = 0; q < 8; ++q) eight[q] = samples[id[k + q]];
            std::memcpy(o + k, eight, 8);
        }
        for (; k < n; ++k) o[k] = samples[id[k]];
    };
    // Where the last block that was not flat had no flat group either, the
    // next such block has all its columns computed at once and its groups
    // tried from those: textured areas then cost no extra evaluations.
    bool textured = false;
    // One block of columns at a time: idx holds one block's indices.
    int32_t idx[kBlock];
    for (int32_t x = lo; x <= hi; x += kBlock) {
        const int32_t n = std::min(kBlock, hi - x + 1);
        const int32_t e0 = IndexAt(r, work, a, x, c.w), e1 = IndexAt(r, work, a, x + n - 1, c.w);
        uint8_t v;
        if (flatSpan(std::min(e0, e1), std::max(e0, e1), &v)) {
            std::memset(out + (x - a), v, static_cast<size_t>(n));
            continue;
        }
        if (textured) ColumnsIndex(r, work, a, x, n, c.w, idx);
        bool anyFlat = false;
        for (int32_t k = 0; k < n; k += kGroup) {
            const int32_t m = std::min(kGroup, n - k);
            int32_t g0, g1;
            if (textured) {
                g0 = idx[k];
                g1 = idx[k + m - 1];
            } else {
                g0 = k == 0 ? e0 : IndexAt(r, work, a, x + k, c.w);
                g1 = k + m == n ? e1 : IndexAt(r, work, a, x + k + m - 1, c.w);
            }
            if (flatSpan(std::min(g0, g1), std::max(g0, g1), &v)) {
                std::memset(out + (x + k - a), v, static_cast<size_t>(m));
                anyFlat = true;
                continue;
            }
            if (!textured) ColumnsIndex(r, work, a, x + k, m, c.w, idx + k);
            sampleGroup(x + k, m, g0, g1, idx + k);
        }
        textured = !anyFlat;
    }
}

// The largest table of u the fast drawing takes; wider destinations compute
// u in place.
constexpr int64_t kMaxTableColumns = int64_t{1} << 23;

// The fast drawing on several threads: the rows' addresses first, asked
// of the buffer service in order as one thread would ask, up to the first
// it refuses (*result 0 then, and the rows above it are drawn); then the
// rows in bands, each worker with its own row of means, while the calling
// thread reports each row as one thread would after drawing it. False
// when the scratch memory cannot be had: the caller then draws on its own.
template <class Report>
bool DrawRowsOnThreads(const Canvas& c, const Work& work, int32_t threads, Report& report, int32_t* result) {
    const size_t rowsBytes = (static_cast<size_t>(c.dh) * sizeof(uint8_t*) + 63) / 64 * 64;
    const size_t meansBytes = work.means ? (static_cast<size_t>(c.w) + 1 + 63) / 64 * 64 : 0;
    ScratchLease scratch(rowsBytes + static_cast<size_t>(threads) * meansBytes);
    if (!scratch.get()) return false;
    uint8_t** rows = scratch.get<uint8_t*>();
    int32_t drawn = c.dh;
    for (int32_t dy = 0; dy < c.dh; ++dy) {
        if (!(rows[dy] = buf32PointAddr(c.hDest, 0, dy))) {
            drawn = dy;
            *result = 0;
            break;
        }
    }
    auto gate = [&](int32_t begin, int32_t end) {
        for (int32_t dy = begin; dy < end; ++dy) report(dy);
        return end;
    };
    // A band holds any number of destination rows, [begin, end) of drawn,
    // drawn one at a time with the slot's one row of means (w + 1 of them).
    auto body = [&](int32_t begin, int32_t end, int32_t slot) {
        KO_CHECK_BAND(0 <= begin && begin < end && end <= drawn && 0 <= slot && slot < threads);
        Work own = work;
        if (work.means) own.means = scratch.get() + rowsBytes + static_cast<size_t>(slot) * meansBytes;
        Interval hint{c.x0, c.x0 + (c.dw - 1)};
        for (int32_t dy = begin; dy < end; ++dy) DrawRowFast(c, own, dy, &hint, rows[dy]);
        return true;
    };
    RunRowBands(drawn, BandRows(drawn, threads, 4), threads, BandGate(gate), BandBody(body));
    return true;
}

int32_t Render(const SHADOWPARAM* pParam, HKOBUF hSilhouette, const HKOBUF* phDest, int32_t nSampling,
               int32_t nFloorLimit, const PROGRESSINFO* pProgress, bool reference) {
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
    const bool wantTable = !reference && c.dw <= kMaxTableColumns && c.w <= kMaxTableColumns;
    std::optional<FixedBlock> block;
    if (wantTable) block.emplace(static_cast<size_t>(uBytes + meanBytes));
    if (block && block->ok()) {
        double* u = block->get<double>();
        for (int32_t i = 0; i < c.dw; ++i) u[i] = FloorU(c.x0 + i, c.w);
        work.u = u;
        work.means = block->get() + uBytes;
    }
    work.avx2 = ActiveSimdLevel() == SimdLevel::kAvx2;

    if (pfn) pfn(PROGRESS_BEGIN, startPercent, 0, lParam);
    int32_t result = 1;
    int32_t lastPercent = startPercent;
    auto report = [&](int32_t dy) {
        if (!pfn) return;
        const double rows = static_cast<double>(dy + 1);
        const double percent = static_cast<double>(startPercent) +
                               rows * (static_cast<double>(endPercent) - static_cast<double>(startPercent)) /
                                   static_cast<double>(c.h);
        int32_t p;
        if (FloorPixel(percent, &p) && p > lastPercent) {
            pfn(PROGRESS_STEP, p, 0, lParam);
            lastPercent = p;
        }
    };
    const int32_t threads = reference ? 1 : PassThreads(int64_t{c.dw} * c.dh, c.dh);
    if (threads > 1 && DrawRowsOnThreads(c, work, threads, report, &result)) {
        silhouette.Unlock();
        dest.Unlock();
        if (pfn) pfn(PROGRESS_END, endPercent, 0, lParam);
        return result;
    }
    Interval hint{c.x0, c.x0 + (c.dw - 1)};
    for (int32_t dy = 0; dy < c.dh; ++dy) {
        if (reference) {
            if (!DrawRowReference(c, dy)) {
                result = 0;
                break;
            }
        } else {
            uint8_t* row = buf32PointAddr(c.hDest, 0, dy);
            if (!row) {
                result = 0;
                break;
            }
            DrawRowFast(c, work, dy, &hint, row);
        }
        report(dy);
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

int32_t ProjectFloorShadowReference(const SHADOWPARAM* pParam, HKOBUF hSilhouette, const HKOBUF* phDest,
                                    int32_t nSampling, int32_t nFloorLimit, const PROGRESSINFO* pProgress) {
    return Render(pParam, hSilhouette, phDest, nSampling, nFloorLimit, pProgress, true);
}

}  // namespace ko
