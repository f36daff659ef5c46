/*
 * Prints a failed KO_CHECK_BAND condition and ends the process.
 */
#include "core/band_check.h"

#include <cstdio>
#include <cstdlib>

namespace ko {

void BandContractBroken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "koShadow: band contract broken at %s:%d: %s\n", file, line, what);
    // Returning would break the declaration's [[noreturn]].
    std::abort();
}

}  // namespace ko
