/*
 * Gives the calling thread its vector level: the lower of what the processor supports, detected
 * once and shared, and a cap each thread sets for itself.
 */
#include "blur/soft_blur_state.h"

namespace ko {
namespace {

SoftVectors Supported() {
#if defined(__x86_64__) || defined(__i386__)
    static const SoftVectors level = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return SoftVectors::kAvx2;
        if (__builtin_cpu_supports("sse2")) return SoftVectors::kSse2;
        return SoftVectors::kNone;
    }();
    return level;
#else
    return SoftVectors::kNone;
#endif
}

thread_local SoftVectors t_cap = SoftVectors::kAvx2;

}  // namespace

SoftVectors SoftVectorLevel() {
    const SoftVectors have = Supported();
    // Needs the enumerators to rise with capability: a cap of kAvx2 on a processor with only SSE2
    // gives kSse2.
    return static_cast<int32_t>(t_cap) < static_cast<int32_t>(have) ? t_cap : have;
}

SoftVectors LimitSoftVectors(SoftVectors cap) {
    t_cap = cap;
    return SoftVectorLevel();
}

}  // namespace ko
