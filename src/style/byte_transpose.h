// Planes of bytes turned about their diagonal, for passes that sweep whole
// rows of a plane's columns.
#pragma once

#include <cstdint>

namespace ko {

// to[x * h + y] = from[y * w + x] for the w x h plane `from` (rows without
// gaps) into `to` (h x w); the two do not overlap. Runs on the pool's
// threads for a large plane.
void TransposeBytes(const uint8_t* from, int32_t w, int32_t h, uint8_t* to);

}  // namespace ko
