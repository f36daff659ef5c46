// The progress step of every long pass: the Esc check, the mapping of the
// pass's position onto the host's percent range, and the host's callback.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// Looks for Esc when pInfo->bCheckEsc is set, then maps nPos of nTotal onto
// nStartPercent..nEndPercent and calls the host when the percent differs
// from *pnLastPercent. Returns 0 when the operation is to stop (the cancel
// is already reported, ERR_CANCELLED at site 1, 2 or 3 of group 999),
// otherwise non-zero: 1, or the callback's own non-zero result. A null pInfo
// returns 1; a nTotal of 0 or less skips the percent step.
int32_t ReportProgress(const PROGRESSINFO* pInfo, int32_t nPos, int32_t nTotal, int32_t* pnLastPercent);

}  // namespace ko
