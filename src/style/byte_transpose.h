// Planes of bytes turned about their diagonal, for passes that sweep whole
// rows of a plane's columns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ko {

// to[x * toPitch + y] = from[y * fromPitch + x] for the w x h plane `from`
// into the h x w plane `to` (rows `fromPitch` and `toPitch` bytes apart);
// the two do not overlap. Runs on the pool's threads for a large plane.
void TransposeBytes(const uint8_t* from, size_t fromPitch, int32_t w, int32_t h, uint8_t* to, size_t toPitch);

// A pitch of at least n bytes for rows read or written a column at a time:
// an odd number of cache lines, so that the rows of a tile do not share a
// set of the cache.
size_t TransposePitch(size_t n);

}  // namespace ko
