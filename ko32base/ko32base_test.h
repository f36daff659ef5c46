/* Test hooks of the buffer service: counters and failure injection, so that
 * a test can prove that a caller gives back every buffer and lock on every
 * path. They are process-wide. Only the test variant of the service
 * (the ko32base_test archive, which the tests link) has them; the shipped
 * library exports the public header's functions alone. */
#pragma once

#include "ko32base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The operations that can be made to fail. */
enum {
    BUF32_OP_ALLOC = 0,
    BUF32_OP_FREE,
    BUF32_OP_DUP,
    BUF32_OP_MERGE,
    BUF32_OP_GETBUF,
    BUF32_OP_GETINFO,
    BUF32_OP_LOCK,
    BUF32_OP_LINE,
    BUF32_OP_POINTADDR,
    BUF32_OP_RESAMPLE,
    BUF32_OP_COUNT
};

/* Live buffers, and locks held over all buffers. */
KO32BASE_API int32_t KO32BASE_CALL buf32TestLiveBuffers(void);
KO32BASE_API int32_t KO32BASE_CALL buf32TestHeldLocks(void);

/* Makes the nth call of operation nOp from now on fail (1 = the next one);
 * 0 disarms it. buf32GetWHU counts as BUF32_OP_GETINFO. */
KO32BASE_API void KO32BASE_CALL buf32TestFailNth(int32_t nOp, int32_t n);

/* Calls of operation nOp since the last buf32TestReset. */
KO32BASE_API int32_t KO32BASE_CALL buf32TestCallCount(int32_t nOp);

/* Disarms every injected failure and zeroes the call counts. Buffers that
 * are still alive stay alive. */
KO32BASE_API void KO32BASE_CALL buf32TestReset(void);

#ifdef __cplusplus
}
#endif
