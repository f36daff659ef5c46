// The soft blur over bands. A band of output rows [b0, b1) needs the
// Gaussian rows that its box windows reach, and those need the first box
// pass's rows that their taps reach; the band works them out from the top
// down, each row just before it is first read: first-pass rows into a ring
// tall enough for the seven tap rows of one Gaussian row, Gaussian rows
// into a ring tall enough for one box window and the row leaving it. Rows
// near a band's ends are worked out by both bands that read them, and
// every row comes out the same either way, so the bytes do not depend on
// the bands.
#include "blur/soft_blur_bands.h"

#include <algorithm>
#include <limits>
#include <new>

#include "blur/box_rows.h"
#include "blur/soft_blur_divide.h"
#include "blur/soft_blur_state.h"
#include "blur/spaced_gauss_rows.h"
#include "core/band_check.h"
#include "core/int_math.h"
#include "core/progress.h"
#include "core/simd_level.h"
#include "core/thread_pool.h"
#include "services/error_service.h"

namespace ko {

namespace {

using gauss_detail::SourceRow;

size_t Rounded(size_t bytes) {
    return (bytes + 63) / 64 * 64;
}

// The stride of a ring's rows: whole cache lines, an odd number of them, so
// that the rows one output row reads (the seven tap rows, a window's
// rows) do not all fall on the same cache sets, as rows a power of two
// apart would.
size_t RingStride(size_t width) {
    const size_t lines = (width + 63) / 64;
    return (lines | 1) * 64;
}

// The worker scratch of one slot: its rows' state, the two prefix rows of
// the box passes and the two rings.
struct SlotLayout {
    size_t stateBytes = 0, prefixBytes = 0, firstRingBytes = 0, gaussRingBytes = 0;
    size_t Bytes() const { return stateBytes + 2 * prefixBytes + firstRingBytes + gaussRingBytes; }
};

// What a slot keeps from one band to the next: the two box passes' rows,
// the rows' kinds, the next Gaussian and first-pass rows to work out, and
// the output row it stopped before. A band that starts there (the next
// band on one thread) goes on from what the rings hold, and works nothing
// out twice; any other starts afresh.
struct SlotRows {
    BoxRows first, last;
    RowKinds kinds;
    int32_t g = 0, firstNext = 0, next = -1;
};

}  // namespace

int32_t SoftBlurBands(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t boxRadius,
                      double spacing, const PROGRESSINFO* progress) {
    return SoftBlurBandsXY(src, dst, width, height, boxRadius, boxRadius, spacing, spacing, progress);
}

int32_t SoftBlurBandsXY(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t boxRadiusX,
                        int32_t boxRadiusY, double spacingX, double spacingY, const PROGRESSINFO* progress) {
    int32_t threads = PassThreads(int64_t{width} * height, height);
    if (width < 1 || height < 1 || boxRadiusX < 0 || boxRadiusY < 0) return kBandsNotRun;
    // A radius beyond the buffer's size gives the same windows as the size;
    // `radius` is the windows' reach down, the one the bands are cut by.
    const int32_t radius = std::min(boxRadiusY, std::max(width, height));
    const int32_t radiusX = std::min(boxRadiusX, std::max(width, height));

    gauss_detail::Pass pass;
    gauss_detail::FillPass(&pass, 0, width, height, spacingX, spacingY, 3);
    gauss_detail::FastPlan plan;
    gauss_detail::MakePlan(pass, &plan);
    const ExactDivisor div(static_cast<uint32_t>(pass.total));
    gauss_detail::SetFlatSums(&plan, div, pass.total);

    // The first-pass rows one Gaussian row reads span at most firstRing
    // rows; a box window and the row leaving it span gaussRing rows.
    int32_t firstRing = 1;
    for (int32_t g = 0; g < height; ++g)
        firstRing = std::max(firstRing, SourceRow(pass, g, 6) - SourceRow(pass, g, 0) + 1);
    const int32_t gaussRing = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{radius} + 2, height));
    // A band at least as tall as the rows it works out beyond its own, so
    // that at most about half of the first pass's rows are worked out twice.
    const int32_t halo =
        static_cast<int32_t>(std::min<int64_t>(int64_t{firstRing} + 2 * int64_t{radius}, height));
    // On one thread, bands of several halos (about an eighth more of the
    // first passes' rows) and at least a sixteenth of the rows; a mask that
    // would be one band runs the passes one after another, so that the
    // reports still come as the work goes.
    const int32_t bandRows =
        threads > 1 ? BandRows(height, threads, halo)
                    : static_cast<int32_t>(std::max<int64_t>(8 * int64_t{halo}, (int64_t{height} + 15) / 16));
    if (threads <= 1 && bandRows >= height) return kBandsNotRun;
    // On several threads a mask so short beside the taps' reach that it
    // gives fewer bands (each at least a halo tall) than threads would keep
    // threads idle while every band works out a halo of rows beside its
    // own: the passes one after another, each on all the threads, then cost
    // less.
    if (threads > 1 && (int64_t{height} + bandRows - 1) / bandRows < threads) return kBandsNotRun;
    RowAddresses srcRows(src, width, height), dstRows(dst, width, height);
    if (!srcRows.Known() || !dstRows.Known()) return kBandsNotRun;
    const size_t w = static_cast<size_t>(width);
    const size_t limit = std::numeric_limits<size_t>::max() / 4 / kMaxThreads;
    if (w > limit / 4 / (static_cast<size_t>(firstRing) + static_cast<size_t>(gaussRing) + 2))
        return kBandsNotRun;
    SlotLayout slot;
    slot.stateBytes = Rounded(sizeof(SlotRows));
    slot.prefixBytes = Rounded(w * sizeof(uint32_t));
    const size_t stride = RingStride(w);
    slot.firstRingBytes = stride * static_cast<size_t>(firstRing);
    slot.gaussRingBytes = stride * static_cast<size_t>(gaussRing);
    const size_t slotBytes = slot.Bytes();
    ScratchLease scratch(static_cast<size_t>(threads) * slotBytes);
    if (!scratch.get()) return kBandsNotRun;
    const SimdLevel level = ActiveSimdLevel();
    for (int32_t t = 0; t < threads; ++t) {
        unsigned char* at = scratch.get() + static_cast<size_t>(t) * slotBytes;
        uint32_t* firstPrefix = reinterpret_cast<uint32_t*>(at + slot.stateBytes);
        uint32_t* lastPrefix = reinterpret_cast<uint32_t*>(at + slot.stateBytes + slot.prefixBytes);
        new (at) SlotRows{BoxRows(level, width, height, radiusX, radius, firstPrefix),
                          BoxRows(level, width, height, radiusX, radius, lastPrefix),
                          RowKinds(),
                          0,
                          0,
                          -1};
    }

    // The steps of the three passes in order, 3 x height of them; the band
    // of rows [b0, b1) makes steps 3 * b0 up to 3 * b1.
    int64_t step = 0;
    int32_t gaussBase = height;
    int32_t cancelSite = 0;
    auto gate = [&](int32_t begin, int32_t end) {
        const int64_t last = 3 * int64_t{end};
        for (; step < last; ++step) {
            const int32_t passNo = static_cast<int32_t>(step / height);
            const int32_t y = static_cast<int32_t>(step % height);
            int32_t at = y;
            if (passNo == 1) {
                at = Add32(gaussBase, y);
            } else if (passNo == 2) {
                at = Add32(Mul32(4, height), y);
            }
            if (!ReportProgress(progress, at, t_progressTotal, &t_lastPercent)) {
                cancelSite = passNo == 1 ? site::kSpacedGauss : site::kBoxMean;
                return begin;
            }
            if (passNo == 1) gaussBase = Add32(gaussBase, 2);
        }
        return end;
    };
    // A band holds any number of output rows, [b0, b1) of height. Its
    // scratch does not grow with it: the rings hold the rows one output row
    // reads (firstRing and gaussRing, from the kernel's reach and the box
    // radius), and rows older than those are written over.
    auto body = [&](int32_t b0, int32_t b1, int32_t index) {
        KO_CHECK_BAND(0 <= b0 && b0 < b1 && b1 <= height && 0 <= index && index < threads);
        unsigned char* at = scratch.get() + static_cast<size_t>(index) * slotBytes;
        SlotRows& rows = *reinterpret_cast<SlotRows*>(at);
        unsigned char* rings = at + slot.stateBytes + 2 * slot.prefixBytes;
        RowAddresses firstRows(rings, height, firstRing, stride);
        RowAddresses gaussRows(rings + slot.firstRingBytes, height, gaussRing, stride);
        gauss_detail::Pass band = pass;
        // The Gaussian rows the band's windows reach, and the first-pass
        // rows their taps reach, from the top of the band's reach unless the
        // slot's last band ended where this one starts.
        int32_t g = rows.g, firstNext = rows.firstNext;
        if (rows.next != b0) {
            g = std::max(0, b0 - radius);
            firstNext = SourceRow(pass, g, 0);
        }
        rows.next = -1;  // until the band is done
        for (int32_t y = b0; y < b1; ++y) {
            const int32_t need = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + radius, height - 1));
            for (; g <= need; ++g) {
                const int32_t top = SourceRow(pass, g, 6);
                KO_CHECK_BAND(top - SourceRow(pass, g, 0) < firstRing);
                if (firstNext <= top) {
                    if (!rows.first.Run(srcRows, firstRows, firstNext, top + 1)) return false;
                    firstNext = top + 1;
                }
                band.out = gaussRows.Row(g);
                if (!gauss_detail::FastRow(band, plan, div, &firstRows, &rows.kinds, g)) return false;
            }
            KO_CHECK_BAND(need - std::max(0, y - radius - 1) < gaussRing);
            if (!rows.last.Run(gaussRows, dstRows, y, y + 1)) return false;
        }
        rows.g = g;
        rows.firstNext = firstNext;
        rows.next = b1;
        return true;
    };
    const bool ok = RunRowBands(height, bandRows, threads, BandGate(gate), BandBody(body));
    if (cancelSite) {
        ReportError(ERR_CANCELLED, kGroupInternal, cancelSite);
        return ERR_CANCELLED;
    }
    if (!ok) {
        ReportError(ERR_FAIL, kGroupInternal, site::kBoxMean);
        return ERR_FAIL;
    }
    return 0;
}

}  // namespace ko
