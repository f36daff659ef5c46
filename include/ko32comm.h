/*
 * ko32comm.h - the error service.
 *
 * Libraries report each failure where they detect it with c32SetDLLErrInfo.
 * The service keeps the most recent reports of each thread (at least 256)
 * so that a host, or a test, can read them back in the order they were made.
 * All functions are thread-safe; the reports of one thread are invisible to
 * another.
 */
#ifndef KO32COMM_H
#define KO32COMM_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(KO32COMM_BUILD)
#define KO32COMM_API __declspec(dllexport)
#elif defined(KO32COMM_STATIC)
#define KO32COMM_API
#else
#define KO32COMM_API __declspec(dllimport)
#endif
#define KO32COMM_CALL __cdecl
#else
#define KO32COMM_API __attribute__((visibility("default")))
#define KO32COMM_CALL
#endif

/* The fields of a report, as c32GetDLLErrInfo copies them: out[C32_ERR_CODE]
 * and so on. koShadow fills them as (0, code, 1, 2001, group, site). */
#define C32_ERR_ARG0 0
#define C32_ERR_CODE 1
#define C32_ERR_ARG2 2
#define C32_ERR_ARG3 3
#define C32_ERR_GROUP 4
#define C32_ERR_SITE 5
#define C32_ERR_FIELDS 6

#ifdef __cplusplus
extern "C" {
#endif

/* Number of reports each thread keeps; older ones are dropped first. */
#define C32_ERR_KEEP 256

/* Records one report of six values, as given. koShadow always calls it as
 * (0, code, 1, 2001, group, site). Returns 1. */
KO32COMM_API int32_t KO32COMM_CALL c32SetDLLErrInfo(int32_t nArg0, int32_t nCode, int32_t nArg2,
                                                    int32_t nArg3, int32_t nGroup, int32_t nSite);

/* Reports kept on the calling thread since the last clear. */
KO32COMM_API int32_t KO32COMM_CALL c32GetDLLErrCount(void);

/* Copies report nIndex (0 = the oldest kept) into out[0..5]. Returns 0 when
 * nIndex is out of range or out is NULL. */
KO32COMM_API int32_t KO32COMM_CALL c32GetDLLErrInfo(int32_t nIndex, int32_t out[6]);

/* Drops the calling thread's reports. */
KO32COMM_API void KO32COMM_CALL c32ClearDLLErrInfo(void);

#ifdef __cplusplus
}
#endif

#endif /* KO32COMM_H */
