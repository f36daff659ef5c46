// The floor bounds search. Candidate points of the shadow frame are mapped
// back into the silhouette, row by row from the top; the rectangle of those
// whose image lies inside is the shadow's. The scan stops early at the
// first point whose image is the silhouette's top-right pixel and completes
// the rectangle from the silhouette's own edges.
//
// The reference scan maps every candidate, up to four times the silhouette's
// width per row. The fast scan finds the same points with a handful of
// mappings per row, from two facts about the exact double arithmetic:
//
//  - Along one frame row, v and everything derived from it (den, v', a',
//    fy and so the image row) are the same, so one mapping of the row
//    decides whether any of its points can be inside.
//  - Along one frame row, fx is a monotone function of the column x. Each
//    step from x to fx is one correctly rounded operation with every other
//    operand fixed: x / (w - 1) with w - 1 > 0, 2 * q, q - 1, c * u, / D,
//    k + u', + 1, * (w - 1) with w - 1 >= 0, * 0.5. A correctly rounded
//    sum, or product or quotient by a fixed value, is a monotone function
//    of its variable operand (rounding is monotone), so the composition is
//    monotone; its direction is the sign of c / D and shows in the values
//    at the row's two ends. No step can make a NaN once the row's den is a
//    number other than 0, and a NaN at either end sends the row to the
//    reference scan all the same.
//
// A pixel is inside when -1 < fx < w (the truncation toward zero of fx
// lies in 0..w - 1), so each row's inside points form one interval, found
// by bisection on those two bounds; the top-right pixel is w - 1 <= fx < w.
#include "floor/floor_bounds.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "floor/floor_model.h"

namespace ko {
namespace {

// Largest width whose candidate columns, four widths of them, fit an int32.
constexpr int32_t kMaxScanWidth = std::numeric_limits<int32_t>::max() / 4;

bool Accepted(const SHADOWPARAM* pParam, int32_t nWidth, const RECT* pRect, int32_t nFloorLimit) {
    return pParam && pRect && nWidth <= kMaxScanWidth && FloorRecordModelled(*pParam, nFloorLimit);
}

struct Scan {
    FloorModel m;
    int32_t w, h;
    int32_t x0, x1;  // candidate columns of every row
    RECT rc;
    bool stopped;
};

Scan StartScan(const SHADOWPARAM& p, int32_t nWidth, int32_t nHeight, int32_t nFloorLimit) {
    Scan s{};
    s.m = MakeFloorModel(p, nFloorLimit);
    s.w = nWidth;
    s.h = nHeight;
    if (nWidth > 0) {
        s.x0 = p.nType == ST_FLOOR ? 0 : -3 * nWidth;
        s.x1 = p.nType == ST_FLOOR ? 4 * nWidth - 1 : nWidth - 1;
    } else {
        s.x0 = 0;
        s.x1 = -1;
    }
    s.rc = RECT{nWidth, nHeight, 0, 0};  // inverted: the first point found sets every side
    return s;
}

void Widen(Scan& s, int32_t xFirst, int32_t xLast, int32_t y) {
    if (xFirst < s.rc.left) s.rc.left = xFirst;
    if (xLast > s.rc.right) s.rc.right = xLast;
    if (y < s.rc.top) s.rc.top = y;
    if (y > s.rc.bottom) s.rc.bottom = y;
}

// The scan met the silhouette's top-right pixel: the rest of the rectangle
// follows from the silhouette's edges.
void Complete(Scan& s) {
    if (s.m.nType == ST_FLOOR) {
        s.rc.left = 0;
    } else {
        s.rc.right = s.w - 1;
    }
    s.rc.bottom = s.h - 1;
    s.stopped = true;
}

int32_t Finish(Scan& s, RECT* pRect) {
    if (s.m.nType == ST_FLOOR_MIRROR) {
        // Moved by -left, wrapping as the 32-bit sums do: left becomes 0.
        s.rc.right = Sub32(s.rc.right, s.rc.left);
        s.rc.left = 0;
    }
    *pRect = s.rc;
    return 1;
}

// One frame row, point by point.
void ScanRowReference(Scan& s, int32_t y) {
    for (int32_t x = s.x0; x <= s.x1; ++x) {
        double fx, fy;
        if (!MapPoint(s.m, x, y, s.w, s.h, DenRule::kBounds, &fx, &fy)) continue;
        int32_t col, row;
        if (!FloorPixel(fx, &col) || !FloorPixel(fy, &row)) continue;
        if (col < 0 || col >= s.w || row < 0 || row >= s.h) continue;
        Widen(s, x, x, y);
        if (s.w != 1 && s.h != 1 && col == s.w - 1 && row == 0) {
            Complete(s);
            return;
        }
    }
}

// One frame row from its interval of inside points.
void ScanRowFast(Scan& s, int32_t y) {
    const RowMap r = MapRow(s.m, FloorV(y, s.h), s.h, DenRule::kBounds);
    if (!r.mapped) return;
    const double hd = static_cast<double>(s.h), wd = static_cast<double>(s.w);
    if (!(r.fy > -1.0 && r.fy < hd)) return;  // the image row lies outside
    const double wm1 = static_cast<double>(s.w - 1);
    auto fx = [&](int32_t x) { return MapColumn(r, FloorU(x, s.w), wm1); };
    const double fa = fx(s.x0), fb = fx(s.x1);
    if (std::isnan(fa) || std::isnan(fb)) {
        ScanRowReference(s, y);
        return;
    }
    int32_t lo, hi;
    if (!OpenInterval(s.x0, s.x1, fa, fb, -1.0, wd, fx, &lo, &hi)) return;
    if (s.w != 1 && s.h != 1 && static_cast<int32_t>(r.fy) == 0) {
        // The first inside point whose image is the top-right pixel: where
        // fx reaches w - 1 when fx grows, the interval's first point when
        // it falls.
        const int32_t xs = fa <= fb ? FirstTrue(lo, hi, [&](int32_t x) { return fx(x) >= wd - 1.0; })
                                    : (fx(lo) >= wd - 1.0 ? lo : hi + 1);
        if (xs <= hi) {
            Widen(s, lo, xs, y);
            Complete(s);
            return;
        }
    }
    Widen(s, lo, hi, y);
}

}  // namespace

int32_t FloorShadowRectReference(const SHADOWPARAM* pParam, int32_t nWidth, int32_t nHeight, RECT* pRect,
                                 int32_t nFloorLimit) {
    if (!Accepted(pParam, nWidth, pRect, nFloorLimit)) return 0;
    Scan s = StartScan(*pParam, nWidth, nHeight, nFloorLimit);
    for (int32_t y = 0; y < nHeight && !s.stopped; ++y) ScanRowReference(s, y);
    return Finish(s, pRect);
}

int32_t FloorShadowRect(const SHADOWPARAM* pParam, int32_t nWidth, int32_t nHeight, RECT* pRect,
                        int32_t nFloorLimit) {
    if (!Accepted(pParam, nWidth, pRect, nFloorLimit)) return 0;
    Scan s = StartScan(*pParam, nWidth, nHeight, nFloorLimit);
    if (nWidth > 0) {
        for (int32_t y = 0; y < nHeight && !s.stopped; ++y) ScanRowFast(s, y);
    }
    return Finish(s, pRect);
}

int32_t GetBufferFloorRect(const SHADOWPARAM* pParam, HKOBUF hMask, RECT* pRect, int32_t nFloorLimit) {
    if (!pParam || !pRect) return 0;
    BUFINFO info;
    if (!buf32GetInfo(hMask, &info)) return 0;
    return FloorShadowRect(pParam, info.nWidth, info.nHeight, pRect, nFloorLimit);
}

}  // namespace ko
