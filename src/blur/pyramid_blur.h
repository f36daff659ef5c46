// The pyramid blur engine: block reduction, then Gaussian reconstruction.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// Softens the 8-bit mask src into dst (same size, every row written on
// success) by `softness` (0 or more). Returns 1 on success, 0 on failure or
// cancel.
int32_t PyramidBlur(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress);

// The instruction sets the fast rebuilder is built for. kBest is chosen at
// run time from what the processor offers; kPlain uses no vector
// instructions at all. Every choice gives the same bytes.
enum class PyramidIsa : int32_t { kBest = 0, kPlain = 1, kSse2 = 2, kAvx2 = 3 };

// Whether PyramidBlurWith can run isa on this build and processor.
bool PyramidIsaAvailable(PyramidIsa isa);

// PyramidBlur with the instruction set forced; an isa that is not available
// falls back to kPlain.
int32_t PyramidBlurWith(PyramidIsa isa, HKOBUF src, HKOBUF dst, int32_t softness,
                        const PROGRESSINFO* progress);

// Whether PyramidBlur and PyramidBlurWith on this thread reach the rows of
// gap-free buffers at their addresses (the default) or through the buffer
// service one row at a time, as the reference does. Returns the setting in
// effect before.
bool PyramidUseRowAddresses(bool use);

}  // namespace ko
