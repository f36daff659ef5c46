// The one choice of vector code for the whole library.
//
// The processor is probed once, the first time a level is asked for, and
// the widest instruction set it offers is taken, at most up to a cap. The cap
// comes from the environment variable KOSHADOW_SIMD (portable, sse2 or avx2),
// read once at that first call, and tests and benchmarks can move it with
// CapSimdLevel. Every level gives the same bytes; the choice only changes
// the speed.
//
// The engines' vector bodies live in files of their own, one per instruction
// set (box_mean_avx2.cpp and so on), compiled with that set's flags. Such a
// file includes nothing but the intrinsics, the standard integer headers and
// a header of declarations only, so that no inline function of a shared
// header is compiled there with wider instructions than the rest of the
// library may run.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define KO_SIMD_X86 1
#else
#define KO_SIMD_X86 0
#endif

namespace ko {

enum class SimdLevel : int32_t {
    kPortable = 0,  // scalar C++ loops (what the compiler makes of them)
    kSse2 = 1,      // 16-byte vectors
    kAvx2 = 2,      // 32-byte vectors, with fused multiply-adds
};

// The level every engine uses now: the processor's, at most the cap.
SimdLevel ActiveSimdLevel();

// The widest level this build can run on this processor.
SimdLevel ProcessorSimdLevel();

// Sets the cap for the whole process (kAvx2: no cap) and returns the level
// in effect afterwards, which is below the cap when the processor lacks it.
// Only in the test variant of the library's objects, which the tests and
// the benchmarks link (the shipped library takes its cap from KOSHADOW_SIMD
// alone); an engine already running keeps the level it started with.
SimdLevel CapSimdLevel(SimdLevel cap);

// The cap now in force (kAvx2 when none was set).
SimdLevel SimdCap();

// The level a KOSHADOW_SIMD value names; false for a value that names none
// (then no cap applies).
bool ParseSimdLevel(const char* text, SimdLevel* level);

}  // namespace ko
