#include "style/box_pass.h"

#include <cmath>
#include <cstring>

#include "core/simd_level.h"
#include "style/box_pass_vectors.h"

namespace ko {

BoxPass BoxPassForSigma(double sigma) {
    BoxPass p;
    if (!(sigma > 0.0)) return p;
    // Each pass carries a fifth of the variance. The widest box whose
    // variance r (r + 1) / 3 does not exceed it, then the end weight that
    // makes up the rest.
    const double v = sigma * sigma / kBoxPasses;
    int32_t r = static_cast<int32_t>((std::sqrt(12.0 * v + 1.0) - 1.0) / 2.0);
    while (r > 0 && double(r) * (r + 1) / 3.0 > v) --r;
    while (double(r + 1) * (r + 2) / 3.0 <= v) ++r;
    const double a = (2.0 * r + 1.0) * (v - double(r) * (r + 1) / 3.0) / (2.0 * ((r + 1.0) * (r + 1.0) - v));
    // The end weight in 1/4096 of a full tap.
    const int32_t scale = 4096;
    p.r = r;
    p.scale = scale;
    p.edge = static_cast<int32_t>(a * scale + 0.5);
    const double total = double(scale) * (2.0 * r + 1.0) + 2.0 * p.edge;
    p.full = static_cast<float>(scale / total);
    p.end = static_cast<float>(p.edge / total);
    return p;
}

namespace {

#include "style/box_pass_rows.inc"

BoxRowOps Ops() {
#if KO_SIMD_X86
    if (ActiveSimdLevel() == SimdLevel::kAvx2) return BoxRowOpsAvx2();
#endif
    return BoxRowOpsPortable();
}

}  // namespace

BoxRowOps BoxRowOpsPortable() {
    return BoxRowOps{OutputRow, StepRow, AddRow, SubRow};
}

void BoxPassDown(const uint16_t* in, size_t inStride, uint16_t* out, size_t outStride, int32_t w, int32_t h,
                 const BoxPass* passes, bool perRow, int32_t* sum, const uint16_t* zeros) {
    const BoxRowOps ops = Ops();
    auto row = [&](int32_t y) { return y >= 0 && y < h ? in + size_t(y) * inStride : zeros; };
    std::memset(sum, 0, sizeof(int32_t) * size_t(w));
    // The window [lo, hi] of the rows summed; it follows each output row's
    // own reach, whichever way that moves. Where it moves by one row at each
    // end, the step is one loop over the row.
    int32_t lo = 0, hi = -1;
    for (int32_t y = 0; y < h; ++y) {
        const BoxPass& p = passes[perRow ? y : 0];
        const int32_t wantLo = y - p.r, wantHi = y + p.r;
        uint16_t* o = out + size_t(y) * outStride;
        if (wantHi == hi + 1 && wantLo == lo + 1) {
            ops.step(sum, row(wantHi), row(lo), row(wantHi + 1), p.full, p.end, o, w);
            lo = wantLo;
            hi = wantHi;
            continue;
        }
        while (hi < wantHi) {
            ++hi;
            if (hi >= 0 && hi < h) ops.add(sum, row(hi), w);
        }
        while (lo > wantLo) {
            --lo;
            if (lo >= 0 && lo < h) ops.add(sum, row(lo), w);
        }
        while (hi > wantHi) {
            if (hi >= 0 && hi < h) ops.sub(sum, row(hi), w);
            --hi;
        }
        while (lo < wantLo) {
            if (lo >= 0 && lo < h) ops.sub(sum, row(lo), w);
            ++lo;
        }
        ops.output(sum, row(wantLo - 1), row(wantHi + 1), p.full, p.end, o, w);
    }
}

void BoxPassAlong(const uint16_t* in, uint16_t* out, int32_t n, const BoxPass& p, uint16_t* scratch) {
    const int32_t pad = p.r + 2;
    std::memset(scratch, 0, sizeof(uint16_t) * size_t(pad));
    std::memmove(scratch + pad, in, sizeof(uint16_t) * size_t(n));
    std::memset(scratch + pad + n, 0, sizeof(uint16_t) * size_t(pad));
    const uint16_t* t = scratch + pad;
    int32_t sum = 0;
    for (int32_t i = -p.r; i <= p.r; ++i) sum += t[i];
    const int32_t r = p.r;
    for (int32_t x = 0; x < n; ++x) {
        out[x] = Level(sum, t[x - r - 1], t[x + r + 1], p.full, p.end);
        sum += int32_t(t[x + r + 1]) - int32_t(t[x - r]);
    }
}

namespace {

// out[x * outStride + j] = in[j * inStride + x] for j < rows, x < cols.
void Transpose(const uint16_t* in, size_t inStride, uint16_t* out, size_t outStride, int32_t rows,
               int32_t cols) {
    int32_t j0 = 0;
#if KO_SIMD_X86
    if (ActiveSimdLevel() != SimdLevel::kPortable)
        j0 = TransposeBlocksSse2(in, inStride, out, outStride, rows, cols);
#endif
    for (int32_t j = j0; j < rows; ++j)
        for (int32_t x = 0; x < cols; ++x)
            out[size_t(x) * outStride + size_t(j)] = in[size_t(j) * inStride + size_t(x)];
}

}  // namespace

void RowsToStrip(const uint16_t* plane, int32_t w, int32_t k, uint16_t* strip) {
    Transpose(plane, size_t(w), strip, size_t(k), k, w);
}

void StripToRows(const uint16_t* strip, int32_t w, int32_t k, uint16_t* plane) {
    Transpose(strip, size_t(k), plane, size_t(w), w, k);
}

}  // namespace ko
