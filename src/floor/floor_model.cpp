/*
 * Turns a shadow record and floor limit into angles, a depth term and trigonometric factors, then
 * uses them to map frame points back into the silhouette. FloorRecordModelled must accept the
 * record before MakeFloorModel runs, since the depth divides by the limit. MapPoint then needs
 * only the finished model.
 */
#include "floor/floor_model.h"

#include <cmath>

namespace ko {

// The two ramps do not meet at 50: nScale 49 gives tilt 32, 50 gives 89, 100 gives 24 and 101
// gives 23.
int32_t FloorTilt(int32_t nScale) {
    int32_t t;
    if (nScale >= 50 && nScale <= 100) {
        t = Div32(Mul32(65, Sub32(nScale, 50)), 50);
    } else {
        t = Add32(Div32(Sub32(Mul32(19, nScale), 1919), 100), 66);
    }
    const int32_t tilt = Sub32(89, t);
    return tilt < 0 ? 0 : (tilt > 89 ? 89 : tilt);
}

// Negation comes before the clamp, so a mirrored nX of 120 ends at -90.
int32_t FloorSlant(int32_t nType, int32_t nX) {
    const int32_t s = nType == ST_FLOOR_MIRROR ? Sub32(0, nX) : nX;
    return s < -90 ? -90 : (s > 90 ? 90 : s);
}

// Runs from 0.5 at d == nFloorLimit to 20.5 at d == 0; a negative d makes pow return NaN.
double FloorDepth(int32_t d, int32_t nFloorLimit) {
    const double r = static_cast<double>(d) / static_cast<double>(nFloorLimit);
    return (1.0 - std::pow(r, 0.074000581)) * 20.0 + 0.5;
}

bool FloorRecordModelled(const SHADOWPARAM& p, int32_t nFloorLimit) {
    if (nFloorLimit < KO_FLOOR_LIMIT_MIN) return false;
    if (p.nType == ST_FLOOR || p.nType == ST_FLOOR_MIRROR) return p.nY >= 0 && p.nY <= nFloorLimit;
    return true;
}

FloorModel MakeFloorModel(const SHADOWPARAM& p, int32_t nFloorLimit) {
    FloorModel m{};
    m.nType = p.nType;
    m.tilt = FloorTilt(p.nScale);
    m.slant = FloorSlant(p.nType, p.nX);
    m.d = Sub32(nFloorLimit, p.nY);
    m.D = FloorDepth(m.d, nFloorLimit);
    const double pi = 4.0 * std::atan(1.0);
    const double t = static_cast<double>(m.tilt) * pi * (1.0 / 180.0);
    const double s = static_cast<double>(m.slant) * pi * (1.0 / 180.0);
    m.tanT = std::tan(t);
    m.sinT = std::sin(t);
    m.cosT = std::cos(t);
    m.tanS = std::tan(s);
    return m;
}

bool MapPoint(const FloorModel& m, int32_t x, int32_t y, int32_t w, int32_t h, DenRule rule, double* fx,
              double* fy) {
    // A width of 1 would otherwise divide 0 by 0.
    const double u = w == 1 ? -1.0 : 2.0 * (static_cast<double>(x) / static_cast<double>(w - 1)) - 1.0;
    const double v = h == 1 ? -1.0 : static_cast<double>(y) / static_cast<double>(h - 1) - 1.0;
    const double a = v * m.tanT;
    const double den = a + m.D;
    double vp, ap, up;
    // Must precede the d == 0 branch, which never divides by den and would accept the point.
    if (rule == DenRule::kBounds && (den == 0.0 || std::isnan(den))) return false;
    if (m.d == 0) {
        vp = v;
        ap = -a;
        up = u;
    } else if (den == 0.0) {
        return false;
    } else {
        vp = v * m.D / den;
        ap = -(vp * m.tanT);
        up = (ap + m.D) * u / m.D;
    }
    const double us = vp * m.tanS + up;
    const double vs = vp * m.cosT - ap * m.sinT;
    *fx = (us + 1.0) * static_cast<double>(w - 1) * 0.5;
    *fy = (vs + 1.0) * static_cast<double>(h - 1);
    return true;
}

}  // namespace ko
