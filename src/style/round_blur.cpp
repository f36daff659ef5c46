#include "style/round_blur.h"

#include <algorithm>
#include <cstring>

namespace ko {
namespace {

// The sum row and the row of zeros the passes down a strip share.
struct DownScratch {
    WorkArray<int32_t> sum;
    WorkArray<uint16_t> zeros;
    bool Take(int32_t n) {
        if (!sum.Take(size_t(n)) || !zeros.Take(size_t(n))) return false;
        std::memset(zeros.get(), 0, sizeof(uint16_t) * size_t(n));
        return true;
    }
};

bool IsIdentity(const BoxPass& p) { return p.r == 0 && p.edge == 0; }

// kBoxPasses down *plane, ending in *plane again (through *spare).
void PassesDown(Plane* plane, Plane* spare, const BoxPass* passes, bool perRow, DownScratch& s) {
    for (int32_t i = 0; i < kBoxPasses; ++i) {
        BoxPassDown(plane->data.get(), spare->data.get(), plane->width, plane->height, passes, perRow, s.sum.get(),
                    s.zeros.get());
        plane->Swap(*spare);
        spare->width = plane->width;
        spare->height = plane->height;
    }
}

// Counts a share of `units` as the pieces of a sweep are done.
struct SweepProgress {
    StyleProgress* progress;
    int32_t units, pieces, reported = 0;
    bool Done(int32_t piece) {
        const int32_t done = int32_t(int64_t{piece + 1} * units / pieces);
        if (done <= reported) return true;
        const bool go = progress->Step(done - reported);
        reported = done;
        return go;
    }
};

// The passes down the columns, a strip of columns at a time so that the
// strip's rows stay in the cache through all the passes.
constexpr int32_t kStripColumns = 128;

bool SweepDown(Plane* plane, const BoxPass* passes, bool perRow, DownScratch& s, StyleProgress* progress) {
    const int32_t w = plane->width, h = plane->height;
    Plane strip, stripSpare;
    const int32_t cw = std::min(w, kStripColumns);
    if (!strip.Take(cw, h) || !stripSpare.Take(cw, h)) return false;
    SweepProgress sweep{progress, kBoxPasses, (w + cw - 1) / cw};
    for (int32_t i = 0; i * cw < w; ++i) {
        const int32_t x0 = i * cw, k = std::min(cw, w - x0);
        strip.width = stripSpare.width = k;
        strip.height = stripSpare.height = h;
        for (int32_t y = 0; y < h; ++y) std::memcpy(strip.Row(y), plane->Row(y) + x0, sizeof(uint16_t) * size_t(k));
        PassesDown(&strip, &stripSpare, passes, perRow, s);
        for (int32_t y = 0; y < h; ++y) std::memcpy(plane->Row(y) + x0, strip.Row(y), sizeof(uint16_t) * size_t(k));
        if (!sweep.Done(i)) return false;
    }
    return true;
}

// The passes along the rows, a strip of rows at a time as the columns of a
// small plane, which the same passes run down.
bool SweepAcross(Plane* plane, const BoxPass& pass, DownScratch& s, StyleProgress* progress) {
    const int32_t w = plane->width, h = plane->height;
    Plane strip, stripSpare;
    if (!strip.Take(kStripRows, w) || !stripSpare.Take(kStripRows, w)) return false;
    SweepProgress sweep{progress, kBoxPasses, (h + kStripRows - 1) / kStripRows};
    for (int32_t i = 0; i * kStripRows < h; ++i) {
        const int32_t y0 = i * kStripRows, k = std::min(kStripRows, h - y0);
        strip.width = stripSpare.width = k;
        strip.height = stripSpare.height = w;
        RowsToStrip(plane->Row(y0), w, k, strip.data.get());
        PassesDown(&strip, &stripSpare, &pass, false, s);
        StripToRows(strip.data.get(), w, k, plane->Row(y0));
        if (!sweep.Done(i)) return false;
    }
    return true;
}

}  // namespace

int32_t RoundBlurPlane(Plane* plane, const BoxPass& pass, StyleProgress* progress) {
    if (IsIdentity(pass)) return progress->Step(kRoundBlurUnits) ? 1 : 0;
    DownScratch s;
    if (!s.Take(std::max(kStripColumns, kStripRows))) return 0;
    if (!SweepDown(plane, &pass, false, s, progress)) return 0;
    return SweepAcross(plane, pass, s, progress) ? 1 : 0;
}

int32_t GradedBlurPlane(Plane* plane, const BoxPass* passes, StyleProgress* progress) {
    const int32_t w = plane->width, h = plane->height;
    DownScratch s;
    if (!s.Take(kStripColumns)) return 0;
    if (!SweepDown(plane, passes, true, s, progress)) return 0;
    // Across: each row with its own pass, so row by row.
    int32_t reach = 0;
    for (int32_t y = 0; y < h; ++y) reach = std::max(reach, passes[y].r);
    WorkArray<uint16_t> scratch;
    if (!scratch.Take(size_t(w) + 2 * (size_t(reach) + 2))) return 0;
    for (int32_t i = 0; i < kBoxPasses; ++i) {
        for (int32_t y = 0; y < h; ++y) {
            if (IsIdentity(passes[y])) continue;
            BoxPassAlong(plane->Row(y), plane->Row(y), w, passes[y], scratch.get());
        }
        if (!progress->Step(1)) return 0;
    }
    return 1;
}

bool PadMaskIntoPlane(const uint8_t* mask, int32_t w, int32_t h, int32_t margin, Plane* plane) {
    const int64_t pw = int64_t{w} + 2 * int64_t{margin}, ph = int64_t{h} + 2 * int64_t{margin};
    if (pw > INT32_MAX || ph > INT32_MAX || pw * ph > INT32_MAX) return false;
    if (!plane->Take(int32_t(pw), int32_t(ph))) return false;
    const size_t stride = size_t(pw), m = size_t(margin);
    std::memset(plane->data.get(), 0, sizeof(uint16_t) * stride * m);
    for (int32_t y = 0; y < h; ++y) {
        uint16_t* out = plane->Row(int32_t(margin + y));
        const uint8_t* in = mask + size_t(y) * size_t(w);
        std::memset(out, 0, sizeof(uint16_t) * m);
        for (int32_t x = 0; x < w; ++x) out[m + size_t(x)] = static_cast<uint16_t>(in[x] * kLevelOne);
        std::memset(out + m + size_t(w), 0, sizeof(uint16_t) * m);
    }
    std::memset(plane->Row(int32_t(margin + h)), 0, sizeof(uint16_t) * stride * m);
    return true;
}

}  // namespace ko
