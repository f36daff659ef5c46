// Handing a finished mask to the host.
#pragma once

#include "koshadow.h"
#include "services/buffer_service.h"

namespace ko {

// Frees the buffer *phResult names, if any, and hands the finished mask to
// the host in its place.
inline void Deliver(OwnedBuffer& mask, HKOBUF* phResult) {
    if (*phResult) buf32Free(*phResult);
    *phResult = mask.Release();
}

}  // namespace ko
