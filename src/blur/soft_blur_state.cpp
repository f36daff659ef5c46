#include "blur/soft_blur_state.h"

namespace ko {

thread_local double g_aKernel[KERNEL_MAX][KERNEL_MAX];
thread_local double g_dKernelSum;
thread_local int32_t g_aWeight[KERNEL_MAX][KERNEL_MAX];
thread_local int32_t g_nWeightTotal;

thread_local int32_t g_nProgressTotal;
thread_local int32_t g_nProgressBase;
thread_local int32_t g_nLastPercent;
thread_local int32_t g_nRowExtra;

}  // namespace ko
