// The box mean filter, fast form: a running sum down the rows. One row of
// the work array holds, for the current window rows, the sums of the source
// from column 0 to each column; moving one row down adds the prefix sums of
// the row that enters the window and takes away those of the row that
// leaves it. A window's sum is then the difference of two cells of that row,
// which is the exact sum the full summed-area table gives, so the bytes are
// the same while only one row of the work array is ever touched. The
// division by the window's pixel count, the same for every column clear of
// the left and right borders, is an exact multiply.
#include "blur/box_mean.h"

#include <algorithm>
#include <new>

#include "blur/box_mean_vectors.h"
#include "blur/box_rows.h"
#include "blur/soft_blur_divide.h"
#include "blur/soft_blur_state.h"
#include "core/band_check.h"
#include "core/int_math.h"
#include "core/progress.h"
#include "core/simd_level.h"
#include "core/thread_pool.h"
#include "services/error_service.h"

namespace ko {

namespace box_detail {

int32_t CheckArguments(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radius,
                       const uint32_t* work) {
    return CheckArguments(src, dst, width, height, radius, radius, work);
}

int32_t CheckArguments(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radiusX,
                       int32_t radiusY, const uint32_t* work) {
    if (width < 1 || height < 1 || radiusX < 0 || radiusY < 0 || !work) return ERR_FAIL;
    // The largest window that fits inside the buffer.
    const int64_t across = 2 * int64_t{radiusX} + 1, down = 2 * int64_t{radiusY} + 1;
    if (std::min<int64_t>(across, width) * std::min<int64_t>(down, height) > kBoxMaxWindow) return ERR_FAIL;
    int32_t w = 0, h = 0;
    if (!buf32GetWHU(src, &w, &h, nullptr) || w != width || h != height) return ERR_FAIL;
    if (!buf32GetWHU(dst, &w, &h, nullptr) || w != width || h != height) return ERR_FAIL;
    return 0;
}

int32_t Fail(int32_t code) {
    ReportError(code, kGroupInternal, site::kBoxMean);
    return code;
}

}  // namespace box_detail

namespace {

using box_detail::Fail;
using box_detail::WindowBounds;

// Cell arithmetic is modulo 2^32: a cell may wrap on a large buffer, but the
// difference of two cells is still the exact window sum, which is far below
// 2^32 (at most 255 * 2^23).

// prefix[x] += sum of in[c] - out[c] for c = 0..x; in (the row entering the
// window) or out (the row leaving it) is absent when kIn or kOut is false.
template <bool kIn, bool kOut>
void Update(SimdLevel level, uint32_t* prefix, const uint8_t* in, const uint8_t* out, size_t w) {
    BoxReached r{0, 0};
#if KO_SIMD_X86
    if (level == SimdLevel::kAvx2) r = BoxUpdateAvx2(prefix, in, out, w);
    if (level == SimdLevel::kSse2) r = BoxUpdateSse2(prefix, in, out, w);
#endif
    (void)level;
    uint32_t total = r.total;
    for (size_t x = r.x; x < w; ++x) {
        const int32_t d = (kIn ? int32_t{in[x]} : 0) - (kOut ? int32_t{out[x]} : 0);
        total += static_cast<uint32_t>(d);
        prefix[x] += total;
    }
}

// The interior of a row whose windows are too large for the float multiply.
void MeanRowLarge(const uint32_t* add, const uint32_t* sub, uint8_t* o, size_t n, uint32_t count) {
    const ExactDivisor div(count);
    const uint32_t bias = count - 1;
    for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(div.Divide(add[i] - sub[i] + bias));
}

void MeanRowFloat(SimdLevel level, const uint32_t* add, const uint32_t* sub, uint8_t* o, size_t n,
                  uint32_t count) {
    const float inv = 1.0f / static_cast<float>(count);
    const uint32_t bias = count - 1;
    size_t i = 0;
#if KO_SIMD_X86
    if (level == SimdLevel::kAvx2) i = BoxMeanAvx2(add, sub, o, n, bias, inv);
    if (level == SimdLevel::kSse2) i = BoxMeanSse2(add, sub, o, n, bias, inv);
#endif
    (void)level;
    for (; i < n; ++i) o[i] = static_cast<uint8_t>(BoxMeanQuotient(add[i] - sub[i] + bias, inv));
}

// The rounding terms and reciprocals of the clipped columns' windows: lo
// columns on the left, right on the right, for windows of `rows` rows.
void FillEdges(Edges* edges, int32_t radius, int32_t lo, int32_t right, int32_t rows) {
    if (edges->rows == rows) return;
    for (int32_t k = 0; k < lo + right; ++k) {
        const int32_t span = k < lo ? k + radius + 1 : 2 * radius - (k - lo);
        const uint32_t count = static_cast<uint32_t>(span) * static_cast<uint32_t>(rows);
        edges->bias[k] = count - 1;
        edges->inv[k] = 1.0f / static_cast<float>(count);
    }
    edges->rows = rows;
}

// cols[x] += in[x] - out[x] in 16-bit cells; in or out absent when kIn or
// kOut is false.
template <bool kIn, bool kOut>
void ColumnsUpdate(SimdLevel level, uint16_t* cols, const uint8_t* in, const uint8_t* out, size_t w) {
    size_t x = 0;
#if KO_SIMD_X86
    if (level == SimdLevel::kAvx2) x = BoxColumnsUpdateAvx2(cols, in, out, w);
    if (level == SimdLevel::kSse2) x = BoxColumnsUpdateSse2(cols, in, out, w);
#endif
    (void)level;
    for (; x < w; ++x) {
        const int32_t d = (kIn ? int32_t{in[x]} : 0) - (kOut ? int32_t{out[x]} : 0);
        cols[x] = static_cast<uint16_t>(cols[x] + d);
    }
}

// One output row from the prefix row of its window rows (`rows` of them).
void MeanRow(SimdLevel level, const uint32_t* prefix, uint8_t* out, int32_t width, int32_t radius,
             int32_t rows, Edges* edges) {
    // Columns whose window lies wholly inside the row: radius + 1 <= x <=
    // width - 1 - radius.
    const int32_t lo = static_cast<int32_t>(std::min<int64_t>(int64_t{radius} + 1, width));
    const int32_t hi = static_cast<int32_t>(std::max<int64_t>(int64_t{width} - radius, lo));
    const int32_t right = width - hi;
    if (lo >= hi || lo + right > kEdgeColumns ||
        static_cast<int64_t>(2 * radius + 1) * rows > static_cast<int64_t>(kBoxFloatMaxCount)) {
        // Narrow rows and very large windows: every clipped column on its own.
        for (int32_t x = 0; x < width; x = x + 1 == lo ? hi : x + 1) {
            int32_t x2, x1;
            WindowBounds(x, radius, width, &x2, &x1);
            const uint32_t sum = x1 < 0 ? prefix[x2] : prefix[x2] - prefix[x1];
            const uint32_t count = static_cast<uint32_t>(x2 - x1) * static_cast<uint32_t>(rows);
            out[x] = static_cast<uint8_t>((sum + count - 1) / count);
        }
    } else {
        // Left of the interior the window runs from column 0 to x + radius,
        // right of it from x - radius to the last column.
        FillEdges(edges, radius, lo, right, rows);
        const uint32_t* bias = edges->bias;
        const float* inv = edges->inv;
        const uint32_t* addLeft = prefix + radius;
        for (int32_t k = 0; k < lo; ++k)
            out[k] = static_cast<uint8_t>(BoxMeanQuotient(addLeft[k] + bias[k], inv[k]));
        const uint32_t whole = prefix[width - 1];
        const uint32_t* subRight = prefix + (hi - radius - 1);
        for (int32_t k = 0; k < right; ++k)
            out[hi + k] =
                static_cast<uint8_t>(BoxMeanQuotient(whole - subRight[k] + bias[lo + k], inv[lo + k]));
    }
    if (lo >= hi) return;
    const uint32_t count = static_cast<uint32_t>(2 * radius + 1) * static_cast<uint32_t>(rows);
    const size_t n = static_cast<size_t>(hi - lo);
    const uint32_t* add = prefix + (lo + radius);
    const uint32_t* sub = prefix + (lo - radius - 1);
    if (count <= kBoxFloatMaxCount) {
        MeanRowFloat(level, add, sub, out + lo, n, count);
    } else {
        MeanRowLarge(add, sub, out + lo, n, count);
    }
}

}  // namespace

bool BoxColumnsMagic(uint32_t count, BoxMagic16* magic) {
    if (count < 1 || count > static_cast<uint32_t>(kBoxColumnsMaxCount)) return false;
    const uint64_t largest = uint64_t{256} * count - 1;
    // The largest shift whose multiplier fits 16 bits is the most exact.
    for (uint32_t shift = 16; shift-- > 0;) {
        const uint64_t power = uint64_t{1} << (16 + shift);
        const uint64_t m = (power + count - 1) / count;
        if (m > 0xFFFF) continue;
        if ((m * count - power) * largest >= power) continue;
        *magic = BoxMagic16{static_cast<uint16_t>(m), static_cast<uint16_t>(shift)};
        return true;
    }
    return false;
}

void BoxRows::ChooseColumns() {
    columns_ = false;
    if (radiusX_ < 1 || radiusX_ > kBoxColumnsMaxRadius) return;
    const int64_t across = 2 * int64_t{radiusX_} + 1;
    const int64_t rows = std::min<int64_t>(2 * int64_t{radius_} + 1, height_);
    if (across * rows > kBoxColumnsMaxCount) return;
    for (int32_t k = 1; k <= rows; ++k)
        if (!BoxColumnsMagic(static_cast<uint32_t>(across * k), &magic_[k])) return;
    columns_ = true;
}

// One output row from the column sums of its window rows (`rows` of them):
// the windows clear of the borders, 2 * radiusX_ + 1 columns wide, add
// that many sums in 16-bit lanes and divide by the row's magic; the
// clipped ones near the borders run along the row.
void BoxRows::ColumnsMeanRow(uint8_t* out, int32_t rows) {
    const uint16_t* cols = reinterpret_cast<const uint16_t*>(prefix_);
    const int32_t width = width_, radius = radiusX_;
    const int32_t lo = std::min(radius + 1, width);
    const int32_t hi = std::max(width - radius, lo);
    if (lo >= hi) {
        // At most 2 * radius + 1 columns: every window clipped.
        uint32_t prefix[2 * kBoxColumnsMaxRadius + 2];
        prefix[0] = 0;
        for (int32_t c = 0; c < width; ++c) prefix[c + 1] = prefix[c] + cols[c];
        for (int32_t x = 0; x < width; ++x) {
            int32_t x2, x1;
            WindowBounds(x, radius, width, &x2, &x1);
            const uint32_t count = static_cast<uint32_t>(x2 - x1) * static_cast<uint32_t>(rows);
            out[x] = static_cast<uint8_t>((prefix[x2 + 1] - prefix[x1 + 1] + count - 1) / count);
        }
        return;
    }
    const int32_t right = width - hi;  // radius
    FillEdges(&edges_, radius, lo, right, rows);
    uint32_t left = 0;
    for (int32_t c = 0; c < radius; ++c) left += cols[c];
    for (int32_t k = 0; k < lo; ++k) {
        left += cols[k + radius];
        out[k] = static_cast<uint8_t>(BoxMeanQuotient(left + edges_.bias[k], edges_.inv[k]));
    }
    uint32_t tail = 0;
    for (int32_t c = width - radius; c < width; ++c) tail += cols[c];
    for (int32_t k = right - 1; k >= 0; --k) {
        const int32_t x = hi + k;
        tail += cols[x - radius];
        out[x] = static_cast<uint8_t>(BoxMeanQuotient(tail + edges_.bias[lo + k], edges_.inv[lo + k]));
    }
    const int32_t taps = 2 * radius + 1;
    const uint16_t bias = static_cast<uint16_t>(taps * rows - 1);
    const BoxMagic16 magic = magic_[rows];
    const uint16_t* from = cols + (lo - radius);
    uint8_t* o = out + lo;
    const size_t n = static_cast<size_t>(hi - lo);
    size_t i = 0;
#if KO_SIMD_X86
    if (level_ == SimdLevel::kAvx2) i = BoxWindowMeanAvx2(from, taps, o, n, bias, magic);
    if (level_ == SimdLevel::kSse2) i = BoxWindowMeanSse2(from, taps, o, n, bias, magic);
#endif
    for (; i < n; ++i) {
        uint32_t sum = bias;
        for (int32_t k = 0; k < taps; ++k) sum += from[i + k];
        o[i] = static_cast<uint8_t>((sum * magic.multiplier) >> (16 + magic.shift));
    }
}

bool BoxRows::Run(RowAddresses& src, RowAddresses& dst, int32_t begin, int32_t end) {
    const size_t w = static_cast<size_t>(width_);
    uint16_t* cols = reinterpret_cast<uint16_t*>(prefix_);
    if (begin != next_) {
        // Summing from zero gives the same window sums as arriving
        // from above: only differences of cells are ever used.
        if (columns_) {
            std::fill(cols, cols + w, uint16_t{0});
        } else {
            std::fill(prefix_, prefix_ + w, 0u);
        }
        int32_t y2, y1;
        WindowBounds(begin, radius_, height_, &y2, &y1);
        haveLast_ = haveBefore_ = y1;
        zeroRows_ = fullRows_ = 0;
    }
    for (int32_t y = begin; y < end; ++y) {
        int32_t y2, y1;
        WindowBounds(y, radius_, height_, &y2, &y1);
        // Moving down a row lets one row in and one out; the first row
        // lets the whole window in.
        while (haveLast_ < y2 || haveBefore_ < y1) {
            const uint8_t* in = nullptr;
            const uint8_t* out = nullptr;
            if (haveLast_ < y2 && !(in = src.Row(++haveLast_))) return false;
            if (haveBefore_ < y1 && !(out = src.Row(++haveBefore_))) return false;
            if (in) Count(haveLast_, in, 1);
            if (out) Count(haveBefore_, out, -1);
            if (columns_) {
                if (in && out) {
                    ColumnsUpdate<true, true>(level_, cols, in, out, w);
                } else if (in) {
                    ColumnsUpdate<true, false>(level_, cols, in, nullptr, w);
                } else {
                    ColumnsUpdate<false, true>(level_, cols, nullptr, out, w);
                }
            } else if (in && out) {
                Update<true, true>(level_, prefix_, in, out, w);
            } else if (in) {
                Update<true, false>(level_, prefix_, in, nullptr, w);
            } else {
                Update<false, true>(level_, prefix_, nullptr, out, w);
            }
        }
        uint8_t* row = dst.Row(y);
        if (!row) return false;
        next_ = y + 1;
        if (zeroRows_ == y2 - y1 || fullRows_ == y2 - y1) {
            std::fill(row, row + w, zeroRows_ == y2 - y1 ? uint8_t{0} : uint8_t{255});
            continue;
        }
        if (columns_) {
            ColumnsMeanRow(row, y2 - y1);
        } else {
            MeanRow(level_, prefix_, row, width_, radiusX_, y2 - y1, &edges_);
        }
    }
    return true;
}

int32_t BoxMeanFilter(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radius, uint32_t* work,
                      const PROGRESSINFO* progress) {
    return BoxMeanFilterXY(src, dst, width, height, radius, radius, work, progress);
}

int32_t BoxMeanFilterXY(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radiusX,
                        int32_t radiusY, uint32_t* work, const PROGRESSINFO* progress) {
    if (box_detail::CheckArguments(src, dst, width, height, radiusX, radiusY, work)) return Fail(ERR_FAIL);
    // A radius beyond the buffer's size gives the same windows as the size.
    radiusX = std::min(radiusX, std::max(width, height));
    const int32_t radius = std::min(radiusY, std::max(width, height));
    const SimdLevel level = ActiveSimdLevel();
    const size_t w = static_cast<size_t>(width);
    RowAddresses srcRows(src, width, height), dstRows(dst, width, height);
    bool cancelled = false;
    auto gate = [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            if (!ReportProgress(progress, Add32(t_progressBase, y), t_progressTotal, &t_lastPercent)) {
                cancelled = true;
                return y;
            }
        }
        return end;
    };

    // On several threads each worker has a prefix row and row state of its
    // own; the rows' addresses are worked out here first, so that the
    // workers never call the buffer service. Each band sums its first window
    // anew, so a band is at least as tall as a window.
    int32_t threads = PassThreads(int64_t{width} * height, height);
    const size_t stateBytes = (sizeof(BoxRows) + 63) / 64 * 64;
    const size_t prefixBytes = (w * sizeof(uint32_t) + 63) / 64 * 64;
    const bool rowsKnown = threads > 1 && srcRows.Known() && dstRows.Known();
    ScratchLease scratch(rowsKnown ? static_cast<size_t>(threads) * (stateBytes + prefixBytes) : 0);
    if (!rowsKnown || !scratch.get()) threads = 1;
    if (threads == 1) {
        // The caller's work array holds the prefix row.
        BoxRows one(level, width, height, radiusX, radius, work);
        auto body = [&](int32_t begin, int32_t end, int32_t) {
            return one.Run(srcRows, dstRows, begin, end);
        };
        const bool ok = RunRowBands(height, 1, 1, BandGate(gate), BandBody(body));
        return cancelled ? Fail(ERR_CANCELLED) : ok ? 0 : Fail(ERR_FAIL);
    }
    for (int32_t t = 0; t < threads; ++t) {
        uint32_t* prefix =
            reinterpret_cast<uint32_t*>(scratch.get() + threads * stateBytes + t * prefixBytes);
        new (scratch.get() + t * stateBytes) BoxRows(level, width, height, radiusX, radius, prefix);
    }
    // A band holds any number of output rows, [begin, end) of height, made
    // one at a time from the slot's one prefix row of width sums.
    auto body = [&](int32_t begin, int32_t end, int32_t slot) {
        KO_CHECK_BAND(0 <= begin && begin < end && end <= height && 0 <= slot && slot < threads);
        return reinterpret_cast<BoxRows*>(scratch.get() + slot * stateBytes)
            ->Run(srcRows, dstRows, begin, end);
    };
    const bool ok = RunRowBands(
        height,
        BandRows(height, threads, static_cast<int32_t>(std::min<int64_t>(2 * int64_t{radius} + 1, height))),
        threads, BandGate(gate), BandBody(body));
    return cancelled ? Fail(ERR_CANCELLED) : ok ? 0 : Fail(ERR_FAIL);
}

}  // namespace ko
