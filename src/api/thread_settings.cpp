// The exports of koshadow_threads.h.
#include "koshadow_threads.h"

#include "core/thread_pool.h"

extern "C" {

KOSHADOW_API int32_t KOSHADOW_CALL koSetThreadCount(int32_t nThreads) {
    // nThreads goes on as given, and the pool's answer is returned unchanged.
    return ko::SetThreadCount(nThreads);
}

KOSHADOW_API int32_t KOSHADOW_CALL koReleaseThreadCache(void) {
    ko::ReleaseThreadScratch();
    // The result is 1 on every call, whatever the release found to free.
    return 1;
}

KOSHADOW_API int32_t KOSHADOW_CALL koGetCoreCount(void) {
    return ko::CoreCount();
}

}  // extern "C"
