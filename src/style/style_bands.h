// The style passes on the pool's threads. A pass splits into pieces that do
// not touch each other (rows, strips of rows or columns); the pool runs
// them in bands, and each band works in the scratch of its thread's slot,
// taken before the pass from the style's own work arrays. The pieces are
// the same at every thread count, and so are the progress reports, made on
// the calling thread as the pieces are handed out.
#pragma once

#include <array>
#include <cstdint>

#include "core/band_check.h"
#include "core/thread_pool.h"
#include "style/style_progress.h"

namespace ko {

// Counts a share of `units` as the pieces of a sweep are handed out.
struct SweepProgress {
    StyleProgress* progress;
    int32_t units, pieces, reported = 0;
    bool Done(int32_t piece) {
        const int32_t done = int32_t(int64_t{piece + 1} * units / pieces);
        if (done <= reported) return true;
        const bool go = progress->Step(done - reported);
        reported = done;
        return go;
    }
};

// The scratch of every thread of a pass, one slot each.
template <typename Slot>
using Slots = std::array<Slot, kMaxThreads>;

// Takes the scratch of slots 0, 1, ... up to `threads` with take(slot), false
// when its memory cannot be had; returns the slots taken. A pass runs on as
// many threads as it has slots, and fails only without slot 0.
template <typename Take>
int32_t TakeSlots(int32_t threads, Take take) {
    int32_t n = 0;
    while (n < threads && take(n)) ++n;
    return n;
}

// body(begin, end, slot) over the pieces [0, pieces) on up to `threads`
// threads, `units` of progress counted over the pieces. False when the host
// cancels: the pieces not yet handed out do not run. A band holds any
// number of pieces, and slot is below `threads`: a body walks its pieces
// one at a time in the scratch of one piece.
template <typename Body>
bool RunPieces(int32_t pieces, int32_t threads, int32_t units, StyleProgress* progress, Body body) {
    SweepProgress sweep{progress, units, pieces};
    bool cancelled = false;
    auto gate = [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i)
            if (!sweep.Done(i)) {
                cancelled = true;
                return i;
            }
        return end;
    };
    auto run = [&](int32_t begin, int32_t end, int32_t slot) {
        KO_CHECK_BAND(0 <= begin && begin < end && end <= pieces && 0 <= slot && slot < threads);
        body(begin, end, slot);
        return true;
    };
    RunRowBands(pieces, BandRows(pieces, threads, 1), threads, BandGate(gate), BandBody(run));
    return !cancelled;
}

// fn(begin, end) over the rows [0, rows) of a plain pass (no progress, no
// scratch) over `pixels` pixels, on the threads the pass gains from. A band
// holds any number of rows, at least one.
template <typename Fn>
void ForRowBands(int64_t pixels, int32_t rows, Fn fn) {
    const int32_t threads = PassThreads(pixels, rows);
    auto body = [&](int32_t begin, int32_t end, int32_t) {
        KO_CHECK_BAND(0 <= begin && begin < end && end <= rows);
        fn(begin, end);
        return true;
    };
    RunRowBands(rows, BandRows(rows, threads, 16), threads, BandBody(body));
}

}  // namespace ko
