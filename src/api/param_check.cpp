#include "api/param_check.h"

namespace ko {
namespace {

// The tests run in a fixed order and stop at the first that fails.
int32_t Validate(const SHADOWPARAM* p, int32_t floorLimit) {
    if (!p) return 0;
    if (p->cbSize != static_cast<int32_t>(sizeof(SHADOWPARAM))) return 0;
    if (p->nType < ST_RIGHT_DOWN || p->nType > ST_FLOOR_MIRROR) return 0;
    if (p->nScale < 50 || p->nScale > 200) return 0;
    if (p->nSoftness < 0 || p->nSoftness > 150) return 0;
    if (p->nType == ST_FLOOR || p->nType == ST_FLOOR_MIRROR) {
        if (p->nY < 0 || p->nY > floorLimit) return 0;
        if (p->nX < 0 || p->nX > 75) return 0;
    }
    return 1;
}

}  // namespace

int32_t ValidateShadowParam(const SHADOWPARAM* pParam) {
    return Validate(pParam, 100);
}

int32_t ValidateFloorParam(const SHADOWPARAM* pParam, int32_t nFloorLimit) {
    return Validate(pParam, nFloorLimit);
}

}  // namespace ko
