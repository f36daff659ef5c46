/*
 * Turns a caller's shadow record into pixel offsets, radii and a gain. ResolveShadow checks the
 * raw fields, converts the lengths, then checks the results against the pixel limits, and writes
 * *out only when all of that passes. The sine helpers beneath it fold an angle to at most 45
 * degrees before summing a series, since the series are short and lose accuracy on larger angles.
 */
#include "style/style_geometry.h"

namespace ko {
namespace {

constexpr double kPi = 3.14159265358979323846;

// sin(x) for |x| <= pi / 4 by its Taylor series to x^15 (error below 1e-16).
double SinSeries(double x) {
    const double x2 = x * x;
    double term = x, sum = x;
    for (int k = 1; k <= 7; ++k) {
        term = -term * x2 / double((2 * k) * (2 * k + 1));
        sum = sum + term;
    }
    return sum;
}

double CosSeries(double x) {
    const double x2 = x * x;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= 8; ++k) {
        term = -term * x2 / double((2 * k - 1) * (2 * k));
        sum = sum + term;
    }
    return sum;
}

// sin of d in 0..359 degrees, folded to an angle of at most 45 degrees.
double SinFolded(int32_t d) {
    // 225 becomes 45 with the sign flipped; 120 becomes 60 and is then taken as the cosine of 30.
    double sign = 1.0;
    if (d >= 180) {
        d -= 180;
        sign = -1.0;
    }
    if (d > 90) d = 180 - d;
    const double v = d <= 45 ? SinSeries(d * kPi / 180.0) : CosSeries((90 - d) * kPi / 180.0);
    return sign * v;
}

int32_t Normalise(int32_t degrees) {
    const int32_t d = degrees % 360;
    return d < 0 ? d + 360 : d;
}

}  // namespace

double SinDegrees(int32_t degrees) {
    return SinFolded(Normalise(degrees));
}

double CosDegrees(int32_t degrees) {
    // cos(d) is sin(d + 90): 300 gives 390, wrapped to 30, so 0.5.
    return SinFolded(Normalise(int32_t((int64_t{Normalise(degrees)} + 90) % 360)));
}

int64_t RoundAway(double v) {
    // The cast truncates towards zero, so half is added to the magnitude: -2.5 becomes -3.
    return v >= 0.0 ? int64_t(v + 0.5) : -int64_t(-v + 0.5);
}

int64_t RelativeLength(int32_t v, double diagonal) {
    return RoundAway(double(v) * diagonal / double(KS_RELATIVE_UNIT));
}

bool ResolveShadow(const STYLESHADOW& s, double diagonal, ResolvedShadow* out) {
    // With KSF_BLUR_Y the reserved field carries the column blur; without it the field must be 0.
    const bool twoRadii = (s.nFlags & KSF_BLUR_Y) != 0;
    if (s.cbSize < int32_t(sizeof(STYLESHADOW)) || (!twoRadii && s.nReserved != 0) || s.nReserved < 0)
        return false;
    if (s.nFlags & ~(KSF_ANGLE | KSF_RELATIVE | KSF_INNER | KSF_DITHER | KSF_BLUR_Y)) return false;
    if (s.nOpacity < KS_OPACITY_MIN || s.nOpacity > KS_OPACITY_MAX || s.nBlur < 0 ||
        (s.nColor & ~0xFFFFFF) != 0)
        return false;
    const bool relative = (s.nFlags & KSF_RELATIVE) != 0;
    auto length = [&](int32_t v) { return relative ? RelativeLength(v, diagonal) : int64_t{v}; };
    ResolvedShadow r;
    if (s.nFlags & KSF_ANGLE) {
        if (s.nDistance < 0) return false;
        const double d = double(length(s.nDistance));
        if (d > KS_MAX_OFFSET) return false;
        // The shadow falls away from the light.
        r.dx = RoundAway(-d * CosDegrees(s.nAngle));
        // Distance 10 gives (-10, 0) at angle 0 and (0, 10) at angle 90.
        r.dy = RoundAway(d * SinDegrees(s.nAngle));
    } else {
        r.dx = length(s.nX);
        r.dy = length(s.nY);
    }
    const int64_t blur = length(s.nBlur), spread = length(s.nSpread);
    const int64_t blurY = twoRadii ? length(s.nReserved) : blur;
    // Checked while still 64 bits wide, before the narrowing casts below.
    if (r.dx < -KS_MAX_OFFSET || r.dx > KS_MAX_OFFSET || r.dy < -KS_MAX_OFFSET || r.dy > KS_MAX_OFFSET)
        return false;
    if (blur > KS_MAX_BLUR || blurY > KS_MAX_BLUR || spread < -KS_MAX_SPREAD || spread > KS_MAX_SPREAD)
        return false;
    r.blur = int32_t(blur);
    r.blurY = int32_t(blurY);
    r.spread = int32_t(spread);
    r.gain = OpacityGain(s.nOpacity);
    r.inner = (s.nFlags & KSF_INNER) != 0;
    r.dither = (s.nFlags & KSF_DITHER) != 0;
    *out = r;
    return true;
}

}  // namespace ko
