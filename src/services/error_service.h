// Our side of the error service: every report has the same shape,
// (0, code, 1, 2001, group, site).
#pragma once

#include <cstdint>

#include "services/error_sites.h"

namespace ko {

void ReportError(int32_t code, int32_t group, int32_t site);

}  // namespace ko
