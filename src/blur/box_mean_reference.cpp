// The box mean filter in its reference form: the summed-area table built with
// the four-term recurrence, every pixel read and written through the buffer
// service, every mean divided on its own. The fast form must give the same
// bytes.
#include <algorithm>

#include "blur/box_mean.h"
#include "blur/soft_blur_state.h"
#include "core/int_math.h"
#include "core/progress.h"

namespace ko {

using box_detail::Fail;

int32_t BoxMeanFilterReference(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radius,
                               uint32_t* work, const PROGRESSINFO* progress) {
    return BoxMeanFilterReferenceXY(src, dst, width, height, radius, radius, work, progress);
}

// Every source pixel is read into work before the first output pixel is written, so a refused
// source address leaves dst as it was. work needs width * height cells.
int32_t BoxMeanFilterReferenceXY(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radiusX,
                                 int32_t radiusY, uint32_t* work, const PROGRESSINFO* progress) {
    if (box_detail::CheckArguments(src, dst, width, height, radiusX, radiusY, work)) return Fail(ERR_FAIL);
    // A radius equal to the longer side already reaches across the whole buffer from every pixel,
    // so this cut changes no mean.
    radiusX = std::min(radiusX, std::max(width, height));
    const int32_t radius = std::min(radiusY, std::max(width, height));
    const size_t w = static_cast<size_t>(width);
    auto cell = [&](int32_t x, int32_t y) -> uint32_t& {
        return work[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
    };
    auto pixel = [&](int32_t x, int32_t y, uint32_t* out) {
        const uint8_t* p = buf32PointAddr(src, x, y);
        if (!p) return false;
        *out = *p;
        return true;
    };
    uint32_t p = 0;
    for (int32_t x = 0; x < width; ++x) {
        if (!pixel(x, 0, &p)) return Fail(ERR_FAIL);
        cell(x, 0) = x == 0 ? p : cell(x - 1, 0) + p;
    }
    for (int32_t y = 1; y < height; ++y) {
        if (!pixel(0, y, &p)) return Fail(ERR_FAIL);
        cell(0, y) = cell(0, y - 1) + p;
    }
    for (int32_t y = 1; y < height; ++y) {
        for (int32_t x = 1; x < width; ++x) {
            if (!pixel(x, y, &p)) return Fail(ERR_FAIL);
            // The left and upper sums both contain the rectangle up and to the left, so it is
            // taken off once. The arithmetic is unsigned and may wrap on the way without harming
            // the result.
            cell(x, y) = cell(x - 1, y) - cell(x - 1, y - 1) + cell(x, y - 1) + p;
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        // A cancelled run leaves the rows before y already written to dst.
        if (!ReportProgress(progress, Add32(t_progressBase, y), t_progressTotal, &t_lastPercent))
            return Fail(ERR_CANCELLED);
        int32_t y2, y1;
        box_detail::WindowBounds(y, radius, height, &y2, &y1);
        for (int32_t x = 0; x < width; ++x) {
            int32_t x2, x1;
            // x2 is the window's last column and x1 the one just before its first, so x2 - x1 is
            // the width: radius 1 at x = 0 gives x2 = 1, x1 = -1 and two columns.
            box_detail::WindowBounds(x, radiusX, width, &x2, &x1);
            uint32_t sum = cell(x2, y2);
            // A negative x1 or y1 means nothing lies before the window, and the table has no such
            // cell to read.
            if (x1 >= 0) sum -= cell(x1, y2);
            if (y1 >= 0) sum -= cell(x2, y1);
            if (x1 >= 0 && y1 >= 0) sum += cell(x1, y1);
            // Adding count - 1 before dividing rounds up: over 9 pixels a sum of 9 gives 17 / 9 =
            // 1, a sum of 10 gives 18 / 9 = 2.
            const int32_t count = (x2 - x1) * (y2 - y1);
            uint8_t* out = buf32PointAddr(dst, x, y);
            if (!out) return Fail(ERR_FAIL);
            *out = static_cast<uint8_t>((static_cast<int32_t>(sum) + count - 1) / count);
        }
    }
    return 0;
}

}  // namespace ko
