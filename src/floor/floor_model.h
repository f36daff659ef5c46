// The floor projection model: the values derived from a shadow record and a
// floor limit, and the inverse floor mapping that takes a point of the
// shadow frame (the silhouette's own pixel frame) back into the silhouette.
//
// Every double is computed in the order the formulas are written, so that
// the bounds search and the renderer, reference or fast, agree to the last bit.
// The mapping is split into what depends on the frame row alone (RowMap)
// and what depends on the column (MapColumn); a point mapped through both
// halves gives exactly the doubles of MapPoint, which evaluates the
// formulas at one point as they stand.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/int_math.h"
#include "koshadow.h"

namespace ko {

struct FloorModel {
    int32_t nType;
    int32_t tilt;   // T, whole degrees, 0..89
    int32_t slant;  // S, whole degrees, -90..90
    int32_t d;      // floor limit - nY
    double D;       // depth term
    double tanT, sinT, cosT, tanS;
};

// The tilt angle T from the shadow length nScale, in 32-bit arithmetic.
int32_t FloorTilt(int32_t nScale);
// The slant angle S from nX; only ST_FLOOR_MIRROR negates it.
int32_t FloorSlant(int32_t nType, int32_t nX);
// D = (1 - (d / L)^0.074000581) * 20 + 0.5.
double FloorDepth(int32_t d, int32_t nFloorLimit);

// True when the model is defined for the record: a floor limit of at least
// 1 and, for the two floor types, 0 <= nY <= nFloorLimit. The other types'
// nY is not bounded (their D may then be negative or not a number).
bool FloorRecordModelled(const SHADOWPARAM& p, int32_t nFloorLimit);

FloorModel MakeFloorModel(const SHADOWPARAM& p, int32_t nFloorLimit);

// Normalised coordinates: u runs -1..1 over the columns, v -1..0 over the
// rows; a silhouette one pixel wide (high) has u (v) = -1 everywhere.
inline double FloorU(int32_t x, int32_t w) {
    return w == 1 ? -1.0 : 2.0 * (static_cast<double>(x) / static_cast<double>(w - 1)) - 1.0;
}
inline double FloorV(int32_t y, int32_t h) {
    return h == 1 ? -1.0 : static_cast<double>(y) / static_cast<double>(h - 1) - 1.0;
}

// Which test decides that a point has no image. The bounds search drops a
// point whenever den is 0 or not a number; the renderer takes the
// orthographic form whenever d is 0 and drops the point only for den == 0
// with d != 0.
enum class DenRule { kBounds, kRenderer };

// The row half of the mapping. c = a' + D and k = v' * tanS are the two
// terms the column half needs; fy is the same for every column of the row.
struct RowMap {
    bool mapped;  // false: no point of this row has an image
    bool ortho;   // u' = u
    double c, k, D;
    double fy;
};

inline RowMap MapRow(const FloorModel& m, double v, int32_t h, DenRule rule) {
    RowMap r{};
    const double a = v * m.tanT;
    const double den = a + m.D;
    if (rule == DenRule::kBounds) {
        if (den == 0.0 || std::isnan(den)) return r;
    } else if (m.d != 0 && den == 0.0) {
        return r;
    }
    double vp, ap;
    if (m.d == 0) {
        vp = v;
        ap = -a;
        r.ortho = true;
    } else {
        vp = v * m.D / den;
        ap = -(vp * m.tanT);
    }
    r.mapped = true;
    r.c = ap + m.D;
    r.k = vp * m.tanS;
    r.D = m.D;
    const double vs = vp * m.cosT - ap * m.sinT;
    r.fy = (vs + 1.0) * static_cast<double>(h - 1);
    return r;
}

// The column half: fx of the point with normalised column u on row r.
inline double MapColumn(const RowMap& r, double u, double wm1) {
    const double up = r.ortho ? u : r.c * u / r.D;
    const double us = r.k + up;
    return (us + 1.0) * wm1 * 0.5;
}

// The whole mapping of frame point (x, y) of a w x h silhouette, as the
// formulas are written. False when the point has no image under `rule`.
bool MapPoint(const FloorModel& m, int32_t x, int32_t y, int32_t w, int32_t h, DenRule rule, double* fx,
              double* fy);

// A pixel coordinate from fx or fy, truncated toward zero; false when the
// value is not a number or its truncation does not fit an int32.
inline bool FloorPixel(double f, int32_t* out) {
    return TruncToInt32(f, out);
}

// The first x in [a, b] for which pred holds, pred being false up to some x
// and true from there on; b + 1 when it never holds.
template <typename Pred>
inline int32_t FirstTrue(int32_t a, int32_t b, Pred pred) {
    int64_t lo = a, hi = int64_t{b} + 1;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (pred(static_cast<int32_t>(mid))) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return static_cast<int32_t>(lo);
}

// For f monotone on [a, b], with fa = f(a) and fb = f(b) numbers: the
// interval [*lo, *hi] of the x whose f(x) lies strictly between low and
// high. False when there is none.
template <typename F>
inline bool OpenInterval(int32_t a, int32_t b, double fa, double fb, double low, double high, F f,
                         int32_t* lo, int32_t* hi) {
    if (fa <= fb) {
        *lo = FirstTrue(a, b, [&](int32_t x) { return f(x) > low; });
        if (*lo > b) return false;
        *hi = FirstTrue(*lo, b, [&](int32_t x) { return f(x) >= high; }) - 1;
    } else {
        *lo = FirstTrue(a, b, [&](int32_t x) { return f(x) < high; });
        if (*lo > b) return false;
        *hi = FirstTrue(*lo, b, [&](int32_t x) { return f(x) <= low; }) - 1;
    }
    return *hi >= *lo;
}

}  // namespace ko
