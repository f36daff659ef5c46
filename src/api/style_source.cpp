/*
 * Gives the style entries their shared steps: measuring a mask's content, reporting a failure and
 * packing a plane into a buffer.
 */
#include "api/style_source.h"

#include <cmath>

#include "services/error_service.h"
#include "services/error_sites.h"
#include "shadow/deliver.h"
#include "style/dither.h"
#include "style/style_bands.h"

namespace ko {

// Content of 30 x 40 gives 50; a failed query gives 0.0. Widening to double first avoids integer
// overflow.
double ContentDiagonal(HKOBUF hMask) {
    int32_t w = 0, h = 0, l = 0, t = 0;
    if (!koGetRealBufWHOffset(hMask, &w, &h, &l, &t)) return 0.0;
    return std::sqrt(double(w) * w + double(h) * h);
}

// Returns 0 so that callers can report and fail in one statement.
int32_t StyleFail(int32_t code, int32_t site) {
    ReportError(code, kGroupExport, site);
    return 0;
}

int32_t DeliverPlane(const Plane& plane, bool dither, HKOBUF* phResult) {
    OwnedBuffer result;
    if (!buf32Alloc(result.Out(), 8, plane.width, plane.height, 0, nullptr)) return 0;
    BufferLock lock(result.get(), BUF32_LOCK_WRITE);
    if (!lock.ok()) return 0;
    uint8_t* bits = lock.bits();
    // Each band writes only its own rows, and the biases depend on y, so the split does not alter
    // the result.
    ForRowBands(int64_t{plane.width} * plane.height, plane.height, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y)
            PackLevels(plane.Row(y), bits + size_t(y) * size_t(plane.width), plane.width,
                       RoundingBiases(y, dither));
    });
    lock.Unlock();
    Deliver(result, phResult);
    return 1;
}

}  // namespace ko
