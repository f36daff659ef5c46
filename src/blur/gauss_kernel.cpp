/*
 * Samples a Gaussian over a square of taps and turns the samples into integer weights in units of
 * 1/1048576. Both builders work in two passes, because the sum of all samples must be complete
 * before any of them can be divided by it. They fill the same shared tables, so a later build
 * replaces an earlier one. The grouping function touches none of these tables and works on the
 * caller's arrays alone.
 */
#include "blur/gauss_kernel.h"

#include <algorithm>
#include <cmath>

#include "blur/soft_blur_state.h"
#include "core/int_math.h"

namespace ko {

double NormalDensity(double a, double sigma) {
    const double pi = 4.0 * std::atan(1.0);
    return std::exp(-(a * a) / (sigma * sigma + sigma * sigma)) / (std::sqrt(pi + pi) * sigma);
}

void BuildGaussKernel(int32_t r, double sigma, double scale) {
    if (r < 1 || 2 * r + 1 > kKernelMax) return;
    const int32_t n = 2 * r + 1;
    // u and v run from -1 to 1 in steps of 1 / r, so that the sample of tap
    // (i, j) lies at distance scale * sqrt((i - r)^2 + (j - r)^2).
    auto unit = [r](int32_t k) {
        const double q = static_cast<double>(k) / static_cast<double>(2 * r);
        return (q + q) - 1.0;
    };
    t_kernelSum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double u = unit(i);
        for (int32_t j = 0; j < n; ++j) {
            const double v = unit(j);
            const double d = std::sqrt(v * v + u * u);
            // With r = 2 and scale 1 the corner tap has d = sqrt(2), so it is sampled at distance
            // 2.83, which is sqrt(2^2 + 2^2).
            t_kernel[i][j] = NormalDensity((static_cast<double>(r) * scale) * d, sigma);
            t_kernelSum += t_kernel[i][j];
        }
    }
    int32_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            int32_t w = 0;
            // Truncation can leave the total short of 1048576: nine equal taps get 116508 each,
            // 1048572 together. t_weightTotal therefore records the sum really reached.
            if (!TruncToInt32((t_kernel[i][j] / t_kernelSum) * 1048576.0, &w)) w = 0;
            t_weight[i][j] = w;
            total = Add32(total, w);
        }
    }
    t_weightTotal = total;
}

void BuildGaussKernelXY(int32_t r, double ratioX, double ratioY) {
    if (r < 1 || 2 * r + 1 > kKernelMax) return;
    const int32_t n = 2 * r + 1;
    double sorted[kKernelMax * kKernelMax];
    for (int32_t j = 0; j < n; ++j) {
        const double tx = static_cast<double>(j - r) * ratioX;
        for (int32_t i = 0; i < n; ++i) {
            const double ty = static_cast<double>(i - r) * ratioY;
            t_kernel[j][i] = std::exp(-(tx * tx + ty * ty) * 0.5);
            sorted[n * j + i] = t_kernel[j][i];
        }
    }
    // Floating-point sums depend on the order of addition. Swapping the ratios yields the same
    // samples in other places, and sorting makes both sums round alike.
    std::sort(sorted, sorted + n * n);
    t_kernelSum = 0.0;
    for (int32_t k = 0; k < n * n; ++k) t_kernelSum += sorted[k];
    int32_t total = 0;
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < n; ++i) {
            int32_t w = 0;
            if (!TruncToInt32((t_kernel[j][i] / t_kernelSum) * 1048576.0, &w)) w = 0;
            t_weight[j][i] = w;
            total = Add32(total, w);
        }
    }
    t_weightTotal = total;
}

int32_t GroupEqualWeights(const int32_t* weights, uint8_t* classOf, uint8_t* firstOf, int32_t n) {
    // Class numbers and indexes are stored in bytes, hence the limit of 256.
    if (!weights || !classOf || !firstOf || n < 1 || n > 256) return 0;
    classOf[0] = 0;
    firstOf[0] = 0;
    int32_t k = 1;
    for (int32_t i = 1; i < n; ++i) {
        // Weights 5, 7, 5, 9 give classOf 0, 1, 0, 2 and firstOf 0, 1, 3, and 3 is returned.
        int32_t j = 0;
        while (j < i && weights[j] != weights[i]) ++j;
        if (j < i) {
            classOf[i] = classOf[j];
        } else {
            firstOf[k] = static_cast<uint8_t>(i);
            classOf[i] = static_cast<uint8_t>(k);
            ++k;
        }
    }
    return k;
}

}  // namespace ko
