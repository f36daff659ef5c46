// Our side of the error service: every report has the same shape,
// (0, code, 1, 2001, group, site).
#pragma once

#include <cstdint>

namespace ko {

constexpr int32_t kGroupInternal = 999;  // sites inside internal routines
constexpr int32_t kGroupExport = 2001;   // sites of the exports

void ReportError(int32_t code, int32_t group, int32_t site);

}  // namespace ko
