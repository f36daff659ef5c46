#include "style/light_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "style/style_bands.h"
#include "style/style_geometry.h"

namespace ko {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The least the shadow rises or falls per unit of height, so that a light
// from the side still lays a thin band rather than a line of no height.
constexpr double kLeastBack = 1.0 / 64.0;

// One light's shadow before grading: the columns [x0, x1] and rows [y0, y1]
// of the mask's frame it covers, and its grading.
struct LightFrame {
    FloorCast cast;
    int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    ContactGrading grading;
    int32_t margin = 0;
    int64_t Width() const { return x1 - x0 + 1; }
    int64_t Height() const { return y1 - y0 + 1; }
};

bool FrameOf(const LIGHT& light, const LIGHTSHADOW& s, const Content& c, LightFrame* out) {
    LightFrame f;
    f.cast = CastOf(light, s.nTilt);
    const double height = double(c.bottom - c.top);
    const double dx = height * f.cast.side, dy = height * f.cast.back;
    f.x0 = int64_t(std::floor(double(c.left) + std::min(0.0, dx)));
    f.x1 = int64_t(std::ceil(double(c.right) + std::max(0.0, dx)));
    if (f.cast.back > 0) {
        f.y0 = int64_t(std::floor(double(c.bottom) - dy));
        f.y1 = c.bottom;
    } else {
        f.y0 = c.bottom;
        f.y1 = int64_t(std::ceil(double(c.bottom) - dy));
    }
    // The penumbra at the far tip: the floor's length from the contact line
    // to the tip times the light's size in radians, as a blur radius.
    const double cot = CosDegrees(light.nElevation) / SinDegrees(light.nElevation);
    const double farBlur = std::min(double(KS_MAX_BLUR), height * cot * (double(light.nSize) * kPi / 180.0));
    f.grading = ContactGrading{0.0, std::floor(farBlur + 0.5), light.nStrength,
                               light.nStrength * s.nFarOpacity / 100, 0};
    f.margin = ContactMargin(f.grading);
    if (f.Width() + 2 * f.margin > INT32_MAX / 4 || f.Height() + 2 * f.margin > INT32_MAX / 4 ||
        (f.Width() + 2 * f.margin) * (f.Height() + 2 * f.margin) > INT32_MAX)
        return false;
    *out = f;
    return true;
}

// The mask at (x, y), bilinear, 0 outside; weights in 1/256.
inline int32_t Sample(const uint8_t* mask, int32_t w, int32_t h, double x, double y) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int64_t ix = int64_t(fx), iy = int64_t(fy);
    if (ix < -1 || iy < -1 || ix >= w || iy >= h) return 0;
    const int32_t wx = std::min(256, int32_t((x - fx) * 256.0 + 0.5));
    const int32_t wy = std::min(256, int32_t((y - fy) * 256.0 + 0.5));
    auto at = [&](int64_t px, int64_t py) -> int32_t {
        return px < 0 || py < 0 || px >= w || py >= h ? 0 : mask[size_t(py) * size_t(w) + size_t(px)];
    };
    const int32_t top = at(ix, iy) * (256 - wx) + at(ix + 1, iy) * wx;
    const int32_t bottom = at(ix, iy + 1) * (256 - wx) + at(ix + 1, iy + 1) * wx;
    return (top * (256 - wy) + bottom * wy + 32768) >> 16;
}

// Lays the silhouette on the floor along f.cast into floor (Width x Height
// bytes), its contact line the last row, with `sums` (as many 16-bit
// values) for scratch. Each row of the floor averages samples over the
// silhouette's rows it spans, so that a short shadow does not alias.
void ProjectSilhouette(const uint8_t* mask, int32_t w, int32_t h, const Content& c, const LightFrame& f,
                       uint16_t* sums, uint8_t* floor) {
    const int32_t fw = int32_t(f.Width()), fh = int32_t(f.Height());
    const double back = std::fabs(f.cast.back);
    const int32_t samples = int32_t(std::min(64.0, std::ceil(1.0 / back)));
    const double limit = double(c.bottom - c.top) + 1.0;
    ForRowBands(int64_t{fw} * fh, fh, [&](int32_t begin, int32_t end) {
        for (int32_t r = begin; r < end; ++r) {
            // Rows from the contact line: the last row is at the contact.
            const int32_t dist = fh - 1 - r;
            uint16_t* sum = sums + size_t(r) * size_t(fw);
            std::memset(sum, 0, size_t(fw) * sizeof(uint16_t));
            for (int32_t k = 0; k < samples; ++k) {
                const double height = (double(dist) + (double(k) + 0.5) / double(samples) - 0.5) / back;
                if (height < 0 || height > limit) continue;
                const double sy = double(c.bottom) - height;
                const double shift = height * f.cast.side;
                for (int32_t x = 0; x < fw; ++x)
                    sum[x] = uint16_t(sum[x] + Sample(mask, w, h, double(f.x0 + x) - shift, sy));
            }
            uint8_t* out = floor + size_t(r) * size_t(fw);
            for (int32_t x = 0; x < fw; ++x) out[x] = uint8_t((sum[x] + samples / 2) / samples);
        }
    });
}

// Each light's frame, and the canvas that holds them all.
bool CanvasOf(const LIGHTSHADOW& s, const Content& content, LightFrame* frames, LightCanvas* out) {
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (int32_t i = 0; i < s.nCount; ++i) {
        if (!FrameOf(s.aLights[i], s, content, &frames[i])) return false;
        const LightFrame& f = frames[i];
        x0 = std::min(x0, f.x0 - f.margin);
        y0 = std::min(y0, f.y0 - f.margin);
        x1 = std::max(x1, f.x1 + f.margin);
        y1 = std::max(y1, f.y1 + f.margin);
    }
    const int64_t cw = x1 - x0 + 1, ch = y1 - y0 + 1;
    if (cw > INT32_MAX / 4 || ch > INT32_MAX / 4 || cw * ch > INT32_MAX) return false;
    *out = LightCanvas{x0, y0, cw, ch};
    return true;
}

}  // namespace

bool LightShadowCanvas(const LIGHTSHADOW& s, const Content& content, LightCanvas* out) {
    LightFrame frames[KL_MAX_LIGHTS];
    return CanvasOf(s, content, frames, out);
}

bool LightShadowRecordOk(const LIGHTSHADOW& s) {
    if (s.cbSize < int32_t(sizeof(LIGHTSHADOW)) || (s.nFlags & ~KSF_DITHER) != 0 || s.nTilt < 1 ||
        s.nTilt > 90 || s.nFarOpacity < 0 || s.nFarOpacity > 100 || s.nCount < 1 || s.nCount > KL_MAX_LIGHTS)
        return false;
    for (int32_t i = 0; i < s.nCount; ++i) {
        const LIGHT& l = s.aLights[i];
        if (l.nElevation < 1 || l.nElevation > 89 || l.nSize < 0 || l.nSize > KL_MAX_LIGHT_SIZE ||
            l.nStrength < 0 || l.nStrength > 100)
            return false;
    }
    return true;
}

FloorCast CastOf(const LIGHT& light, int32_t tilt) {
    const double cot = CosDegrees(light.nElevation) / SinDegrees(light.nElevation);
    FloorCast c;
    c.side = -cot * SinDegrees(light.nAzimuth);
    c.back = cot * CosDegrees(light.nAzimuth) * SinDegrees(tilt);
    if (std::fabs(c.back) < kLeastBack) c.back = c.back < 0 ? -kLeastBack : kLeastBack;
    return c;
}

bool MakeLightShadow(const uint8_t* mask, int32_t w, int32_t h, const Content& content, const LIGHTSHADOW& s,
                     StyleProgress* progress, Plane* plane, int64_t* left, int64_t* top) {
    LightFrame frames[KL_MAX_LIGHTS];
    LightCanvas canvas;
    if (!CanvasOf(s, content, frames, &canvas)) return false;
    const int64_t x0 = canvas.left, y0 = canvas.top, cw = canvas.width, ch = canvas.height;
    if (!plane->Take(int32_t(cw), int32_t(ch))) return false;
    std::memset(plane->data.get(), 0, size_t(cw) * size_t(ch) * sizeof(uint16_t));
    for (int32_t i = 0; i < s.nCount; ++i) {
        const LightFrame& f = frames[i];
        WorkArray<uint8_t> floor(size_t(f.Width()) * size_t(f.Height()));
        WorkArray<uint16_t> sums(size_t(f.Width()) * size_t(f.Height()));
        if (!floor.ok() || !sums.ok()) return false;
        ProjectSilhouette(mask, w, h, content, f, sums.get(), floor.get());
        sums.Free();
        Plane graded;
        if (!MakeContactPlane(floor.get(), int32_t(f.Width()), int32_t(f.Height()), f.grading, progress,
                              &graded))
            return false;
        floor.Free();
        // Falling towards the camera the shadow's contact line is its first
        // row: the graded plane runs from the contact down.
        const bool forward = f.cast.back < 0;
        const int64_t ox = f.x0 - f.margin - x0, oy = f.y0 - f.margin - y0;
        ForRowBands(int64_t{graded.width} * graded.height, graded.height, [&](int32_t begin, int32_t end) {
            for (int32_t r = begin; r < end; ++r) {
                const uint16_t* in = graded.Row(forward ? graded.height - 1 - r : r);
                uint16_t* out = plane->Row(int32_t(oy + r)) + ox;
                for (int32_t x = 0; x < graded.width; ++x)
                    out[x] = uint16_t(std::min<int32_t>(kLevelFull, int32_t(out[x]) + in[x]));
            }
        });
    }
    *left = x0;
    *top = y0;
    return true;
}

}  // namespace ko
