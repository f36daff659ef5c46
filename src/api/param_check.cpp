/*
 * Checks shadow records for two entry points that share one validator and differ only in the upper
 * bound they put on nY.
 */
#include "api/param_check.h"

namespace ko {
namespace {

// The tests run in a fixed order and stop at the first that fails.
int32_t Validate(const SHADOWPARAM* p, int32_t floorLimit) {
    if (!p) return 0;
    // The size must match exactly, and is tested before the other fields are relied on.
    if (p->cbSize != static_cast<int32_t>(sizeof(SHADOWPARAM))) return 0;
    if (p->nType < KO_TYPE_MIN || p->nType > KO_TYPE_MAX) return 0;
    if (p->nScale < KO_SCALE_MIN || p->nScale > KO_SCALE_MAX) return 0;
    if (p->nSoftness < KO_SOFTNESS_MIN || p->nSoftness > KO_SOFTNESS_MAX) return 0;
    // Only floor types have nX and nY checked; for other types floorLimit has no effect.
    if (p->nType == ST_FLOOR || p->nType == ST_FLOOR_MIRROR) {
        if (p->nY < KO_DISTANCE_MIN || p->nY > floorLimit) return 0;
        if (p->nX < KO_SLANT_MIN || p->nX > KO_SLANT_MAX) return 0;
    }
    return 1;
}

}  // namespace

int32_t ValidateShadowParam(const SHADOWPARAM* pParam) {
    return Validate(pParam, KO_FLOOR_LIMIT);
}

int32_t ValidateFloorParam(const SHADOWPARAM* pParam, int32_t nFloorLimit) {
    return Validate(pParam, nFloorLimit);
}

}  // namespace ko
