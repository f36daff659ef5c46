/*
 * Takes a floor shadow from source to placed mask. RunFloorRoad leaves the cut-out, its position
 * and the projected silhouette in a FloorRoad; CreateFloorShadowMask softens that silhouette and
 * derives the placement from the finished mask's size. The FloorRoad owns its buffers, so an early
 * return frees them.
 */
#include "shadow/floor_shadow.h"

#include "core/int_math.h"
#include "floor/floor_bounds.h"
#include "floor/floor_render.h"
#include "services/error_service.h"
#include "shadow/content_rect.h"
#include "shadow/deliver.h"
#include "shadow/mask_builder.h"

namespace ko {
namespace {

int32_t Fail(int32_t site) {
    ReportError(ERR_FAIL, kGroupExport, site);
    return 0;
}

}  // namespace

int32_t RunFloorRoad(HKOBUF hSrc, const SHADOWPARAM* pParam, int32_t nFloorLimit, int32_t bSoftBlur,
                     const PROGRESSINFO* pProgress, const FloorRoadSites& sites, FloorRoad* road) {
    // Cutting out the content reports nothing, like koGetRealBuf.
    if (!CutToContent(hSrc, road->cut.Out(), &road->left, &road->top)) return 0;
    // The cut-out's size is read again by the floor rectangle; a failure
    // here is reported as one there.
    if (!buf32GetWHU(road->cut.get(), &road->cutWidth, &road->cutHeight, nullptr)) return Fail(sites.rect);

    RECT rect{0, 0, 0, 0};
    if (!GetBufferFloorRect(pParam, road->cut.get(), &rect, nFloorLimit)) return Fail(sites.rect);

    const int64_t w = EdgeSpan(rect.left, rect.right), h = EdgeSpan(rect.top, rect.bottom);
    static const uint8_t kZeros[3] = {0, 0, 0};
    // Checked in 64 bits before the casts, which could turn too large a span into a wrong size.
    if (!FitsInt32(w) || !FitsInt32(h) ||
        !buf32Alloc(road->floor.Out(), 8, static_cast<int32_t>(w), static_cast<int32_t>(h), 1, kZeros))
        return Fail(sites.buffer);

    const HKOBUF floor = road->floor.get();
    // bSoftBlur doubles as the sampling choice: 1 takes the 2 x 2 mean, other values the nearest
    // pixel.
    if (!ProjectFloorShadow(pParam, road->cut.get(), &floor, bSoftBlur, nFloorLimit, pProgress)) {
        road->floor.Reset();
        return Fail(sites.projection);
    }
    return 1;
}

int32_t CreateFloorShadowMask(HKOBUF hSrc, const SHADOWPARAM& p, HKOBUF* phResult, SHADOWPOS* pPos,
                              int32_t bHarden, int32_t bSoftBlur, int32_t nFloorLimit,
                              const PROGRESSINFO* pProgress, const FloorRoadSites& sites, int32_t builderSite,
                              int32_t softnessY, OwnedBuffer* taken) {
    if (softnessY < 0) softnessY = p.nSoftness;
    FloorRoad road;
    const int32_t ran = RunFloorRoad(hSrc, &p, nFloorLimit, bSoftBlur, pProgress, sites, &road);
    // Ahead of the test of ran, so that a failed road gives the source back too.
    if (taken) taken->GiveBack();
    if (!ran) return 0;
    // Past the road only the content's size is read, not its pixels.
    if (taken)
        road.cut.GiveBack();
    else
        road.cut.Reset();
    OwnedBuffer mask;
    if (!BuildShadowMaskXY(road.floor.get(), p.nSoftness, softnessY, bHarden == 0, mask.Out(), pProgress,
                           bSoftBlur, taken ? &road.floor : nullptr))
        return Fail(builderSite);
    // Does nothing when the builder was given the owner, whose handle is then already 0.
    road.floor.Reset();
    BUFINFO info;
    if (!buf32GetInfo(mask.get(), &info)) return 0;

    // The mask is 2s wider than the floor buffer. With s 5, content at column 10, 100 wide, and a
    // floor 140 wide, the mirror's left is 10 + 100 - 150 + 5 = -35, so its unpadded right edge is
    // -35 + 150 - 5 = 110, the content's own.
    const int64_t s = p.nSoftness;
    const int64_t left =
        p.nType == ST_FLOOR ? int64_t{road.left} - s : int64_t{road.left} + road.cutWidth - info.nWidth + s;
    const int64_t top = int64_t{road.top} + road.cutHeight - info.nHeight + softnessY;
    *pPos = SHADOWPOS{static_cast<int32_t>(left), static_cast<int32_t>(top), info.nWidth, info.nHeight};
    Deliver(mask, phResult);
    return 1;
}

}  // namespace ko
