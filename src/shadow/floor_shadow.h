// Floor shadows, as both creation entries make them: the road (cut the
// source to its content, size the floor shadow, render the projection into
// a fresh zero-filled buffer), then the mask builder and the placement.
#pragma once

#include <cstdint>

#include "koshadow.h"
#include "services/buffer_service.h"

namespace ko {

struct FloorRoad {
    OwnedBuffer cut;    // the source's content
    OwnedBuffer floor;  // the rendered floor silhouette
    int32_t left = 0;   // the content's column and row in the source
    int32_t top = 0;
    int32_t cutWidth = 0;
    int32_t cutHeight = 0;
};

// The entry's own report sites (group 2001) for the three steps that report.
struct FloorRoadSites {
    int32_t rect, buffer, projection;
};

// Runs the road; on failure reports ERR_FAIL at the failing step's site
// (cutting the content reports nothing) and returns 0; whatever was made is
// freed with `road`.
int32_t RunFloorRoad(HKOBUF hSrc, const SHADOWPARAM* pParam, int32_t nFloorLimit, int32_t bSoftBlur,
                     const PROGRESSINFO* pProgress, const FloorRoadSites& sites, FloorRoad* road);

// A whole floor shadow: the road, the mask builder (failure reported at
// builderSite), and the placement that puts the unpadded floor buffer's
// bottom edge on the content's bottom edge, and its left (ST_FLOOR) or right
// (ST_FLOOR_MIRROR) edge on the content's. *phResult and *pPos are written
// only on success. softnessY, when not negative, softens down by its own
// amount (p.nSoftness across). With `taken` (hSrc's owner) the source is
// freed once the road has its content, on every path.
int32_t CreateFloorShadowMask(HKOBUF hSrc, const SHADOWPARAM& p, HKOBUF* phResult, SHADOWPOS* pPos,
                              int32_t bHarden, int32_t bSoftBlur, int32_t nFloorLimit,
                              const PROGRESSINFO* pProgress, const FloorRoadSites& sites, int32_t builderSite,
                              int32_t softnessY = -1, OwnedBuffer* taken = nullptr);

}  // namespace ko
