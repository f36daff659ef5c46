// Exact Euclidean distances in linear time, and the spread and choke of a
// silhouette built on them.
#pragma once

#include <cstdint>

#include "style/style_plane.h"

namespace ko {

// For each pixel of the w x h image, the squared Euclidean distance to the
// nearest pixel with on[i] != 0, exact in integers (two passes: the
// distance down each column, then the lower envelope of parabolas along
// each row). Distances beyond 2^31 - 1, and every pixel of an image with no
// pixel on, read INT32_MAX. False when work memory cannot be had.
bool SquaredDistances(const uint8_t* on, int32_t w, int32_t h, int32_t* out);

// The silhouette of the w x h mask (pixels of at least MASK_THRESHOLD)
// grown by `amount` > 0 (every pixel within that distance of it, the image
// growing by amount on every side) or shrunk by -amount (every pixel
// further than that from the outside), as 0 and 255 in *out, its size in
// *ow x *oh. amount 0 copies the mask with its levels.
bool SpreadMask(const uint8_t* mask, int32_t w, int32_t h, int32_t amount, WorkArray<uint8_t>* out,
                int32_t* ow, int32_t* oh);

}  // namespace ko
