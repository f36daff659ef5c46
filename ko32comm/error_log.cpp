// The error service: a ring of the most recent reports of each thread.
#include <array>

#include "ko32comm.h"

namespace {

struct ErrorLog {
    std::array<std::array<int32_t, 6>, C32_ERR_KEEP> entries{};
    int32_t first = 0;  // index of the oldest kept report
    int32_t count = 0;
};

// One log per thread, so no locking is needed and a caller reads back only its own thread's
// reports.
thread_local ErrorLog t_log;

}  // namespace

extern "C" {

KO32COMM_API int32_t KO32COMM_CALL c32SetDLLErrInfo(int32_t nArg0, int32_t nCode, int32_t nArg2,
                                                    int32_t nArg3, int32_t nGroup, int32_t nSite) {
    ErrorLog& log = t_log;
    int32_t slot;
    if (log.count < C32_ERR_KEEP) {
        slot = (log.first + log.count) % C32_ERR_KEEP;
        ++log.count;
    } else {
        // When full, the new report overwrites the oldest and first moves on to the next oldest;
        // count stays at C32_ERR_KEEP.
        slot = log.first;
        log.first = (log.first + 1) % C32_ERR_KEEP;
    }
    log.entries[slot] = {nArg0, nCode, nArg2, nArg3, nGroup, nSite};
    return 1;
}

KO32COMM_API int32_t KO32COMM_CALL c32GetDLLErrCount(void) {
    return t_log.count;
}

KO32COMM_API int32_t KO32COMM_CALL c32GetDLLErrInfo(int32_t nIndex, int32_t out[6]) {
    const ErrorLog& log = t_log;
    if (!out || nIndex < 0 || nIndex >= log.count) return 0;
    // Index 0 is the oldest kept report. If C32_ERR_KEEP were 4, first = 3 and nIndex = 2 would
    // read slot 1.
    const auto& e = log.entries[(log.first + nIndex) % C32_ERR_KEEP];
    for (int i = 0; i < 6; ++i) out[i] = e[i];
    return 1;
}

KO32COMM_API void KO32COMM_CALL c32ClearDLLErrInfo(void) {
    // The old entries stay in memory, but a count of 0 puts them out of reach.
    t_log.first = 0;
    t_log.count = 0;
}

}  // extern "C"
