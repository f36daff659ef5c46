// The checks a SHADOWPARAM must pass before a creation entry does any work.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// 1 when the record is acceptable for koCreateShadow (floor limit 100),
// else 0; a null record fails. Reports nothing.
int32_t ValidateShadowParam(const SHADOWPARAM* pParam);

// The same check with nFloorLimit as the upper bound of nY for the floor
// types. Reports nothing.
int32_t ValidateFloorParam(const SHADOWPARAM* pParam, int32_t nFloorLimit);

}  // namespace ko
