// The pass of the pyramid blur, shared by the fast engine and the reference:
// memory, locks, the stream of reduced rows, the order in which rows are
// rebuilt, averaged, reported and written. Only the way one row is rebuilt
// differs between the two (the Rebuilder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "blur/pyramid_rebuild.h"
#include "blur/pyramid_reduce.h"
#include "core/int_math.h"
#include "core/progress.h"
#include "core/work_memory.h"
#include "koshadow.h"
#include "services/buffer_service.h"
#include "services/error_service.h"

namespace ko {


// Gives the work block back on every path.
class PyramidStateGuard {
  public:
    PyramidStateGuard() = default;
    PyramidStateGuard(const PyramidStateGuard&) = delete;
    PyramidStateGuard& operator=(const PyramidStateGuard&) = delete;
    ~PyramidStateGuard() { FreePyramidState(&state); }
    PyramidState state{};
};

// Row y of the destination from line memory: copied straight to the row's
// address when the rows are known (dstBase), else through the service.
inline bool PyramidWriteRow(HKOBUF dst, uint8_t* dstBase, int32_t width, int32_t y, uint8_t* row) {
    if (dstBase) {
        std::memcpy(dstBase + static_cast<size_t>(y) * static_cast<size_t>(width), row,
                    static_cast<size_t>(width));
        return true;
    }
    return buf32Line(dst, y, BUF32_LINE_WRITE, row) != 0;
}

// Rebuilder: ScratchBytes(f, width, &bytes) -> bool, Begin(scratch, state,
// width) -> bool (false: memory it needs cannot be had), NewRows(window, first) after each reduced row that
// enters the window, Rebuild(row input, out), RowAddresses() -> bool: whether the rows of gap-free buffers
// are read and written at their addresses rather than through the buffer service one row at a time,
// Between(above, below, out, width): the in-between row, as PyramidBetweenRow.
template <class Rebuilder>
int32_t RunPyramidPass(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress,
                       Rebuilder& rebuilder) {
    const int32_t f = PyramidScale(softness);
    BUFINFO info{}, dstInfo{};
    if (!buf32GetInfo(src, &info)) return 0;
    // Both buffers must be 8-bit masks of one size: the output rows are
    // written whole from line memory of the source's width.
    if (!buf32GetInfo(dst, &dstInfo)) return 0;
    if (info.nBytesPerPixel != 1 || dstInfo.nBytesPerPixel != 1 || info.nWidth < 1 || info.nHeight < 1 ||
        dstInfo.nWidth != info.nWidth || dstInfo.nHeight != info.nHeight)
        return 0;
    const int32_t width = info.nWidth;
    const int32_t height = info.nHeight;

    // Four lines of W bytes (a source row, then three output rows), and the
    // rebuilder's scratch at the next 64-byte boundary.
    size_t scratchBytes = 0;
    int64_t lineBytes = 0;
    const bool sized = Rebuilder::ScratchBytes(f, width, &scratchBytes) &&
                       CheckedMul(4, width, &lineBytes, std::numeric_limits<int32_t>::max());
    const size_t scratchOffset = (static_cast<size_t>(lineBytes) + 63) / 64 * 64;
    const bool fits = sized && scratchBytes <= std::numeric_limits<size_t>::max() - scratchOffset;
    FixedBlock lines(fits ? scratchOffset + scratchBytes : 0);
    if (!fits || !lines.ok()) {
        ReportError(ERR_FAIL, kGroupInternal, site::kPyramidLineMemory);
        return 0;
    }
    uint8_t* const base = lines.get();
    uint8_t* const srcLine = base;
    uint8_t* prev = base + static_cast<size_t>(width);           // last rebuilt row
    uint8_t* const mid = base + 2 * static_cast<size_t>(width);  // in-between row
    uint8_t* cur = base + 3 * static_cast<size_t>(width);        // row being rebuilt

    BufferLock srcLock(src, BUF32_LOCK_READ);
    if (!srcLock.ok()) return 0;
    BufferLock dstLock(dst, BUF32_LOCK_WRITE);
    if (!dstLock.ok()) return 0;

    uint8_t* srcBase = nullptr;
    uint8_t* dstBase = nullptr;
    if (rebuilder.RowAddresses() && (!GapFreeRowBase(src, static_cast<size_t>(width), height, &srcBase) ||
                                     !GapFreeRowBase(dst, static_cast<size_t>(width), height, &dstBase)))
        return 0;

    PyramidStateGuard guard;
    PyramidState& st = guard.state;
    if (!BuildPyramidState(&st, f, &info)) return 0;
    if (!rebuilder.Begin(base + scratchOffset, st, width)) {
        ReportError(ERR_FAIL, kGroupInternal, site::kPyramidLineMemory);
        return 0;
    }

    const int32_t a = st.block;
    uint8_t* window[5] = {};
    int32_t lastPercent = 0;
    int64_t y = 0;  // 64 bits: y + 2 past the last row of a very tall mask
    int32_t bandEnd = 0;
    int32_t bandStart = 0;
    int64_t prevY = -1;
    bool first = true;
    for (;;) {
        int32_t readFailed = 0;
        if (!NextReducedRow(src, window, &st, srcLine, &info, &readFailed, srcBase)) {
            if (readFailed) return 0;
            break;
        }
        rebuilder.NewRows(window, first);
        first = false;
        bandStart = bandEnd;
        bandEnd = height - bandEnd <= a ? height : bandEnd + a;
        while (y < bandEnd) {
            const int32_t row = static_cast<int32_t>(y);
            const PyramidRowInput in{&st, window, width, row - bandStart};
            rebuilder.Rebuild(in, cur);
            if (progress && !ReportProgress(progress, row, height, &lastPercent)) return 0;
            if (prevY < 0) {
                if (height == 1 && !PyramidWriteRow(dst, dstBase, width, 0, cur)) return 0;
            } else if (prevY == y - 2) {
                if (progress && !ReportProgress(progress, row + 1, height, &lastPercent)) return 0;
                if (!PyramidWriteRow(dst, dstBase, width, row - 2, prev)) return 0;
                // The in-between row goes straight to its place when it is known.
                if (dstBase) {
                    rebuilder.Between(prev, cur,
                                      dstBase + static_cast<size_t>(row - 1) * static_cast<size_t>(width),
                                      width);
                } else {
                    rebuilder.Between(prev, cur, mid, width);
                    if (!PyramidWriteRow(dst, nullptr, width, row - 1, mid)) return 0;
                }
                if (row == height - 1 && !PyramidWriteRow(dst, dstBase, width, row, cur)) return 0;
            } else {
                // The last row of an even height follows the one before it.
                if (!PyramidWriteRow(dst, dstBase, width, row - 1, prev) ||
                    !PyramidWriteRow(dst, dstBase, width, row, cur))
                    return 0;
            }
            std::swap(prev, cur);
            prevY = y;
            y += (height % 2 == 0 && row == height - 2) ? 1 : 2;
        }
    }
    return 1;
}

}  // namespace ko
