#include "style/round_blur.h"

#include <algorithm>
#include <cstring>

namespace ko {
namespace {

// The sum row and the row of zeros the passes down a plane share.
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
bool PassesDown(Plane* plane, Plane* spare, const BoxPass* passes, bool perRow, DownScratch& s,
                StyleProgress* progress) {
    for (int32_t i = 0; i < kBoxPasses; ++i) {
        BoxPassDown(plane->data.get(), spare->data.get(), plane->width, plane->height, passes, perRow, s.sum.get(),
                    s.zeros.get());
        plane->Swap(*spare);
        spare->width = plane->width;
        spare->height = plane->height;
        if (!progress->Step(1)) return false;
    }
    return true;
}

bool TakeSpare(const Plane& plane, Plane* spare) {
    if (spare->data.ok() && spare->width * int64_t{spare->height} == plane.width * int64_t{plane.height}) {
        spare->width = plane.width;
        spare->height = plane.height;
        return true;
    }
    return spare->Take(plane.width, plane.height);
}

}  // namespace

int32_t RoundBlurPlane(Plane* plane, Plane* spare, const BoxPass& pass, StyleProgress* progress) {
    if (IsIdentity(pass)) return progress->Step(kRoundBlurUnits) ? 1 : 0;
    if (!TakeSpare(*plane, spare)) return 0;
    DownScratch s;
    if (!s.Take(std::max(plane->width, plane->height))) return 0;
    if (!PassesDown(plane, spare, &pass, false, s, progress)) return 0;
    // Across the rows: the same passes down the transposed plane.
    const int32_t w = plane->width, h = plane->height;
    TransposePlane(plane->data.get(), spare->data.get(), w, h);
    plane->Swap(*spare);
    plane->width = h;
    plane->height = w;
    if (!PassesDown(plane, spare, &pass, false, s, progress)) return 0;
    TransposePlane(plane->data.get(), spare->data.get(), h, w);
    plane->Swap(*spare);
    plane->width = w;
    plane->height = h;
    spare->width = h;
    spare->height = w;
    return 1;
}

int32_t GradedBlurPlane(Plane* plane, Plane* spare, const BoxPass* passes, StyleProgress* progress) {
    const int32_t w = plane->width, h = plane->height;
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
    if (!TakeSpare(*plane, spare)) return 0;
    DownScratch s;
    if (!s.Take(w)) return 0;
    return PassesDown(plane, spare, passes, true, s, progress) ? 1 : 0;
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
