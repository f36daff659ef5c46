/*
 * Passes code, group and site to c32SetDLLErrInfo among fixed arguments.
 */
#include "services/error_service.h"

#include "ko32comm.h"

namespace ko {

void ReportError(int32_t code, int32_t group, int32_t site) {
    c32SetDLLErrInfo(0, code, 1, 2001, group, site);
}

}  // namespace ko
