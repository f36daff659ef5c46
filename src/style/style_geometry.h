// A shadow record turned into pixels: the offset from angle and distance,
// lengths relative to the silhouette's diagonal, the opacity as a gain.
// Only fixed-order double arithmetic, so every platform gives the same
// pixels (no library sine or power).
#pragma once

#include <cstdint>

#include "koshadow_style.h"

namespace ko {

// sin and cos of a whole number of degrees, from a fixed-order series.
double SinDegrees(int32_t degrees);
double CosDegrees(int32_t degrees);

// v rounded to the nearest integer, halves away from zero.
int64_t RoundAway(double v);

struct ResolvedShadow {
    int64_t dx = 0, dy = 0;  // offset in pixels
    int32_t blur = 0;        // CSS blur radius in pixels, across the rows
    int32_t blurY = 0;       // and down the columns
    int32_t spread = 0;      // > 0 spread, < 0 choke
    uint32_t gain = 65536;   // opacity, 65536 = full
    bool inner = false;
    bool dither = false;
};

// The lengths of a record in 1/100 percent of `diagonal` as pixels.
int64_t RelativeLength(int32_t v, double diagonal);

// Checks the record (its cbSize at least sizeof(STYLESHADOW), the reserved
// field 0, every bound) and resolves it against the silhouette's diagonal.
// False for a record out of bounds before or after the resolution.
bool ResolveShadow(const STYLESHADOW& s, double diagonal, ResolvedShadow* out);

// The opacity percent as a gain.
inline uint32_t OpacityGain(int32_t percent) {
    return uint32_t(percent) * 65536u / 100u;
}

}  // namespace ko
