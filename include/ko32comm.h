/**
 * @file ko32comm.h
 * @brief The error service.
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
#define C32_ERR_ARG0 0   /**< the first value (0 from koShadow) */
#define C32_ERR_CODE 1   /**< the error code */
#define C32_ERR_ARG2 2   /**< the third value (1 from koShadow) */
#define C32_ERR_ARG3 3   /**< the fourth value (2001 from koShadow) */
#define C32_ERR_GROUP 4  /**< the room that detected the failure */
#define C32_ERR_SITE 5   /**< the place in that room */
#define C32_ERR_FIELDS 6 /**< the number of values in a report */

#ifdef __cplusplus
extern "C" {
#endif

/** Number of reports each thread keeps; older ones are dropped first. */
#define C32_ERR_KEEP 256

/**
 * @brief Records one report of six values, as given, on the calling thread.
 *
 * koShadow always calls it as (0, code, 1, 2001, group, site).
 *
 * @param nArg0 The first value (0 from koShadow).
 * @param nCode The error code.
 * @param nArg2 The third value (1 from koShadow).
 * @param nArg3 The fourth value (2001 from koShadow).
 * @param nGroup The room that detected the failure.
 * @param nSite The place in that room.
 * @return 1.
 * @ownership The service keeps a copy.
 * @threads Thread-safe; the report is seen only by the calling thread.
 */
KO32COMM_API int32_t KO32COMM_CALL c32SetDLLErrInfo(int32_t nArg0, int32_t nCode, int32_t nArg2,
                                                    int32_t nArg3, int32_t nGroup, int32_t nSite);

/**
 * @brief The number of reports kept on the calling thread since the last clear.
 *
 * @return The count, 0 to C32_ERR_KEEP.
 * @ownership Nothing changes hands.
 * @threads Thread-safe; counts the calling thread's reports alone.
 */
KO32COMM_API int32_t KO32COMM_CALL c32GetDLLErrCount(void);

/**
 * @brief Copies one report of the calling thread into out[0..5].
 *
 * @param nIndex The report, 0 = the oldest kept.
 * @param out Receives the six values.
 * @return Non-zero on success; 0 when nIndex is out of range or out is NULL.
 * @ownership Only the caller's array is written.
 * @threads Thread-safe; reads the calling thread's reports alone.
 */
KO32COMM_API int32_t KO32COMM_CALL c32GetDLLErrInfo(int32_t nIndex, int32_t out[6]);

/**
 * @brief Drops the calling thread's reports.
 *
 * @ownership The reports are gone.
 * @threads Thread-safe; other threads' reports stay.
 */
KO32COMM_API void KO32COMM_CALL c32ClearDLLErrInfo(void);

#ifdef __cplusplus
}
#endif

#endif /* KO32COMM_H */
