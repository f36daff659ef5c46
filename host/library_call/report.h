// The one way every face reads why the library failed: the reports a call
// left in the error service on the calling thread, read in one order, so
// that one failure gives the same code, group and site in the tool, the
// Python module and the page.
//
// The order: the reports are read from the oldest to the newest. The first
// cancel (ERR_CANCELLED) wins, wherever it lies, since a cancelled call
// reports each step it unwinds through. Otherwise the newest report is the
// one given: the outermost, which the export itself made (group 2001) after
// the steps below it (a service's group, such as the buffer service's) made
// theirs.
#pragma once

#include <cstdint>
#include <string>

namespace ko::host {

struct LibraryReport {
    bool any = false;  // the thread holds a report at all
    int32_t code = 0;
    int32_t group = 0;
    int32_t site = 0;
    bool Cancelled() const;
};

// The report of the calling thread's last failed call, in the order above.
LibraryReport ReadReport();

// " (error CODE, group GROUP, site SITE)", or an empty string without one.
std::string ReportText(const LibraryReport& r);

}  // namespace ko::host
