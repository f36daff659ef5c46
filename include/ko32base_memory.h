/**
 * @file ko32base_memory.h
 * @brief Where the buffer service's memory goes when a buffer is freed.
 *
 * buf32Free keeps the pixel memory of a large buffer for the next buffer of
 * about its size, while any buffer is held: shadows made again and again at
 * the same sizes then take no fresh pages. A host that is done with a large
 * buffer and goes on holding others (a picture too large to hold twice)
 * frees it with buf32FreeToSystem instead, so that its memory is not held
 * beside what comes next.
 */
#ifndef KO32BASE_MEMORY_H
#define KO32BASE_MEMORY_H

#include "ko32base.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief Releases a buffer as buf32Free does, its pixel memory going back to
 * the system at once instead of being kept for reuse.
 *
 * @param hBuf The buffer; a stale or unknown handle fails.
 * @return Non-zero on success; 0 on failure.
 * @ownership Ends the caller's ownership; pointers from buf32Lock die with it.
 * @threads Thread-safe: any thread, any number at once. No other call may be
 *          using the buffer.
 */
KO32BASE_API int32_t KO32BASE_CALL buf32FreeToSystem(HKOBUF hBuf);

#ifdef __cplusplus
}
#endif

#endif /* KO32BASE_MEMORY_H */
