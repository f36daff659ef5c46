/*
 * Picks one report out of those the library left on the calling thread and turns it into text to
 * append to a message.
 */
#include "library_call/report.h"

#include "ko32comm.h"
#include "koshadow.h"

namespace ko::host {

bool LibraryReport::Cancelled() const {
    return any && code == ERR_CANCELLED;
}

LibraryReport ReadReport() {
    LibraryReport r;
    const int32_t n = c32GetDLLErrCount();
    for (int32_t i = 0; i < n; ++i) {
        int32_t e[C32_ERR_FIELDS];
        // A report that cannot be read is skipped, so the last readable one stays the answer.
        if (!c32GetDLLErrInfo(i, e)) continue;
        r = LibraryReport{true, e[C32_ERR_CODE], e[C32_ERR_GROUP], e[C32_ERR_SITE]};
        if (r.Cancelled()) break;
    }
    return r;
}

std::string ReportText(const LibraryReport& r) {
    if (!r.any) return {};
    return " (error " + std::to_string(r.code) + ", group " + std::to_string(r.group) + ", site " +
           std::to_string(r.site) + ")";
}

}  // namespace ko::host
