// The soft blur: a box mean, the spaced Gaussian and the box mean again (or
// one box mean below softness 3), reporting progress as one operation of
// five units a row: one for each box pass, three for the Gaussian pass. The
// three passes run together over bands of rows.
#include "blur/soft_blur.h"

#include <cmath>
#include <limits>
#include <optional>

#include "blur/box_mean.h"
#include "blur/gauss_kernel.h"
#include "blur/soft_blur_bands.h"
#include "blur/soft_blur_state.h"
#include "blur/spaced_gauss.h"
#include "core/int_math.h"
#include "core/work_memory.h"
#include "services/buffer_service.h"
#include "services/error_service.h"

namespace ko {

namespace {

#ifdef KOSHADOW_TEST_HOOKS
thread_local bool t_referenceForm = false;
#else
// The shipped library runs the fast forms only.
constexpr bool t_referenceForm = false;
#endif

// The spacing grows a little faster than the softness, so that the 7 x 7
// taps keep up with the wider blur.
double SpacingFactor(int32_t softness) {
    if (softness <= 12) return 1.1;
    if (softness <= 20) return 1.2;
    if (softness <= 30) return 1.4;
    if (softness <= 50) return 1.45;
    if (softness <= 70) return 1.55;
    if (softness <= 100) return 1.6;
    return 1.7;
}

int32_t Box(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radius, uint32_t* work,
            const PROGRESSINFO* progress) {
    return t_referenceForm ? BoxMeanFilterReference(src, dst, width, height, radius, work, progress)
                           : BoxMeanFilter(src, dst, width, height, radius, work, progress);
}

int32_t Gauss(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, double spacing,
              const PROGRESSINFO* progress) {
    return t_referenceForm ? SpacedGaussFilterReference(src, dst, width, height, spacing, 3, progress)
                           : SpacedGaussFilter(src, dst, width, height, spacing, 3, progress);
}

bool IsMask(HKOBUF h, BUFINFO* info) {
    return buf32GetInfo(h, info) && info->nBitCount == 8;
}

// The two masks of one run, checked to match, locked, and given the box
// passes' work array (one row of it for the fast passes, all of it for the
// reference form); each taken in turn, and given back in the reverse order
// when the run ends, whether Open went all the way or not.
struct MaskRun {
    BUFINFO info{};
    std::optional<FixedBlock> work;
    std::optional<BufferLock> srcLock, dstLock;

    bool Open(HKOBUF src, HKOBUF dst) {
        BUFINFO dstInfo;
        if (!IsMask(src, &info) || !IsMask(dst, &dstInfo)) return false;
        if (dstInfo.nWidth != info.nWidth || dstInfo.nHeight != info.nHeight) return false;
        size_t bytes = 0;
        if (!SoftWorkArrayBytes(info.nWidth, t_referenceForm ? info.nHeight : 1, &bytes)) return false;
        if (!work.emplace(bytes).ok()) return false;
        if (!srcLock.emplace(src, BUF32_LOCK_READ).ok()) return false;
        if (!dstLock.emplace(dst, BUF32_LOCK_READWRITE).ok()) return false;
        t_progressBase = 0;
        t_lastPercent = 0;
        return true;
    }
    uint32_t* Cells() const { return work->get<uint32_t>(); }
};

// 0, or the code of the first failure.
int32_t Run(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress) {
    if (softness < 0 || softness > kSoftMaxSoftness) return ERR_FAIL;
    const double sigma = SoftSigma(softness);
    const double spacing = SoftSpacing(softness);
    const int32_t boxRadius = SoftBoxRadius(softness);

    MaskRun run;
    if (!run.Open(src, dst)) return ERR_FAIL;
    const BUFINFO& info = run.info;
    const int32_t width = info.nWidth, height = info.nHeight;
    uint32_t* cellsOf = run.Cells();
    if (softness < 3) {
        t_progressTotal = height;
        return Box(src, dst, width, height, softness, cellsOf, progress);
    }

    // The fast form runs the three passes together over bands of rows,
    // without the intermediate buffer.
    if (!t_referenceForm) {
        BuildGaussKernel(3, sigma, spacing);
        t_progressTotal = Mul32(5, height);
        const int32_t code = SoftBlurBands(src, dst, width, height, boxRadius, spacing, progress);
        if (code != kBandsNotRun) return code;
    }

    OwnedBuffer mid;
    if (!buf32Alloc(mid.Out(), info.nBitCount, width, height, info.nKind, nullptr)) return ERR_FAIL;
    BufferLock midLock(mid.get(), BUF32_LOCK_READWRITE);
    if (!midLock.ok()) return ERR_FAIL;
    BuildGaussKernel(3, sigma, spacing);

    t_progressTotal = Mul32(5, height);
    t_progressBase = 0;
    if (const int32_t code = Box(src, dst, width, height, boxRadius, cellsOf, progress)) return code;
    t_progressBase = height;
    t_rowExtra = 2;
    if (const int32_t code = Gauss(dst, mid.get(), width, height, spacing, progress)) return code;
    t_progressBase = Mul32(4, height);
    return Box(mid.get(), dst, width, height, boxRadius, cellsOf, progress);
}

// The passes of one axis of a blur softened by its own amount across and
// down. A softness below 3 is one box pass of its radius on its own; two
// passes of half of it reach as far. The Gaussian's taps lie the softness's
// spacing apart, its density as wide as its deviation, which is in
// proportion to the spacing: for 0 the proportion of 1, where the taps
// fall on one row or column anyway.
struct Axis {
    double spacing;
    int32_t boxRadius;
    double ratio;  // spacing over deviation
};

Axis AxisOf(int32_t softness) {
    const int32_t s = softness < 1 ? 1 : softness;
    return Axis{SoftSpacing(softness), softness >= 3 ? SoftBoxRadius(softness) : (softness + 1) / 2,
                SoftSpacing(s) / SoftSigma(s)};
}

// 0, or the code of the first failure.
int32_t RunXY(HKOBUF src, HKOBUF dst, int32_t softnessX, int32_t softnessY, const PROGRESSINFO* progress) {
    if (softnessX < 0 || softnessX > kSoftMaxSoftness || softnessY < 0 || softnessY > kSoftMaxSoftness)
        return ERR_FAIL;
    const Axis ax = AxisOf(softnessX), ay = AxisOf(softnessY);

    MaskRun run;
    if (!run.Open(src, dst)) return ERR_FAIL;
    const BUFINFO& info = run.info;
    const int32_t width = info.nWidth, height = info.nHeight;
    uint32_t* cellsOf = run.Cells();
    auto box = [&](HKOBUF from, HKOBUF to, int32_t rx, int32_t ry) {
        return t_referenceForm ? BoxMeanFilterReferenceXY(from, to, width, height, rx, ry, cellsOf, progress)
                               : BoxMeanFilterXY(from, to, width, height, rx, ry, cellsOf, progress);
    };
    if (softnessX < 3 && softnessY < 3) {
        t_progressTotal = height;
        return box(src, dst, softnessX, softnessY);
    }
    BuildGaussKernelXY(3, ax.ratio, ay.ratio);
    t_progressTotal = Mul32(5, height);
    if (!t_referenceForm) {
        const int32_t code = SoftBlurBandsXY(src, dst, width, height, ax.boxRadius, ay.boxRadius, ax.spacing,
                                             ay.spacing, progress);
        if (code != kBandsNotRun) return code;
    }

    OwnedBuffer mid;
    if (!buf32Alloc(mid.Out(), info.nBitCount, width, height, info.nKind, nullptr)) return ERR_FAIL;
    BufferLock midLock(mid.get(), BUF32_LOCK_READWRITE);
    if (!midLock.ok()) return ERR_FAIL;
    t_progressBase = 0;
    if (const int32_t code = box(src, dst, ax.boxRadius, ay.boxRadius)) return code;
    t_progressBase = height;
    t_rowExtra = 2;
    if (const int32_t code = SpacedGaussFilterXY(dst, mid.get(), width, height, ax.spacing, ay.spacing, 3,
                                                 progress, t_referenceForm))
        return code;
    t_progressBase = Mul32(4, height);
    return box(mid.get(), dst, ax.boxRadius, ay.boxRadius);
}

}  // namespace

double SoftSpacing(int32_t softness) {
    const double s = static_cast<double>(softness);
    if (softness <= 8) return s * 0.14285714285714285;
    return (s * SpacingFactor(softness)) * 0.14285714285714285;
}

int32_t SoftBoxRadius(int32_t softness) {
    return static_cast<int32_t>(std::ceil(SoftSpacing(softness) * 0.5)) + 1;
}

double SoftSigma(int32_t softness) {
    return static_cast<double>(softness) * 2.5;
}

bool SoftWorkArrayBytes(int32_t width, int32_t height, size_t* bytes) {
    // Half the address space at most, so that the size also fits a ptrdiff_t.
    const int64_t limit = static_cast<int64_t>(std::numeric_limits<size_t>::max() / 2);
    int64_t cells = 0, total = 0;
    if (!bytes || !CheckedMul(width, height, &cells, limit) || !CheckedMul(cells, 4, &total, limit))
        return false;
    *bytes = static_cast<size_t>(total);
    return true;
}

#ifdef KOSHADOW_TEST_HOOKS
void SetSoftBlurReferenceForm(bool reference) {
    t_referenceForm = reference;
}
#endif

int32_t SoftBlur(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress) {
    const int32_t code = Run(src, dst, softness, progress);
    if (code == 0) return 1;
    ReportError(code, kGroupInternal, site::kSoftBlur);
    return 0;
}

int32_t SoftBlurXY(HKOBUF src, HKOBUF dst, int32_t softnessX, int32_t softnessY,
                   const PROGRESSINFO* progress) {
    if (softnessX == softnessY) return SoftBlur(src, dst, softnessX, progress);
    const int32_t code = RunXY(src, dst, softnessX, softnessY, progress);
    if (code == 0) return 1;
    ReportError(code, kGroupInternal, site::kSoftBlur);
    return 0;
}

}  // namespace ko
