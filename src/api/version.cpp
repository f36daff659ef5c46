// koGetVersion: the version of the library that runs, which a host may
// compare with the KOSHADOW_VERSION it was built against.
#include "koshadow.h"

extern "C" KOSHADOW_API int32_t KOSHADOW_CALL koGetVersion(void) {
    return KOSHADOW_VERSION;
}
