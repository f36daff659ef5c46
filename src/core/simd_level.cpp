/*
 * Picks the vector level as the lower of what the processor supports and a cap. Both are
 * function-local statics, set once on first use even when threads race for them. The cap is atomic
 * because a test build may move it, so ActiveSimdLevel combines the two anew at each call.
 */
#include "core/simd_level.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace ko {
namespace {

SimdLevel Probe() {
#if KO_SIMD_X86
    __builtin_cpu_init();
    // A processor with AVX2 but no FMA drops to kSse2.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return SimdLevel::kAvx2;
    if (__builtin_cpu_supports("sse2")) return SimdLevel::kSse2;
#endif
    return SimdLevel::kPortable;
}

SimdLevel CapFromEnvironment() {
    SimdLevel level = SimdLevel::kAvx2;
    const char* text = std::getenv("KOSHADOW_SIMD");
    // An unknown name, such as "AVX2" in capitals, leaves level at kAvx2, which caps nothing.
    if (text && *text) ParseSimdLevel(text, &level);
    return level;
}

// The cap, once the environment has been read.
std::atomic<SimdLevel>& Cap() {
    static std::atomic<SimdLevel> cap{CapFromEnvironment()};
    return cap;
}

SimdLevel Lower(SimdLevel a, SimdLevel b) {
    // Relies on the enumerators being numbered from narrowest to widest.
    return static_cast<int32_t>(a) < static_cast<int32_t>(b) ? a : b;
}

}  // namespace

SimdLevel ProcessorSimdLevel() {
    static const SimdLevel level = Probe();
    return level;
}

SimdLevel ActiveSimdLevel() {
    return Lower(ProcessorSimdLevel(), Cap().load(std::memory_order_relaxed));
}

SimdLevel SimdCap() {
    return Cap().load(std::memory_order_relaxed);
}

#ifdef KOSHADOW_TEST_HOOKS
SimdLevel CapSimdLevel(SimdLevel cap) {
    Cap().store(cap, std::memory_order_relaxed);
    return ActiveSimdLevel();
}
#endif

bool ParseSimdLevel(const char* text, SimdLevel* level) {
    static const struct {
        const char* name;
        SimdLevel level;
    } kNames[] = {{"portable", SimdLevel::kPortable}, {"sse2", SimdLevel::kSse2}, {"avx2", SimdLevel::kAvx2}};
    if (!text) return false;
    for (const auto& n : kNames) {
        if (std::strcmp(text, n.name) == 0) {
            *level = n.level;
            return true;
        }
    }
    return false;
}

}  // namespace ko
