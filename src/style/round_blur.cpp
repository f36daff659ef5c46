#include "style/round_blur.h"

#include <algorithm>
#include <cstring>

namespace ko {
namespace {

// The sum row, the row of zeros and the two strips the passes down a strip
// of n columns and `rows` rows share.
struct DownScratch {
    WorkArray<int32_t> sum;
    WorkArray<uint16_t> zeros, stripA, stripB;
    bool Take(int32_t n, int64_t levels) {
        if (!sum.Take(size_t(n)) || !zeros.Take(size_t(n)) || !stripA.Take(size_t(levels)) ||
            !stripB.Take(size_t(levels)))
            return false;
        std::memset(zeros.get(), 0, sizeof(uint16_t) * size_t(n));
        return true;
    }
};

bool IsIdentity(const BoxPass& p) {
    return p.r == 0 && p.edge == 0;
}

// kBoxPasses down the w columns of h rows at `at` (rows `stride` apart),
// in place, through the two strips of w x h levels.
void PassesDown(uint16_t* at, size_t stride, int32_t w, int32_t h, const BoxPass* passes, bool perRow,
                DownScratch& s) {
    uint16_t* a = s.stripA.get();
    uint16_t* b = s.stripB.get();
    const size_t k = size_t(w);
    BoxPassDown(at, stride, a, k, w, h, passes, perRow, s.sum.get(), s.zeros.get());
    for (int32_t i = 1; i + 1 < kBoxPasses; ++i) {
        BoxPassDown(a, k, b, k, w, h, passes, perRow, s.sum.get(), s.zeros.get());
        std::swap(a, b);
    }
    BoxPassDown(a, k, at, stride, w, h, passes, perRow, s.sum.get(), s.zeros.get());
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
    const int32_t cw = std::min(w, kStripColumns);
    SweepProgress sweep{progress, kBoxPasses, (w + cw - 1) / cw};
    for (int32_t i = 0; i * cw < w; ++i) {
        const int32_t x0 = i * cw, k = std::min(cw, w - x0);
        PassesDown(plane->data.get() + x0, size_t(w), k, h, passes, perRow, s);
        if (!sweep.Done(i)) return false;
    }
    return true;
}

// The passes along the rows, a strip of rows at a time as the columns of a
// small plane, which the same passes run down.
bool SweepAcross(Plane* plane, const BoxPass& pass, DownScratch& s, WorkArray<uint16_t>& strip,
                 StyleProgress* progress) {
    const int32_t w = plane->width, h = plane->height;
    SweepProgress sweep{progress, kBoxPasses, (h + kStripRows - 1) / kStripRows};
    for (int32_t i = 0; i * kStripRows < h; ++i) {
        const int32_t y0 = i * kStripRows, k = std::min(kStripRows, h - y0);
        RowsToStrip(plane->Row(y0), w, k, strip.get());
        PassesDown(strip.get(), size_t(k), k, w, &pass, false, s);
        StripToRows(strip.get(), w, k, plane->Row(y0));
        if (!sweep.Done(i)) return false;
    }
    return true;
}

}  // namespace

int32_t RoundBlurPlane(Plane* plane, const BoxPass& pass, StyleProgress* progress) {
    if (IsIdentity(pass)) return progress->Step(kRoundBlurUnits) ? 1 : 0;
    const int32_t w = plane->width, h = plane->height;
    // One set of strips serves both sweeps: kStripColumns x h down, w x
    // kStripRows across.
    const int64_t levels = std::max(int64_t{std::min(w, kStripColumns)} * h, int64_t{w} * kStripRows);
    DownScratch s;
    WorkArray<uint16_t> strip;
    if (!s.Take(std::max(kStripColumns, kStripRows), levels) || !strip.Take(size_t(w) * kStripRows)) return 0;
    if (!SweepDown(plane, &pass, false, s, progress)) return 0;
    return SweepAcross(plane, pass, s, strip, progress) ? 1 : 0;
}

int32_t GradedBlurPlane(Plane* plane, const BoxPass* passes, StyleProgress* progress) {
    const int32_t w = plane->width, h = plane->height;
    DownScratch s;
    if (!s.Take(kStripColumns, int64_t{std::min(w, kStripColumns)} * h)) return 0;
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
