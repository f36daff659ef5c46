#include "core/progress.h"

#include "core/int_math.h"
#include "ko_platform.h"
#include "services/error_service.h"

namespace ko {
namespace {

int32_t Cancel(int32_t at) {
    ReportError(ERR_CANCELLED, kGroupInternal, at);
    return 0;
}

// The site of a pressed Esc: the key state first, then the thread's
// keyboard messages; 0 when Esc is not pressed. Every keyboard message taken
// is dropped, Esc or not: the check runs inside a long operation that has no
// use for typing.
int32_t EscSite() {
    if (plat::GetKeyState(plat::kVkEscape) < 0) return site::kEscKeyState;
    if (plat::GetAsyncKeyState(plat::kVkEscape) < 0) return site::kEscKeyState;
    plat::MSG msg;
    while (plat::PeekMessageA(&msg, plat::kWmKeyFirst, plat::kWmSysDeadChar, plat::kPmRemove)) {
        if (msg.wParam == static_cast<uintptr_t>(plat::kVkEscape) &&
            (msg.message == plat::kWmKeyDown || msg.message == plat::kWmChar))
            return site::kEscMessage;
    }
    return 0;
}

}  // namespace

int32_t ReportProgress(const PROGRESSINFO* pInfo, int32_t nPos, int32_t nTotal, int32_t* pnLastPercent) {
    if (!pInfo) return 1;
    if (pInfo->bCheckEsc) {
        if (const int32_t site = EscSite()) return Cancel(site);
    }
    if (!pInfo->pfnProgress || nTotal <= 0) return 1;
    const int32_t scaled = nTotal == 100 ? nPos : Div32(Mul32(nPos, 100), nTotal);
    const int32_t span = Sub32(pInfo->nEndPercent, pInfo->nStartPercent);
    const int32_t percent = Add32(pInfo->nStartPercent, Div32(Mul32(span, scaled), 100));
    if (pnLastPercent && percent == *pnLastPercent) return 1;
    if (pnLastPercent) *pnLastPercent = percent;
    const int32_t result = pInfo->pfnProgress(PROGRESS_STEP, percent, 0, pInfo->lParam);
    return result != 0 ? result : Cancel(site::kCallbackStop);
}

}  // namespace ko
