// The floor renderer's AVX2 bodies (floor_render_avx2.cpp), declared for
// floor_render.cpp, which calls them only when the active vector level is
// AVX2. Declarations only: this header is compiled with AVX2 flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ko {

// out[i] = the truncation of (k + u'[i] + 1) * wm1 * 0.5, where u' is u[i]
// when ortho and c * u[i] / den otherwise, four columns at a time with the
// very operations, in the same order, of the portable loop. Returns the
// columns done (a multiple of 4); the caller finishes the rest.
int32_t FloorIndexFromUAvx2(double k, double c, double den, bool ortho, const double* u, int32_t n,
                            double wm1, int32_t* out);

// Whether the n bytes at p (n >= 32) all equal v.
bool FloorAllEqualAvx2(const uint8_t* p, size_t n, uint8_t v);

}  // namespace ko
