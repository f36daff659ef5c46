// The soft blur: a box mean, the spaced Gaussian and the box mean again (or
// one box mean below softness 3), reporting progress as one operation of
// five units a row: one for each box pass, three for the Gaussian pass. The
// three passes run together over bands of rows.
#include "blur/soft_blur.h"

#include <cmath>
#include <limits>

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

// 0, or the code of the first failure.
int32_t Run(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress) {
    if (softness < 0 || softness > kSoftMaxSoftness) return ERR_FAIL;
    const double sigma = SoftSigma(softness);
    const double spacing = SoftSpacing(softness);
    const int32_t boxRadius = SoftBoxRadius(softness);

    BUFINFO info, dstInfo;
    if (!IsMask(src, &info) || !IsMask(dst, &dstInfo)) return ERR_FAIL;
    if (dstInfo.nWidth != info.nWidth || dstInfo.nHeight != info.nHeight) return ERR_FAIL;
    const int32_t width = info.nWidth, height = info.nHeight;

    // The fast box passes use one row of the work array, the reference
    // form all of it.
    size_t bytes = 0;
    if (!SoftWorkArrayBytes(width, t_referenceForm ? height : 1, &bytes)) return ERR_FAIL;
    FixedBlock work(bytes);
    if (!work.ok()) return ERR_FAIL;
    BufferLock srcLock(src, BUF32_LOCK_READ);
    if (!srcLock.ok()) return ERR_FAIL;
    BufferLock dstLock(dst, BUF32_LOCK_READWRITE);
    if (!dstLock.ok()) return ERR_FAIL;

    t_progressBase = 0;
    t_lastPercent = 0;
    uint32_t* cellsOf = work.get<uint32_t>();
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

}  // namespace ko
