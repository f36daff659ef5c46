// What the style entries share: the source mask locked for reading, the
// diagonal of its content, and the delivery of an 8-bit result.
#pragma once

#include <cstdint>

#include "koshadow_style.h"
#include "services/buffer_service.h"
#include "style/style_plane.h"

namespace ko {

struct StyleSource {
    BUFINFO info{};
    BufferLock* lock = nullptr;
    const uint8_t* bits = nullptr;
};

// The diagonal of hMask's content (the whole mask when it has none); 0 when
// the query fails.
double ContentDiagonal(HKOBUF hMask);

// Reports ERR_FAIL or ERR_PARAM at a site of group 2001 and returns 0.
int32_t StyleFail(int32_t code, int32_t site);

// The levels of plane rounded (dithered or not) into a new 8-bit buffer
// delivered to *phResult. Returns 0 when the buffer cannot be had.
int32_t DeliverPlane(const Plane& plane, bool dither, HKOBUF* phResult);

}  // namespace ko
