// The spaced Gaussian pass: working storage, the row loop, and the fast form
// of a row.
//
// The fast form reads the seven source rows through their addresses (taps
// that fall on the same row share it) and splits the 49-tap sum by column
// tap: V_j(c) = sum over i of w(j, i) * row_i[c] is worked out once per
// source column, a tile of columns at a time, and output pixel x adds V_j at
// its seven columns. The column of tap j is x + o_j truncated and clamped to
// the row; that is x + floor(o_j) clamped, which is checked for every column
// and tap once per pass. The column sums are padded past both ends of the
// row with those of the first and last column, so that every pixel, the
// border ones included, is seven contiguous loads. Should the check fail (a
// double sum that rounds to the next whole number), each column is worked
// out as written. Integer sums are exact in any order, so this gives the
// same bytes as one product-table look-up per tap.
#include "blur/spaced_gauss.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "blur/gauss_kernel.h"
#include "blur/soft_blur_divide.h"
#include "blur/spaced_gauss_rows.h"
#include "blur/spaced_gauss_vectors.h"
#include "core/band_check.h"
#include "core/int_math.h"
#include "core/progress.h"
#include "core/simd_level.h"
#include "core/thread_pool.h"
#include "core/work_memory.h"
#include "services/buffer_service.h"
#include "services/error_service.h"

namespace ko::gauss_detail {

namespace {

constexpr double kMaxSpacing = 16777216.0;  // 2^24 pixels
// Weights and their total stay at most 2^23, so that a sum of 255 * total
// plus the rounding stays below 2^31.
constexpr int64_t kMaxWeightSum = int64_t{1} << 23;

// The column of a tap at x + o, truncated toward zero and clamped:
// trunc(v) < 0 exactly when v <= -1 (and (-1, 0) truncates to 0), and
// trunc(v) >= width - 1 exactly when v >= width - 1.
inline int32_t TapColumn(int32_t x, double o, int32_t width) {
    const double v = static_cast<double>(x) + o;
    if (v >= static_cast<double>(width - 1)) return width - 1;
    if (v < 0.0) return 0;
    return static_cast<int32_t>(v);
}

}  // namespace

// The soft blur's integer weights fall short of 2^20 by their truncation,
// d = 2^20 - e with e small, and add up to d; a pixel's numerator is then
// n = sum + d - 1 < 256 * d. Write q = floor(n / d). For any a with q - 1
// <= a <= q, (n + (a + 1) * e) >> 20 = q: n + (a + 1) * e >= q * d + q * e
// = q * 2^20, and n + (a + 1) * e < (q + 1) * d + (q + 1) * e = (q + 1) *
// 2^20. With n' = n + e = sum + 2^20 - 1 and q0 = n' >> 20, q0 is such an
// a: n + e < (q + 1) * d + (q + 1) * e gives q0 <= q, and n / 2^20 = n / d
// - n * e / (d * 2^20) >= q - 256 * e / 2^20 >= q - 1 for e <= 4096 gives
// q0 >= q - 1. So q = (n' + q0 * e) >> 20: a shift, a
// 16-bit multiply-add (q0 < 256, e <= 4096) and a shift, in place of two
// 32 x 32-bit multiplies.
constexpr uint32_t kNearPower = uint32_t{1} << 20;
constexpr uint32_t kNearMaxShortfall = 4096;

void SetFlatSums(FastPlan* plan, const ExactDivisor& div, int32_t total) {
    const uint32_t bias = static_cast<uint32_t>(total - 1);
    const uint32_t full = static_cast<uint32_t>(255 * plan->weightSum);
    plan->flat.zeroByte = static_cast<uint8_t>(std::min<uint32_t>(255, div.Divide(bias)));
    plan->flat.fullByte = static_cast<uint8_t>(std::min<uint32_t>(255, div.Divide(full + bias)));
    const uint32_t d = static_cast<uint32_t>(total);
    GaussDivide& divide = plan->divide;
    divide = GaussDivide{bias, div.multiplier(), div.shift(), false, 0};
    if (plan->weightSum == total && d <= kNearPower && kNearPower - d <= kNearMaxShortfall)
        divide = GaussDivide{kNearPower - 1, div.multiplier(), div.shift(), true, kNearPower - d};
    plan->flat.zero = divide.bias;
    plan->flat.full = full + divide.bias;
}

void MakePlan(const Pass& p, FastPlan* plan) {
    plan->level = ActiveSimdLevel();
    for (int32_t j = 0; j < kKernelMax; ++j)
        for (int32_t i = 0; i < kKernelMax; ++i) plan->w[j][i] = p.weight[kKernelMax * j + i];
    plan->weightSum = 0;
    for (int32_t t = 0; t < kTaps; ++t) plan->weightSum += p.weight[t];
    plan->paired = true;
    for (int32_t j = 0; j < kKernelMax; ++j) {
        for (int32_t i = 0; i < kKernelMax; ++i) {
            const int32_t w = plan->w[j][i];
            if (w > 32767 || w != plan->w[kKernelMax - 1 - j][i] || w != plan->w[j][kKernelMax - 1 - i])
                plan->paired = false;
        }
    }
    if (plan->paired) {
        plan->tile = kPairedTile;
        plan->stride = kPairedTile + 2 * kReach + 4;
    }
    int32_t reach = 0;
    for (int32_t j = 0; j < kKernelMax; ++j) {
        plan->d[j] = static_cast<int32_t>(std::floor(p.offset[j]));
        reach = std::max(reach, std::abs(plan->d[j]));
    }
    plan->arrays = plan->paired ? 4 : kKernelMax;
    for (int32_t a = 0; a < kKernelMax; ++a) {
        plan->nearest[a] = std::numeric_limits<int32_t>::max();
        plan->farthest[a] = std::numeric_limits<int32_t>::min();
    }
    for (int32_t j = 0; j < kKernelMax; ++j) {
        const int32_t a = plan->paired ? std::min(j, kKernelMax - 1 - j) : j;
        plan->arrayOf[j] = a;
        plan->nearest[a] = std::min(plan->nearest[a], plan->d[j]);
        plan->farthest[a] = std::max(plan->farthest[a], plan->d[j]);
    }
    plan->dmin = *std::min_element(plan->d, plan->d + kKernelMax);
    plan->dmax = *std::max_element(plan->d, plan->d + kKernelMax);
    plan->tiled = reach <= kReach;
    if (!plan->tiled) return;
    // Tap j of column x reads column x + d[j], clamped to the row: a clamp
    // also stands for the truncation toward zero of a tap just left of
    // column 0, which lands on column 0 as well. Checked for every column
    // and tap, since a double sum may round to the next whole number.
    plan->full = true;
    for (int32_t x = 0; x < p.width && plan->full; ++x) {
        for (int32_t j = 0; j < kKernelMax; ++j) {
            const int32_t want = std::clamp(x + plan->d[j], 0, p.width - 1);
            if (TapColumn(x, p.offset[j], p.width) != want) {
                plan->full = false;  // a rounding the shortcut would miss: every column as written
                break;
            }
        }
    }
}

namespace {

// Sets the cells from `from` up to `to` (exclusive) to value.
void FillCells(SimdLevel level, int32_t* from, int32_t* to, int32_t value) {
#if KO_SIMD_X86
    if (level == SimdLevel::kAvx2) return GaussFillAvx2(from, to, value);
#endif
    (void)level;
    std::fill(from, to, value);
}

// V_j for column taps j = 0..3 of a mirror-symmetric kernel with 16-bit
// weights, over n source columns (r[k] already at the first of them).
void PairedColumns(const FastPlan& plan, const uint8_t* const* r, size_t n, int32_t* const* v) {
    size_t c = 0;
#if KO_SIMD_X86
    if (plan.level == SimdLevel::kAvx2) c = GaussPairedColumnsAvx2(plan.w, r, n, v);
    if (plan.level == SimdLevel::kSse2) c = GaussPairedColumnsSse2(plan.w, r, n, v);
#endif
    for (; c < n; ++c) {
        const int32_t p0 = r[0][c] + r[6][c], p1 = r[1][c] + r[5][c], p2 = r[2][c] + r[4][c], p3 = r[3][c];
        for (int32_t j = 0; j < 4; ++j)
            v[j][c] = plan.w[j][0] * p0 + plan.w[j][1] * p1 + plan.w[j][2] * p2 + plan.w[j][3] * p3;
    }
}

// The interior of a row, where tap j of column x reads v[j][x] (the
// pointers already moved by the taps' offsets).
void Interior([[maybe_unused]] const FastPlan& plan, const int32_t* const* v, uint8_t* o, size_t n,
              uint32_t bias, const ExactDivisor& div) {
    size_t i = 0;
#if KO_SIMD_X86
    if (plan.level == SimdLevel::kAvx2) i = GaussInteriorAvx2(v, o, n, plan.divide, plan.flat);
    if (plan.level == SimdLevel::kSse2) i = GaussInteriorSse2(v, o, n, plan.divide);
#endif
    const uint32_t m = div.multiplier(), s = div.shift();
    const int32_t *v0 = v[0], *v1 = v[1], *v2 = v[2], *v3 = v[3], *v4 = v[4], *v5 = v[5], *v6 = v[6];
    for (; i < n; ++i) {
        const uint32_t sum =
            static_cast<uint32_t>(v0[i] + v1[i] + v2[i] + v3[i] + v4[i] + v5[i] + v6[i]) + bias;
        const uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(sum) * m) >> s);
        o[i] = static_cast<uint8_t>(q < 255 ? q : 255);
    }
}

}  // namespace

bool FastRow(const Pass& p, const FastPlan& plan, const ExactDivisor& div, RowAddresses* rows,
             RowKinds* kinds, int32_t y) {
    const uint8_t* r[kKernelMax];
    int32_t zeros = 0, fulls = 0;
    for (int32_t k = 0; k < kKernelMax; ++k) {
        const int32_t at = SourceRow(p, y, k);
        r[k] = rows->Row(at);
        if (!r[k]) return false;
        const RowKinds::Kind kind = kinds->Of(at, r[k], static_cast<size_t>(p.width));
        zeros += kind == RowKinds::kZero;
        fulls += kind == RowKinds::kFull;
    }
    // Seven rows all 0 or all 255: every pixel has the sum of that value.
    if (zeros == kKernelMax || fulls == kKernelMax) {
        std::fill(p.out, p.out + p.width, zeros == kKernelMax ? plan.flat.zeroByte : plan.flat.fullByte);
        return true;
    }
    const int32_t width = p.width;
    const uint32_t bias = static_cast<uint32_t>(p.total - 1);
    int32_t store[kStore];
    // Tap j reads array arrayOf[j]; with a mirror-symmetric kernel V_j =
    // V_(6-j), so four arrays serve the seven taps.
    int32_t* v[kKernelMax];
    for (int32_t j = 0; j < kKernelMax; ++j) v[j] = store + plan.arrayOf[j] * plan.stride;
    const int32_t arrays = plan.arrays;
    int32_t prevLo = 0, prevHi = -1;  // the columns the arrays hold, from the tile before
    for (int32_t t0 = 0; t0 < width; t0 += plan.tile) {
        const int32_t t1 = std::min(width, t0 + plan.tile);
        // Columns the tile's taps can reach, some of them beyond the row;
        // those hold the column sums of the first or last column, where the
        // taps that fall outside the row read.
        int32_t lo = 0, hi = -1;
        if (plan.tiled) {
            lo = t0 + plan.dmin - 1;
            hi = t1 + plan.dmax;
            // The arrays hold one tile and the columns its taps reach.
            KO_CHECK_BAND(hi - lo < plan.stride);
            const int32_t rl = std::max(0, lo), rh = std::min(width - 1, hi);
            // The columns this tile shares with the one before move to the
            // front (less than a tile from where they were: no overlap).
            int32_t from = rl;
            if (t0 > 0 && prevHi >= lo) {
                for (int32_t j = 0; j < arrays; ++j)
                    std::copy(v[j] + (lo - prevLo), v[j] + (prevHi - prevLo) + 1, v[j]);
                from = std::max(rl, prevHi + 1);
            }
            if (from <= rh) {
                const size_t n = static_cast<size_t>(rh - from + 1);
                const uint8_t* at[kKernelMax];
                for (int32_t k = 0; k < kKernelMax; ++k) at[k] = r[k] + from;
                int32_t* into[kKernelMax];
                for (int32_t j = 0; j < kKernelMax; ++j) into[j] = v[j] + (from - lo);
                if (plan.paired) {
                    PairedColumns(plan, at, n, into);
                } else {
                    for (int32_t j = 0; j < kKernelMax; ++j) {
                        const int32_t* w = plan.w[j];
                        int32_t* vj = into[j];
                        for (size_t c = 0; c < n; ++c) {
                            vj[c] = w[0] * at[0][c] + w[1] * at[1][c] + w[2] * at[2][c] + w[3] * at[3][c] +
                                    w[4] * at[4][c] + w[5] * at[5][c] + w[6] * at[6][c];
                        }
                    }
                }
            }
            // Beyond the row: as far as the taps that read each array reach.
            for (int32_t a = 0; plan.full && a < arrays; ++a) {
                int32_t* va = store + a * plan.stride;
                const int32_t first = (t0 - lo) + plan.nearest[a], last = (t1 - 1 - lo) + plan.farthest[a];
                if (first < rl - lo) FillCells(plan.level, va + first, va + (rl - lo), va[rl - lo]);
                if (last > rh - lo) FillCells(plan.level, va + (rh - lo) + 1, va + last + 1, va[rh - lo]);
            }
            prevLo = lo;
            prevHi = hi;
        }
        if (plan.full) {
            const int32_t* shifted[kKernelMax];
            for (int32_t j = 0; j < kKernelMax; ++j) shifted[j] = v[j] + (t0 - lo) + plan.d[j];
            Interior(plan, shifted, p.out + t0, static_cast<size_t>(t1 - t0), bias, div);
            continue;
        }
        for (int32_t x = t0; x < t1; ++x) {
            int32_t sum = 0;
            for (int32_t j = 0; j < kKernelMax; ++j) {
                const int32_t cx = TapColumn(x, p.offset[j], width);
                if (cx >= lo && cx <= hi) {
                    sum += v[j][cx - lo];
                } else {
                    for (int32_t i = 0; i < kKernelMax; ++i) sum += plan.w[j][i] * r[i][cx];
                }
            }
            p.out[x] =
                static_cast<uint8_t>(std::min<uint32_t>(255, div.Divide(static_cast<uint32_t>(sum) + bias)));
        }
    }
    return true;
}

namespace {

// ERR_FAIL when the arguments or the kernel tables cannot be used, else 0.
int32_t CheckPass(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing, double spacingY,
                  int32_t centre) {
    if (width < 1 || height < 1 || centre < 0 || centre >= kKernelMax) return ERR_FAIL;
    if (!std::isfinite(spacing) || std::fabs(spacing) > kMaxSpacing) return ERR_FAIL;
    if (!std::isfinite(spacingY) || std::fabs(spacingY) > kMaxSpacing) return ERR_FAIL;
    int64_t sum = 0;
    for (int32_t i = 0; i < kKernelMax; ++i) {
        for (int32_t j = 0; j < kKernelMax; ++j) {
            if (t_weight[i][j] < 0) return ERR_FAIL;
            sum += t_weight[i][j];
        }
    }
    if (sum > kMaxWeightSum || t_weightTotal < 1 || t_weightTotal > kMaxWeightSum) return ERR_FAIL;
    BUFINFO info;
    if (!buf32GetInfo(src, &info) || info.nBitCount != 8 || info.nWidth != width || info.nHeight != height)
        return ERR_FAIL;
    if (!buf32GetInfo(dst, &info) || info.nBitCount != 8 || info.nWidth != width || info.nHeight != height)
        return ERR_FAIL;
    return 0;
}

int32_t RunRows(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing, double spacingY,
                int32_t centre, const PROGRESSINFO* progress, bool reference) {
    if (CheckPass(src, dst, width, height, spacing, spacingY, centre)) return ERR_FAIL;
    // One source row of an 8-bit mask is width bytes.
    const size_t row = static_cast<size_t>(width);
    int64_t ringBytes = 0;
    if (!CheckedMul(kKernelMax, width, &ringBytes,
                    static_cast<int64_t>(std::numeric_limits<size_t>::max() / 2)))
        return ERR_FAIL;
    FixedBlock out(row);
    if (!out.ok()) return ERR_FAIL;
    FixedBlock ring(static_cast<size_t>(ringBytes));
    if (!ring.ok()) return ERR_FAIL;

    Pass p;
    FillPass(&p, src, width, height, spacing, spacingY, centre);
    p.ring = ring.get();
    p.out = out.get();
    uint8_t classOf[kTaps], firstOf[kTaps];
    const int32_t classes = GroupEqualWeights(p.weight, classOf, firstOf, kTaps);

    // One table of 256 products per distinct weight.
    GlobalMovableBlock products(static_cast<size_t>(classes) * 1024 + 4);
    if (!products.ok()) return ERR_FAIL;
    int32_t* table = products.get<int32_t>();
    for (int32_t c = 0; c < classes; ++c) {
        const int32_t w = p.weight[firstOf[c]];
        for (int32_t v = 0; v < 256; ++v) table[256 * c + v] = w * v;
    }
    LocalMovableBlock tapTable(512);
    if (!tapTable.ok()) return ERR_FAIL;
    int32_t** taps = tapTable.get<int32_t*>();
    for (int32_t t = 0; t < kTaps; ++t) taps[t] = table + 256 * classOf[t];
    p.taps = taps;

    // The caller holds its own lock on dst; the rows are written through
    // buf32Line either way, so the pass goes on without this one, and gives
    // back only a lock it got.
    BufferLock dstLock(dst, BUF32_LOCK_LINES);

    FastPlan plan;
    if (!reference) MakePlan(p, &plan);
    const ExactDivisor div(static_cast<uint32_t>(p.total));
    if (!reference) SetFlatSums(&plan, div, p.total);
    RowAddresses rows(src, width, height);
    RowKinds kinds;

    // On several threads the workers write the rows in place, so the rows'
    // addresses of both buffers must be known first.
    int32_t threads = reference ? 1 : PassThreads(int64_t{width} * height, height);
    RowAddresses outRows(dst, width, height);
    if (threads > 1 && (!rows.Known() || !outRows.Known())) threads = 1;
    if (threads > 1) {
        bool cancelled = false;
        auto gate = [&](int32_t begin, int32_t end) {
            for (int32_t y = begin; y < end; ++y) {
                if (!ReportProgress(progress, Add32(t_progressBase, y), t_progressTotal, &t_lastPercent)) {
                    cancelled = true;
                    return y;
                }
                t_progressBase = Add32(t_progressBase, t_rowExtra);
            }
            return end;
        };
        // A band holds any number of rows, [begin, end) of height, each
        // written in place; no scratch but the pass record.
        auto body = [&](int32_t begin, int32_t end, int32_t) {
            KO_CHECK_BAND(0 <= begin && begin < end && end <= height);
            Pass band = p;
            RowKinds bandKinds;
            for (int32_t y = begin; y < end; ++y) {
                band.out = outRows.Row(y);
                if (!FastRow(band, plan, div, &rows, &bandKinds, y)) return false;
            }
            return true;
        };
        const bool ok =
            RunRowBands(height, BandRows(height, threads, 1), threads, BandGate(gate), BandBody(body));
        return cancelled ? ERR_CANCELLED : ok ? 0 : ERR_FAIL;
    }

    for (int32_t y = 0; y < height; ++y) {
        if (!ReportProgress(progress, Add32(t_progressBase, y), t_progressTotal, &t_lastPercent))
            return ERR_CANCELLED;
        t_progressBase = Add32(t_progressBase, t_rowExtra);
        const bool ok = reference ? ReferenceRow(p, y) : FastRow(p, plan, div, &rows, &kinds, y);
        if (!ok || !buf32Line(dst, y, BUF32_LINE_WRITE, p.out)) return ERR_FAIL;
    }
    return 0;
}

}  // namespace

void FillPass(Pass* p, HKOBUF src, int32_t width, int32_t height, double spacing, int32_t centre) {
    FillPass(p, src, width, height, spacing, spacing, centre);
}

void FillPass(Pass* p, HKOBUF src, int32_t width, int32_t height, double spacing, double spacingY,
              int32_t centre) {
    p->src = src;
    p->width = width;
    p->height = height;
    p->centre = centre;
    p->spacing = spacing;
    p->total = t_weightTotal;
    for (int32_t i = 0; i < kKernelMax; ++i)
        for (int32_t j = 0; j < kKernelMax; ++j) p->weight[kKernelMax * i + j] = t_weight[i][j];
    for (int32_t k = 0; k < kKernelMax; ++k) p->offset[k] = static_cast<double>(k - centre) * spacing;
    p->spacingY = spacingY;
    for (int32_t k = 0; k < kKernelMax; ++k) p->rowOffset[k] = static_cast<double>(k - centre) * spacingY;
}

int32_t SourceRow(const Pass& p, int32_t y, int32_t k) {
    double v;
    if (k == p.centre) return y;
    if (k == 0) {
        v = static_cast<double>(y) - static_cast<double>(p.centre) * p.spacingY;
    } else {
        v = p.rowOffset[k] + static_cast<double>(y);
    }
    if (v < 0.0) return 0;
    if (v >= static_cast<double>(p.height)) return p.height - 1;
    return static_cast<int32_t>(v);
}

int32_t RunPass(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing, double spacingY,
                int32_t centre, const PROGRESSINFO* progress, bool reference) {
    const int32_t code = RunRows(src, dst, width, height, spacing, spacingY, centre, progress, reference);
    if (code) ReportError(code, kGroupInternal, site::kSpacedGauss);
    return code;
}

}  // namespace ko::gauss_detail

namespace ko {

int32_t SpacedGaussFilter(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing,
                          int32_t centre, const PROGRESSINFO* progress) {
    return gauss_detail::RunPass(src, dst, width, height, spacing, spacing, centre, progress, false);
}

int32_t SpacedGaussFilterXY(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacingX,
                            double spacingY, int32_t centre, const PROGRESSINFO* progress, bool reference) {
    return gauss_detail::RunPass(src, dst, width, height, spacingX, spacingY, centre, progress, reference);
}

}  // namespace ko
