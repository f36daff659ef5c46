// koStyleContactShadow: a floor shadow that is sharp and dark where the
// object stands and softer and fainter towards its far tip.
#include "api/param_check.h"
#include "api/style_source.h"
#include "services/error_sites.h"
#include "shadow/floor_shadow.h"
#include "style/contact_floor.h"
#include "style/style_geometry.h"

namespace ko {
namespace {

// Turns the record into blurs in pixels plus opacities and falloff. Returns false on a value out
// of range and then leaves *g unwritten. The diagonal matters only when KSF_RELATIVE is set.
bool ResolveContact(const CONTACTSTYLE& c, double diagonal, ContactGrading* g) {
    // A larger cbSize is accepted, but a flag bit other than these two is refused.
    if (c.cbSize < int32_t(sizeof(CONTACTSTYLE)) || (c.nFlags & ~(KSF_RELATIVE | KSF_DITHER)) != 0)
        return false;
    if (c.nNearOpacity < KS_OPACITY_MIN || c.nNearOpacity > KS_OPACITY_MAX ||
        c.nFarOpacity < KS_OPACITY_MIN || c.nFarOpacity > KS_OPACITY_MAX)
        return false;
    // Negative blurs are refused before the conversion; the upper limit has to wait until the
    // lengths are in pixels.
    if (c.nFalloff < KS_FALLOFF_MIN || c.nFalloff > KS_FALLOFF_MAX || c.nNearBlur < 0 || c.nFarBlur < 0)
        return false;
    const bool relative = (c.nFlags & KSF_RELATIVE) != 0;
    const int64_t nearBlur = relative ? RelativeLength(c.nNearBlur, diagonal) : c.nNearBlur;
    const int64_t farBlur = relative ? RelativeLength(c.nFarBlur, diagonal) : c.nFarBlur;
    if (nearBlur > KS_MAX_BLUR || farBlur > KS_MAX_BLUR) return false;
    *g = ContactGrading{double(nearBlur), double(farBlur), c.nNearOpacity, c.nFarOpacity, c.nFalloff};
    return true;
}

}  // namespace
}  // namespace ko

using namespace ko;

// Projects the floor shadow with RunFloorRoad, grades it into a Plane with MakeContactPlane,
// places that plane, then packs and delivers it.
extern "C" KOSHADOW_API int32_t KOSHADOW_CALL koStyleContactShadow(HKOBUF hSrc, const SHADOWPARAM* pFloor,
                                                                   const CONTACTSTYLE* pContact,
                                                                   int32_t nFloorLimit, HKOBUF* phResult,
                                                                   SHADOWPOS* pPos,
                                                                   const PROGRESSINFO* pProgress) {
    if (!hSrc || !pFloor || !pContact || !phResult || !pPos) return 0;
    BUFINFO info;
    if (!buf32GetInfo(hSrc, &info)) return 0;
    ContactGrading grading;
    // cbSize is tested before nFlags is read. A record that is too short gets 0.0 here and is
    // refused by ResolveContact below.
    const double diagonal =
        pContact->cbSize >= int32_t(sizeof(CONTACTSTYLE)) && (pContact->nFlags & KSF_RELATIVE)
            ? ContentDiagonal(hSrc)
            : 0.0;
    // The explicit type test is needed because ValidateFloorParam also accepts records of other
    // types.
    if (info.nBitCount != 8 || nFloorLimit < KO_FLOOR_LIMIT_MIN || !ValidateFloorParam(pFloor, nFloorLimit) ||
        (pFloor->nType != ST_FLOOR && pFloor->nType != ST_FLOOR_MIRROR) ||
        !ResolveContact(*pContact, diagonal, &grading))
        return StyleFail(ERR_PARAM, site::kContactParam);

    FloorRoad road;
    // RunFloorRoad is given its own error sites, so its failure returns 0 without a StyleFail
    // here.
    if (!RunFloorRoad(hSrc, pFloor, nFloorLimit, 1, nullptr,
                      FloorRoadSites{site::kContactRect, site::kContactBuffer, site::kContactProject}, &road))
        return 0;
    BUFINFO floor;
    if (!buf32GetInfo(road.floor.get(), &floor)) return StyleFail(ERR_FAIL, site::kContactWork);
    Plane plane;
    {
        BufferLock bits(road.floor.get(), BUF32_LOCK_READ);
        if (!bits.ok()) return StyleFail(ERR_FAIL, site::kContactWork);
        StyleProgress progress{pProgress, 0, kContactUnits};
        if (!MakeContactPlane(bits.bits(), floor.nWidth, floor.nHeight, grading, &progress, &plane))
            return StyleFail(ERR_FAIL, site::kContactWork);
    }
    // The projected floor is dropped once the plane is made, before DeliverPlane allocates the
    // result. The block above has already ended its lock.
    road.floor.Reset();
    const int64_t m = ContactMargin(grading);
    // The plane extends m beyond the cut on the anchored side. ST_FLOOR anchors the left edge, the
    // mirrored type the right: road.left 10, cutWidth 200, plane width 260 and m 20 give 10 + 200
    // - 260 + 20 = -30, so the plane ends at 230, which is 20 past the cut's right edge at 210.
    const int64_t left = pFloor->nType == ST_FLOOR ? int64_t{road.left} - m
                                                   : int64_t{road.left} + road.cutWidth - plane.width + m;
    // The bottom is anchored for both types: top 0, cutHeight 100, plane height 90 and m 20 give
    // 30, so the plane ends at 120.
    const int64_t top = int64_t{road.top} + road.cutHeight - plane.height + m;
    if (left < INT32_MIN || left > INT32_MAX || top < INT32_MIN || top > INT32_MAX)
        return StyleFail(ERR_PARAM, site::kContactParam);
    HKOBUF result = 0;
    if (!DeliverPlane(plane, (pContact->nFlags & KSF_DITHER) != 0, &result))
        return StyleFail(ERR_FAIL, site::kContactWork);
    // The old result is freed only now that the new one exists, so a failed call leaves the
    // caller's handle valid.
    if (*phResult) buf32Free(*phResult);
    *phResult = result;
    *pPos = SHADOWPOS{int32_t(left), int32_t(top), plane.width, plane.height};
    return 1;
}
