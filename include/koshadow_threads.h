/**
 * @file koshadow_threads.h
 * @brief How many threads koShadow's calls use, and the memory each thread
 * keeps between calls.
 *
 * A call runs the rows of its passes in bands on a pool of worker threads
 * that sleep while no call runs; the bytes of every result are the same at
 * every thread count. Only the calling thread calls the host's progress
 * callback and looks for Esc, and it makes the same reports, in the same
 * order, as a call on one thread. A cancel stops the workers within one
 * band. When the workers' scratch memory cannot be had, or the pool is
 * already running another call (a call from a progress callback, or from a
 * second host thread at the same time), the call runs on its calling thread
 * alone: never a failure.
 *
 * A child made by fork() (a fork-started multiprocessing pool, a preforking
 * server) may call koShadow at once: it inherits none of the parent's
 * workers and makes its own at its first threaded call. A fork from inside
 * a progress callback, during a call, is the exception: that call cannot
 * go on in the child.
 */
#ifndef KOSHADOW_THREADS_H
#define KOSHADOW_THREADS_H

#include "koshadow.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief Sets the number of threads a call uses and returns the setting
 * before.
 *
 * 0, the default, uses every core for images large enough to gain from
 * them and the calling thread alone for small ones; n > 0 uses n threads
 * for every image (at most 64; larger counts are taken as 64). A negative
 * n changes nothing and returns the setting. The setting is process-wide.
 * Before the first call it is the environment variable KOSHADOW_THREADS
 * (a count as above), read once, or 0.
 *
 * @param nThreads 0, a count, or a negative value to only read the setting.
 * @return The setting before the call.
 * @ownership Nothing changes hands.
 * @threads Any thread; the setting is process-wide and takes effect at the
 *          next call.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koSetThreadCount(int32_t nThreads);

/**
 * @brief Gives back the scratch memory that the calling thread keeps for its
 * next call.
 *
 * That memory is a thread's own, at most 64 MB, and is also given back when
 * the thread ends. Does nothing inside a call made from a progress callback.
 *
 * @return 1.
 * @ownership The memory goes back to the system.
 * @threads Acts on the calling thread's memory alone.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koReleaseThreadCache(void);

/**
 * @brief Returns the number of cores the process may run on, as the
 * setting 0 of koSetThreadCount counts them.
 *
 * On Linux these are the cores of the process's CPU affinity (taskset, a
 * container's cpuset), read once; elsewhere the machine's logical
 * processors. At least 1, at most 64. A host that starts threads of its
 * own beside the library's (an encoder, a pool of workers) can size them
 * by it.
 *
 * @return The count, 1 to 64.
 * @ownership Nothing changes hands.
 * @threads Any thread.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koGetCoreCount(void);

#ifdef __cplusplus
}
#endif

#endif /* KOSHADOW_THREADS_H */
