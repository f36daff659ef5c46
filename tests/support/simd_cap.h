// Runs a test's engines at one vector level: the cap is set for the life of
// the object and the cap before it (the environment's, say) put back after.
#pragma once

#include "core/simd_level.h"

namespace kotest {

// Every vector level; on a processor without one, its runs take the widest
// level below it.
inline constexpr ko::SimdLevel kSimdLevels[] = {ko::SimdLevel::kPortable, ko::SimdLevel::kSse2,
                                                ko::SimdLevel::kAvx2};

inline const char* SimdName(ko::SimdLevel level) {
    switch (level) {
        case ko::SimdLevel::kPortable:
            return "portable";
        case ko::SimdLevel::kSse2:
            return "sse2";
        case ko::SimdLevel::kAvx2:
            return "avx2";
    }
    return "?";
}

class SimdCap {
  public:
    explicit SimdCap(ko::SimdLevel cap) : before_(ko::SimdCap()) { ko::CapSimdLevel(cap); }
    ~SimdCap() { ko::CapSimdLevel(before_); }
    SimdCap(const SimdCap&) = delete;
    SimdCap& operator=(const SimdCap&) = delete;

  private:
    ko::SimdLevel before_;
};

}  // namespace kotest
