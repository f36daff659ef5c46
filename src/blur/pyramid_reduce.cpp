#include "blur/pyramid_reduce.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "blur/pyramid_reduce_vectors.h"
#include "core/int_math.h"
#include "core/simd_level.h"
#include "core/thread_kept.h"
#include "koshadow.h"
#include "services/error_service.h"

namespace ko {
namespace {

constexpr int64_t kSpare = 8;

int64_t AlignUp(int64_t v, int64_t a) {
    return (v + a - 1) / a * a;
}

// acc[b] = the sum of the A column sums of block b, for the n whole blocks
// at the start of the row; a fixed A lets the compiler unroll each block.
template <int32_t A>
void SumBlocks(uint32_t* __restrict acc, const uint16_t* __restrict cols, int32_t n) {
    for (int32_t b = 0; b < n; ++b, cols += A) {
        uint32_t s = 0;
        for (int32_t i = 0; i < A; ++i) s += cols[i];
        acc[b] = s;
    }
}

// The largest weight triangle: n = 201 rows, the one of f = 100.
constexpr size_t kMaxTriangle = 201 * 202 / 2;

// Row i of the triangle holds 128 e^(-2 (i^2 + j^2) / f^2) for j = 0..i,
// truncated; one triangle serves all eight symmetric offset pairs. The
// triangle depends on f alone and takes up to 20,000 calls of exp, which
// weigh on small masks, so each thread keeps the last few it made, one slot
// per f modulo kSlots.
const uint8_t* WeightTriangle(int32_t f) {
    constexpr int32_t kSlots = 4;
    struct Slot {
        int32_t f;
        uint8_t table[kMaxTriangle];
    };
    thread_local Slot slots[kSlots] = {};
    Slot& slot = slots[f % kSlots];
    if (slot.f == f) return slot.table;
    const int32_t n = PyramidTableSize(PyramidBlock(f));
    const double f2 = static_cast<double>(f) * static_cast<double>(f);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* row = slot.table + static_cast<size_t>(i) * static_cast<size_t>(i + 1) / 2;
        for (int32_t j = 0; j <= i; ++j) {
            const double e = std::exp(-2.0 * static_cast<double>(i * i + j * j) / f2);
            row[j] = static_cast<uint8_t>(static_cast<int32_t>(128.0 * e));
        }
    }
    slot.f = f;
    return slot.table;
}

// The largest weight grid: 201 x 201 entries.
constexpr size_t kMaxGrid = 201 * 201;

// The last grids made on a thread, one slot per (fx + fy) modulo 2: kept on
// the heap (80 KB), and only by threads that blur with two scales.
struct WeightGrids {
    struct Slot {
        int32_t fx = 0, fy = 0;  // (0, 0) is no grid
        uint8_t table[kMaxGrid];
    } slots[2];
};

// Fills table with the grid of scales fx across and fy down, row |dy| after
// row, N(fx) entries a row: up to 40,401 calls of exp, so the thread's last
// grids are kept and copied where they match. Without memory for them the
// grid is worked out in place.
void FillWeightGrid(uint8_t* table, int32_t fx, int32_t fy) {
    const int32_t nx = PyramidTableSize(PyramidBlock(fx)), ny = PyramidTableSize(PyramidBlock(fy));
    const size_t bytes = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    WeightGrids* kept = ThreadKept<WeightGrids>();
    WeightGrids::Slot* slot = kept ? &kept->slots[(fx + fy) % 2] : nullptr;
    if (slot && slot->fx == fx && slot->fy == fy) {
        std::memcpy(table, slot->table, bytes);
        return;
    }
    for (int32_t i = 0; i < ny; ++i)
        for (int32_t j = 0; j < nx; ++j)
            table[static_cast<size_t>(i) * static_cast<size_t>(nx) + static_cast<size_t>(j)] =
                PyramidGridWeight(fx, fy, j, i);
    if (slot) {
        std::memcpy(slot->table, table, bytes);
        slot->fx = fx;
        slot->fy = fy;
    }
}

// cols[x] = the sum over `rows` rows (stride bytes apart, from p) of byte
// x, from x to n - 1. A sum is at most 80 x 255 = 20,400, within 16 bits.
void SumColumnsPortable(uint16_t* cols, const uint8_t* p, size_t stride, int32_t rows, int32_t n, int32_t x) {
    for (; x < n; ++x) {
        uint32_t s = 0;
        for (int32_t r = 0; r < rows; ++r) s += p[static_cast<size_t>(r) * stride + static_cast<size_t>(x)];
        cols[x] = static_cast<uint16_t>(s);
    }
}

void SumColumns(uint16_t* cols, const uint8_t* p, size_t stride, int32_t rows, int32_t n, SimdLevel level) {
    int32_t x = 0;
#if KO_SIMD_X86
    if (level == SimdLevel::kAvx2) x = PyramidSumColumnsAvx2(cols, p, stride, rows, n);
    if (level == SimdLevel::kSse2) x = PyramidSumColumnsSse2(cols, p, stride, rows, n);
#endif
    (void)level;
    SumColumnsPortable(cols, p, stride, rows, n, x);
}

int32_t WorkMemoryFailed(PyramidState* state) {
    if (state) state->work = nullptr;
    ReportError(ERR_FAIL, kGroupInternal, site::kPyramidWorkMemory);
    return 0;
}

}  // namespace

int32_t PyramidScale(int32_t softness) {
    if (softness >= 150) return 100;  // also keeps 2s + 1 from overflowing
    const int32_t f = (2 * softness + 1) / 3;
    return f < 1 ? 1 : f;
}

int32_t PyramidScaleXY(int32_t softness, int32_t other) {
    return softness == 0 && other != 0 ? 0 : PyramidScale(softness);
}

uint8_t PyramidGridWeight(int32_t fx, int32_t fy, int32_t adx, int32_t ady) {
    if (fx == 0 || fy == 0) {
        if ((fx == 0 && adx != 0) || (fy == 0 && ady != 0)) return 0;
        const double d = fx == 0 ? ady : adx;
        const double f = fx == 0 ? fy : fx;
        return static_cast<uint8_t>(static_cast<int32_t>(128.0 * std::exp(-2.0 * (d * d) / (f * f))));
    }
    const double x2 = static_cast<double>(adx) * static_cast<double>(adx);
    const double y2 = static_cast<double>(ady) * static_cast<double>(ady);
    const double fx2 = static_cast<double>(fx) * static_cast<double>(fx);
    const double fy2 = static_cast<double>(fy) * static_cast<double>(fy);
    const double e = std::exp(-2.0 * (x2 * fy2 + y2 * fx2) / (fx2 * fy2));
    return static_cast<uint8_t>(static_cast<int32_t>(128.0 * e));
}

bool PyramidWorkLayout(int64_t bytesPerPixel, int64_t width, int32_t f, PyramidLayout* out) {
    return PyramidWorkLayoutXY(bytesPerPixel, width, f, f, out);
}

bool PyramidWorkLayoutXY(int64_t bytesPerPixel, int64_t width, int32_t fx, int32_t fy, PyramidLayout* out) {
    if (bytesPerPixel < 1 || width < 1 || fx < 0 || fx > 100 || fy < 0 || fy > 100 || fx + fy == 0 || !out)
        return false;
    const int64_t a = PyramidBlock(fx);
    const int64_t n = PyramidTableSize(static_cast<int32_t>(a));
    // One scale: the triangle and its n row pointers; two: the grid of
    // n x ny weights and its ny row pointers.
    const int64_t ny = PyramidTableSize(PyramidBlock(fy));
    const int64_t reducedWidth = (width + a - 1) / a;
    // Sizes are worked out in 64 bits at full width; R is held far below
    // 2^63 / 16 so that nothing below can overflow, and the total must fit
    // the address space (size_t is 32 bits on 32-bit Windows).
    int64_t r = 0;
    if (!CheckedMul(bytesPerPixel, reducedWidth, &r, std::numeric_limits<int64_t>::max() / 16)) return false;
    r += r & 1;
    int64_t t = fx == fy ? n * (n + 1) / 2 : n * ny;
    t += t & 1;
    // The pieces in their order: five rows, the accumulator (32-bit sums),
    // the triangle, the row pointers. The pointer table takes the size and
    // alignment of a pointer on this machine.
    const int64_t acc = AlignUp(5 * r, alignof(uint32_t));
    const int64_t table = acc + 4 * r;
    const int64_t ptrs = AlignUp(table + t, alignof(uint8_t*));
    // For 8-bit sources the rows of a band are first summed column by column
    // (at most 80 x 255 = 20,400, within 16 bits), a whole-row loop that
    // vectorises, and the blocks are summed from those once per band.
    const int64_t columns = AlignUp(ptrs + ny * static_cast<int64_t>(sizeof(uint8_t*)), alignof(uint16_t));
    // Sized for whole blocks, so that any width of the same W' fits.
    const int64_t columnBytes = bytesPerPixel == 1 ? 2 * reducedWidth * a : 0;
    const int64_t total = columns + columnBytes + kSpare;
    if (static_cast<uint64_t>(total) > std::numeric_limits<size_t>::max()) return false;
    *out = PyramidLayout{static_cast<size_t>(r),    static_cast<size_t>(acc),     static_cast<size_t>(table),
                         static_cast<size_t>(ptrs), static_cast<size_t>(columns), static_cast<size_t>(total)};
    return true;
}

namespace {

// The state's sizes for scales fx and fy, and its layout; false when they
// do not fit.
bool StateSizes(PyramidState* state, int32_t fx, int32_t fy, const BUFINFO* info, PyramidLayout* lay) {
    *state = PyramidState{};
    if (!info || !PyramidWorkLayoutXY(info->nBytesPerPixel, info->nWidth, fx, fy, lay)) return false;
    const int32_t a = PyramidBlock(fx);
    state->block = a;
    state->reach = PyramidReach(a);
    state->blockY = PyramidBlock(fy);
    state->reachY = PyramidReach(state->blockY);
    state->gridWidth = fx == fy ? 0 : PyramidTableSize(a);
    state->everyColumn = fx == 0;
    state->everyRow = fy == 0;
    state->reducedWidth = static_cast<int32_t>((static_cast<int64_t>(info->nWidth) + a - 1) / a);
    state->nextRow = 0;
    state->ring = 0;
    state->accUnits = 2 * lay->rowBytes;
    return true;
}

// Lays the state out over zeroed work memory at start.
void PlaceState(PyramidState* state, int32_t fx, int32_t fy, const BUFINFO* info, const PyramidLayout& lay,
                uint8_t* start) {
    const int32_t n = PyramidTableSize(PyramidBlock(fx));
    for (int k = 0; k < 5; ++k) state->rows[k] = start + static_cast<size_t>(k) * lay.rowBytes;
    state->acc = reinterpret_cast<uint32_t*>(start + lay.accOffset);
    state->weightRows = reinterpret_cast<uint8_t**>(start + lay.ptrOffset);
    state->columnSums =
        info->nBytesPerPixel == 1 ? reinterpret_cast<uint16_t*>(start + lay.columnOffset) : nullptr;

    uint8_t* table = start + lay.tableOffset;
    if (fx != fy) {
        const int32_t ny = PyramidTableSize(PyramidBlock(fy));
        FillWeightGrid(table, fx, fy);
        for (int32_t i = 0; i < ny; ++i)
            state->weightRows[i] = table + static_cast<size_t>(i) * static_cast<size_t>(n);
        return;
    }
    std::memcpy(table, WeightTriangle(fx), static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2);
    for (int32_t i = 0; i < n; ++i)
        state->weightRows[i] = table + static_cast<size_t>(i) * static_cast<size_t>(i + 1) / 2;
}

}  // namespace

int32_t BuildPyramidState(PyramidState* state, int32_t f, const BUFINFO* info) {
    return BuildPyramidStateXY(state, f, f, info);
}

int32_t BuildPyramidStateXY(PyramidState* state, int32_t fx, int32_t fy, const BUFINFO* info) {
    if (!state) return WorkMemoryFailed(nullptr);
    PyramidLayout lay;
    if (!StateSizes(state, fx, fy, info, &lay)) return WorkMemoryFailed(state);

    state->work = plat::GlobalAlloc(plat::kGhnd, lay.total);
    if (!state->work) return WorkMemoryFailed(state);
    auto* start = static_cast<uint8_t*>(plat::GlobalLock(state->work));
    if (!start) {
        plat::GlobalFree(state->work);
        return WorkMemoryFailed(state);
    }
    PlaceState(state, fx, fy, info, lay, start);
    return 1;
}

size_t PyramidStateBytes(int32_t fx, int32_t fy, const BUFINFO* info) {
    PyramidLayout lay;
    return info && PyramidWorkLayoutXY(info->nBytesPerPixel, info->nWidth, fx, fy, &lay) ? lay.total : 0;
}

void PlacePyramidState(PyramidState* state, int32_t fx, int32_t fy, const BUFINFO* info, uint8_t* memory) {
    PyramidLayout lay;
    StateSizes(state, fx, fy, info, &lay);
    std::memset(memory, 0, lay.total);
    state->work = memory;  // only marks the state as usable: FreePyramidState is not for it
    PlaceState(state, fx, fy, info, lay, memory);
}

int32_t NextReducedRow(HKOBUF source, uint8_t* window[5], PyramidState* state, uint8_t* line,
                       const BUFINFO* info, int32_t* pReadFailed, const uint8_t* sourceRows) {
    int32_t scratch = 0;
    int32_t& readFailed = pReadFailed ? *pReadFailed : scratch;
    readFailed = 0;
    if (!window || !state || !state->work || !state->acc || !line || !info || info->nBytesPerPixel < 1 ||
        info->nWidth < 1 || info->nHeight < 1 || state->block < 1 || state->blockY < 1) {
        readFailed = 1;
        return 0;
    }
    const int32_t a = state->block;    // columns of a block
    const int32_t ay = state->blockY;  // rows of a band
    const int32_t bpp = info->nBytesPerPixel;
    const int32_t width = info->nWidth;
    const SimdLevel level = ActiveSimdLevel();
    const int32_t height = info->nHeight;
    const int32_t reducedWidth = state->reducedWidth;
    if ((static_cast<int64_t>(width) + a - 1) / a != reducedWidth || (state->columnSums && bpp != 1)) {
        readFailed = 1;  // not the source the state was built for
        return 0;
    }
    const int32_t lastWidth = width - (reducedWidth - 1) * a;
    uint32_t* acc = state->acc;

    int32_t steps = 1;
    if (state->nextRow == 0) {
        steps = 3;
        for (int k = 0; k < 5; ++k) window[k] = nullptr;
    }
    for (int32_t step = 0; step < steps; ++step) {
        for (int k = 0; k < 4; ++k) window[k] = window[k + 1];
        if (state->nextRow == -1) {
            if (step == steps - 1 && !window[2]) return 0;
            window[4] = nullptr;
            continue;
        }
        const int32_t r0 = state->nextRow;
        int32_t r1;
        if (static_cast<int64_t>(r0) + ay >= height) {
            r1 = height;
            state->nextRow = -1;
        } else {
            r1 = r0 + ay;
            state->nextRow = r1;
        }
        uint8_t* out = state->rows[state->ring];
        window[4] = out;
        state->ring = (state->ring + 1) % 5;

        const size_t rowBytes = static_cast<size_t>(bpp) * static_cast<size_t>(width);
        if (a == 1 && ay == 1 && bpp == 1) {
            // Blocks of one pixel: each mean is the pixel.
            const uint8_t* src = sourceRows ? sourceRows + static_cast<size_t>(r0) * rowBytes : line;
            if (!sourceRows && !buf32Line(source, r0, BUF32_LINE_READ, line)) {
                readFailed = 1;
                return 0;
            }
            std::memcpy(out, src, rowBytes);
            continue;
        }
        // With every row of the band at hand, each strip of columns is summed
        // over the band in registers and stored once.
        const bool wholeBand = sourceRows && state->columnSums;
        if (wholeBand)
            SumColumns(state->columnSums, sourceRows + static_cast<size_t>(r0) * rowBytes, rowBytes, r1 - r0,
                       width, level);
        for (int32_t y = wholeBand ? r1 : r0; y < r1; ++y) {
            const uint8_t* src = line;
            if (sourceRows) {
                src = sourceRows + static_cast<size_t>(y) * rowBytes;
            } else if (!buf32Line(source, y, BUF32_LINE_READ, line)) {
                readFailed = 1;
                return 0;
            }
            if (state->columnSums) {
                uint16_t* __restrict cols = state->columnSums;
                const uint8_t* __restrict p = src;
                for (int32_t x = 0; x < width; ++x) cols[x] = static_cast<uint16_t>(cols[x] + p[x]);
            } else {
                const uint8_t* p = src;
                for (int32_t b = 0; b < reducedWidth; ++b) {
                    const int32_t bw = b == reducedWidth - 1 ? lastWidth : a;
                    uint32_t* sums = acc + static_cast<size_t>(b) * static_cast<size_t>(bpp);
                    for (int32_t i = 0; i < bw; ++i, p += bpp)
                        for (int32_t c = 0; c < bpp; ++c) sums[c] += p[c];
                }
            }
        }
        if (uint16_t* cols = state->columnSums) {
            switch (a) {
                case 1:
                    SumBlocks<1>(acc, cols, reducedWidth - 1);
                    break;
                case 2:
                    SumBlocks<2>(acc, cols, reducedWidth - 1);
                    break;
                case 3:
                    SumBlocks<3>(acc, cols, reducedWidth - 1);
                    break;
                case 4: {
                    int32_t done = 0;
#if KO_SIMD_X86
                    if (level == SimdLevel::kAvx2) done = PyramidSumBlocks4Avx2(acc, cols, reducedWidth - 1);
#endif
                    SumBlocks<4>(acc + done, cols + 4 * done, reducedWidth - 1 - done);
                } break;
                case 5:
                    SumBlocks<5>(acc, cols, reducedWidth - 1);
                    break;
                case 6:
                    SumBlocks<6>(acc, cols, reducedWidth - 1);
                    break;
                case 7:
                    SumBlocks<7>(acc, cols, reducedWidth - 1);
                    break;
                case 8:
                    SumBlocks<8>(acc, cols, reducedWidth - 1);
                    break;
                default:
                    for (int32_t b = 0; b + 1 < reducedWidth; ++b) {
                        const uint16_t* c = cols + static_cast<size_t>(b) * static_cast<size_t>(a);
                        uint32_t s = 0;
                        for (int32_t i = 0; i < a; ++i) s += c[i];
                        acc[b] = s;
                    }
            }
            const uint16_t* last = cols + static_cast<size_t>(reducedWidth - 1) * static_cast<size_t>(a);
            uint32_t s = 0;
            for (int32_t i = 0; i < lastWidth; ++i) s += last[i];
            acc[reducedWidth - 1] = s;
            std::memset(state->columnSums, 0, 2 * static_cast<size_t>(width));
        }
        // Means as a multiply and shift: with M = ceil(2^40 / d) = (2^40 + e) / d,
        // 0 <= e < d, n M / 2^40 = n / d + n e / (d 2^40), and the error stays
        // below 1 / d while n e < 2^40; here n <= 255 d and d <= 80 x 80, so
        // n e < 255 x 6,400^2 < 2^34.
        const uint64_t rows = static_cast<uint64_t>(r1 - r0);
        auto magicOf = [](uint64_t d) { return ((uint64_t{1} << 40) + d - 1) / d; };
        const uint64_t fullMagic = magicOf(static_cast<uint64_t>(a) * rows);
        int32_t b0 = 0;
        if (bpp == 1) {
            // Whole blocks in floats, which vectorises: a sum is at most
            // 255 x 6,400 < 2^24 and exact, and a correctly rounded quotient
            // below an integer k stays below it (it lies at least 1 / d under
            // k, far more than half an ulp), so truncation gives n div d.
            const float d = static_cast<float>(static_cast<uint64_t>(a) * rows);
            for (; b0 + 1 < reducedWidth; ++b0)
                out[b0] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(acc[b0]) / d));
        }
        for (int32_t b = b0; b < reducedWidth; ++b) {
            const uint64_t magic =
                b == reducedWidth - 1 ? magicOf(static_cast<uint64_t>(lastWidth) * rows) : fullMagic;
            const size_t at = static_cast<size_t>(b) * static_cast<size_t>(bpp);
            for (int32_t c = 0; c < bpp; ++c)
                out[at + static_cast<size_t>(c)] =
                    static_cast<uint8_t>((acc[at + static_cast<size_t>(c)] * magic) >> 40);
        }
        std::memset(acc, 0, 2 * state->accUnits);
    }
    return 1;
}

void FreePyramidState(PyramidState* state) {
    if (!state || !state->work) return;
    plat::GlobalUnlock(state->work);
    plat::GlobalFree(state->work);
    state->work = nullptr;
    state->acc = nullptr;
    state->weightRows = nullptr;
    state->columnSums = nullptr;
    for (auto& row : state->rows) row = nullptr;
}

}  // namespace ko
