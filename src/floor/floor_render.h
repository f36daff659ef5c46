// The floor projection renderer.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// Draws the floor shadow of the 8-bit silhouette hSilhouette into the
// buffer *phDest (sized by the bounds search, zero-filled; the handle is not
// changed). nSampling 1: the 2 x 2 mean, otherwise the nearest pixel.
// Progress goes straight to the host's callback (BEGIN, STEP, END); it
// cannot be cancelled. Returns 1 when every pixel was written, else 0; it
// reports nothing. Returns 0 before any lock or callback for a null pointer,
// a record the model does not cover, a buffer that is not 8 bits deep, and
// a type other than ST_FLOOR and ST_FLOOR_MIRROR (nothing is drawn for
// those).
int32_t ProjectFloorShadow(const SHADOWPARAM* pParam, HKOBUF hSilhouette, const HKOBUF* phDest,
                           int32_t nSampling, int32_t nFloorLimit, const PROGRESSINFO* pProgress);

// The same drawing, pixel by pixel: every destination pixel's address from
// the buffer service and every point through the whole mapping. The
// reference that ProjectFloorShadow is tested against.
int32_t ProjectFloorShadowReference(const SHADOWPARAM* pParam, HKOBUF hSilhouette, const HKOBUF* phDest,
                                    int32_t nSampling, int32_t nFloorLimit, const PROGRESSINFO* pProgress);

}  // namespace ko
