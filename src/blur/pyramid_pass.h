// The pass of the pyramid blur, shared by the fast engine and the reference:
// memory, locks, the stream of reduced rows, the order in which rows are
// rebuilt, averaged, reported and written. Only the way one row is rebuilt
// differs between the two (the Rebuilder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "blur/pyramid_rebuild.h"
#include "blur/pyramid_reduce.h"
#include "core/band_check.h"
#include "core/int_math.h"
#include "core/progress.h"
#include "core/thread_pool.h"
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

// The pass on several threads, for a rebuilder that runs in bands (see
// RunPyramidPass). The rebuilt rows 0, 2, 4, ... (and the last one of an
// even height) go in bands of row pairs; a band starting at row y0 > 0
// first rebuilds row y0 - 2 for itself, writes from row y0 - 2 on, and
// leaves its last rows to the band after it, which makes every row once
// from the same window of reduced rows as one thread does. The calling
// thread reports each band's rows in the order one thread would. With no
// softening down (every row rebuilt) the bands hold rows instead of pairs,
// and each row is made by itself. False when the workers' memory cannot be
// had (the caller then runs on its own); else *result is the pass's
// result: 1, or 0 after a cancel or a failure.
template <class Rebuilder>
bool RunPyramidBands(const Rebuilder& like, const BUFINFO& info, int32_t fx, int32_t fy,
                     const uint8_t* srcBase, uint8_t* dstBase, const PROGRESSINFO* progress, int32_t threads,
                     int32_t* result) {
    const int32_t width = info.nWidth, height = info.nHeight;
    size_t scratchBytes = 0;
    if (!Rebuilder::ScratchBytes(fx, fy, width, &scratchBytes)) return false;
    const size_t lineBytes = (3 * static_cast<size_t>(width) + 63) / 64 * 64;
    const size_t stateBytes = (PyramidStateBytes(fx, fy, &info) + 63) / 64 * 64;
    const size_t slotBytes = lineBytes + (scratchBytes + 63) / 64 * 64 + stateBytes;
    if (stateBytes == 0 || slotBytes > (std::numeric_limits<size_t>::max() - 64) / kMaxThreads) return false;
    ScratchLease scratch(static_cast<size_t>(threads) * slotBytes +
                         static_cast<size_t>(threads) * sizeof(PyramidState));
    if (!scratch.get()) return false;
    auto* states = reinterpret_cast<PyramidState*>(scratch.get() + static_cast<size_t>(threads) * slotBytes);
    for (int32_t t = 0; t < threads; ++t)
        PlacePyramidState(
            &states[t], fx, fy, &info,
            scratch.get() + static_cast<size_t>(t) * slotBytes + lineBytes + (scratchBytes + 63) / 64 * 64);
    const int32_t a = PyramidBlock(fy);  // rows of a band
    const size_t w = static_cast<size_t>(width);

    bool stopped = false;
    int32_t lastPercent = 0;
    // With no softening down every row is rebuilt, and the bands hold rows.
    const bool everyRow = states[0].everyRow;
    // The positions one thread reports for unit i: row i when every row is
    // rebuilt; else those of pair i, which holds rebuilt row 2i: 2i, then
    // 2i + 1 once the row before it is made (i > 0), and with an even
    // height height - 1 after row height - 2.
    auto report = [&](int32_t i) {
        if (everyRow) return ReportProgress(progress, i, height, &lastPercent) != 0;
        const int32_t row = 2 * i;
        return ReportProgress(progress, row, height, &lastPercent) &&
               (i == 0 || ReportProgress(progress, row + 1, height, &lastPercent)) &&
               (height % 2 != 0 || row != height - 2 ||
                ReportProgress(progress, height - 1, height, &lastPercent));
    };
    auto gate = [&](int32_t begin, int32_t end) {
        if (!progress) return end;
        for (int32_t i = begin; i < end; ++i)
            if (!report(i)) {
                stopped = true;
                return i;
            }
        return end;
    };
    // A band holds any number of row pairs, [begin, end) of pairs, rebuilt
    // one row at a time in the slot's scratch: two lines of width, the
    // rebuilder's scratch and the reduced rows' state, none of them sized
    // from the band.
    const int32_t pairs = everyRow ? height : (height + 1) / 2;
    auto body = [&](int32_t begin, int32_t end, int32_t slot) {
        KO_CHECK_BAND(0 <= begin && begin < end && end <= pairs && 0 <= slot && slot < threads);
        uint8_t* base = scratch.get() + static_cast<size_t>(slot) * slotBytes;
        uint8_t* prev = base;
        uint8_t* cur = base + w;
        PyramidState& st = states[slot];
        st.nextRow = 0;
        st.ring = 0;
        // The rebuilder's scratch starts zeroed, as the line memory of one
        // thread does: its padding stands for the missing neighbours.
        std::memset(base + lineBytes, 0, scratchBytes);
        Rebuilder rebuilder(like.Level());
        if (!rebuilder.Begin(base + lineBytes, st, width)) return false;
        const int32_t y0 = everyRow ? begin : 2 * begin;
        const int32_t y1 = everyRow ? end : static_cast<int32_t>(std::min<int64_t>(2 * int64_t{end}, height));
        const int32_t startRow = y0 == 0 || everyRow ? y0 : y0 - 2;
        const int32_t kStart = startRow / a;
        // The window around reduced row kStart, each row told to the
        // rebuilder as it enters.
        uint8_t* window[5] = {};
        auto next = [&](bool first) {
            int32_t failed = 0;
            if (!NextReducedRow(0, window, &st, cur, &info, &failed, srcBase)) return false;
            rebuilder.NewRows(window, first);
            return true;
        };
        if (kStart <= 2) {
            if (!next(true)) return false;
            for (int32_t k = 0; k < kStart; ++k)
                if (!next(false)) return false;
        } else {
            st.nextRow = (kStart - 2) * a;
            for (int32_t k = 0; k < 5; ++k)
                if (!next(false)) return false;
        }
        int32_t bandStart = kStart * a;
        int32_t bandEnd = height - bandStart <= a ? height : bandStart + a;
        int64_t y = startRow;
        int64_t prevY = -1;
        while (y < y1) {
            while (y >= bandEnd) {
                if (!next(false)) return false;
                bandStart = bandEnd;
                bandEnd = height - bandEnd <= a ? height : bandEnd + a;
            }
            const int32_t row = static_cast<int32_t>(y);
            const PyramidRowInput in{&st, window, width, row - bandStart};
            rebuilder.Rebuild(in, cur);
            auto to = [&](int32_t r) { return dstBase + static_cast<size_t>(r) * w; };
            if (everyRow) {
                std::memcpy(to(row), cur, w);
                ++y;
                continue;
            }
            if (prevY < 0) {
                if (height == 1) std::memcpy(to(0), cur, w);
            } else if (prevY == y - 2) {
                std::memcpy(to(row - 2), prev, w);
                rebuilder.Between(prev, cur, to(row - 1), width);
                if (row == height - 1) std::memcpy(to(row), cur, w);
            } else {
                std::memcpy(to(row - 1), prev, w);
                std::memcpy(to(row), cur, w);
            }
            std::swap(prev, cur);
            prevY = y;
            y += (height % 2 == 0 && row == height - 2) ? 1 : 2;
        }
        return true;
    };
    const bool ok = RunRowBands(pairs, BandRows(pairs, threads, 4), threads, BandGate(gate), BandBody(body));
    if (!ok && !stopped) ReportError(ERR_FAIL, kGroupInternal, site::kPyramidLineMemory);
    *result = ok && !stopped ? 1 : 0;
    return true;
}

// Rebuilder: ScratchBytes(fx, fy, width, &bytes) -> bool, Begin(scratch, state,
// width) -> bool (false: memory it needs cannot be had), NewRows(window, first) after each reduced row that
// enters the window, Rebuild(row input, out), RowAddresses() -> bool: whether the rows of gap-free buffers
// are read and written at their addresses rather than through the buffer service one row at a time,
// Between(above, below, out, width): the in-between row, as PyramidBetweenRow.
//
// softnessY is the softness down; a softness down of its own gives the rows
// blocks of their own height and the weights a scale of their own down.
template <class Rebuilder>
int32_t RunPyramidPass(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress,
                       Rebuilder& rebuilder, int32_t softnessY) {
    const int32_t fx = PyramidScaleXY(softness, softnessY), fy = PyramidScaleXY(softnessY, softness);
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
    const bool sized = Rebuilder::ScratchBytes(fx, fy, width, &scratchBytes) &&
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
    if (!BuildPyramidStateXY(&st, fx, fy, &info)) return 0;
    if (!rebuilder.Begin(base + scratchOffset, st, width)) {
        ReportError(ERR_FAIL, kGroupInternal, site::kPyramidLineMemory);
        return 0;
    }

    if constexpr (requires { Rebuilder::kBands; }) {
        const int32_t threads =
            srcBase && dstBase ? PassThreads(int64_t{width} * height, (height + 1) / 2) : 1;
        int32_t result = 0;
        if (threads > 1 &&
            RunPyramidBands(rebuilder, info, fx, fy, srcBase, dstBase, progress, threads, &result))
            return result;
    }

    const int32_t a = st.blockY;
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
            if (st.everyRow) {
                // No softening down: every row is rebuilt, and none lies in
                // between.
                if (!PyramidWriteRow(dst, dstBase, width, row, cur)) return 0;
                ++y;
                continue;
            }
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
