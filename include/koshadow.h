/**
 * @file koshadow.h
 * @brief Soft shadow masks from an object's 8-bit mask.
 *
 * A host hands koShadow an 8-bit mask buffer of the buffer service
 * (ko32base.h; non-zero marks the object) and a SHADOWPARAM. koShadow
 * returns a new 8-bit shadow mask (0 no shadow, 255 full shadow) and a
 * SHADOWPOS that says where to lay it relative to the source's top-left
 * pixel. Failures return 0 and are reported to the error service
 * (ko32comm.h) as (0, code, 1, 2001, group, site).
 *
 * Ownership: source buffers belong to the host and are only read. A result
 * buffer belongs to the host once delivered; the host frees it with
 * buf32Free. When *phResult already names a buffer on entry, the library
 * frees that buffer as it delivers the new one, and only then.
 *
 * A minimal host:
 *
 * @code
 *   HKOBUF hMask = ...;              // 8-bit object mask
 *   HKOBUF hShadow = 0;
 *   SHADOWPARAM p = { sizeof p, ST_RIGHT_DOWN, 10, 5, 100, 4 };
 *   SHADOWPOS pos;
 *   if (koCreateShadow(hMask, &p, &hShadow, &pos, 1, 1, NULL)) {
 *       // draw hShadow at (pos.nLeft, pos.nTop) under the object
 *       buf32Free(hShadow);
 *   }
 * @endcode
 *
 * Exports use the C calling convention; PROGRESSPROC uses stdcall on 32-bit
 * x86 Windows. All records are made of 32-bit integers.
 *
 * Threads: every export may run on several threads at once, each call on
 * buffers of its own; a source may be read by several calls at once as long
 * as no call writes it. Each thread has its own blur tables, its own
 * reports in the error service (a thread sees only the reports of its own
 * calls) and its own Esc check on its own message queue. The buffer
 * service is thread-safe.
 *
 * Determinism: a call gives the same bytes and the same placement on every
 * processor and instruction set (portable code, SSE2, AVX2), on Linux and
 * on the 32- and 64-bit Windows builds, and at any number of threads. The
 * library is built for that: doubles are computed in the order written,
 * with -ffp-contract=off and -fno-fast-math everywhere, and as SSE2 doubles
 * (-msse2 -mfpmath=sse) on 32-bit x86 rather than the x87 unit's 80-bit
 * registers; every vector body computes exactly what its portable loop
 * does. The environment variable KOSHADOW_SIMD (portable, sse2 or avx2),
 * read once at the first call, caps the instruction set used; it changes
 * the speed, never a byte.
 *
 * Errors: docs/errors.md lists every group, site and code. The failures
 * that return 0 without a report are listed below, before the shadow types.
 */
#ifndef KOSHADOW_H
#define KOSHADOW_H

#include <stddef.h>
#include <stdint.h>

#include "ko32base.h"
#include "ko_rect.h"
#include "koshadow_version.h"

#if defined(_WIN32)
#include <windows.h>
#if defined(KOSHADOW_BUILD)
#define KOSHADOW_API __declspec(dllexport)
#elif defined(KOSHADOW_STATIC)
#define KOSHADOW_API
#else
#define KOSHADOW_API __declspec(dllimport)
#endif
#define KOSHADOW_CALL __cdecl
#define KOSHADOW_CALLBACK __stdcall
#else
#define KOSHADOW_API __attribute__((visibility("default")))
#define KOSHADOW_CALL
#define KOSHADOW_CALLBACK
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Failures without a report ----------------------------------------
 * Every failure returns 0. Most are also reported to the error service; the
 * ones below are not, by design, so a host that sees 0 and no report knows
 * it is one of these:
 *
 *   Entry                        Failure that returns 0 without a report
 *   koCreateShadow,              hSrc 0; phResult or pPos null; hSrc stale,
 *   koCreateFloorShadow            unknown or its BUFINFO unreadable; the
 *                                  finished mask's BUFINFO unreadable
 *   koCreateShadow (floor        cutting the source to its content fails
 *   types), koCreateFloorShadow    (as koGetRealBuf below)
 *   koCreateFloorShadow          pParam null or failing the check against
 *                                  the floor limit; floor limit below 1
 *   koGetRealBuf                 every failure: null pointers, BUFINFO
 *                                  unreadable, depth not 8, lock or pixel
 *                                  address refused, cut-out not made
 *   koGetRealBufWHOffset,        null pointers, depth not 8, lock or pixel
 *   koGetRealBufRect               address refused (a BUFINFO or cut-out
 *                                  failure reports sites 13 to 15)
 *   GetFloorShadowRect,          every failure of their own: null pointers,
 *   koGetFloorShadowResult,        floor limit below 1, a record outside the
 *   koGetFloorShadowResultRect     floor model, BUFINFO unreadable, a result
 *                                  beyond 32 bits (the content scan reports
 *                                  as koGetRealBufWHOffset does)
 */

/* ---- Shadow types (SHADOWPARAM.nType) ---------------------------------- */
#define ST_RIGHT_DOWN 0   /**< moved by +nX, +nY */
#define ST_LEFT_DOWN 1    /**< moved by -nX, +nY */
#define ST_RIGHT_UP 2     /**< moved by +nX, -nY */
#define ST_LEFT_UP 3      /**< moved by -nX, -nY */
#define ST_CENTER 4       /**< a centred halo; nX and nY are ignored */
#define ST_FLOOR 5        /**< perspective floor shadow, leaning right */
#define ST_FLOOR_MIRROR 6 /**< perspective floor shadow, leaning left */

/* ---- Error codes reported to the error service ------------------------ */
#define ERR_FAIL 1001      /**< a step of the work failed */
#define ERR_PARAM 3200     /**< the SHADOWPARAM failed its check */
#define ERR_CANCELLED 5200 /**< Esc was pressed or the callback returned 0 */

/* ---- Progress callback codes ------------------------------------------ */
#define PROGRESS_BEGIN 1 /**< an operation starts; nValue is nStartPercent */
#define PROGRESS_STEP 2  /**< a step; nValue is the percent done; a 0 answer may cancel */
#define PROGRESS_END 4   /**< the operation ends; nValue is nEndPercent */

/** Hardening threshold: pixels of at least this value become 255, the others 0. */
#define MASK_THRESHOLD 128

/**
 * @brief The shadow parameters. All bounds inclusive.
 *
 * @ownership The host's; the library only reads it, during the call.
 * @threads A record may be read by several calls at once.
 */
typedef struct SHADOWPARAM {
    int32_t cbSize; /**< sizeof(SHADOWPARAM), 24 */
    int32_t nType;  /**< ST_RIGHT_DOWN .. ST_FLOOR_MIRROR */
    int32_t nX;     /**< offset in pixels (types 0..3); slant in degrees, 0..75 (floor types) */
    int32_t nY; /**< offset in pixels (types 0..3); distance from the floor, 0..floor limit (floor types) */
    int32_t nScale;    /**< 50..200: shadow size in percent; floor types: shadow length */
    int32_t nSoftness; /**< 0..150: blur radius; the mask grows by this on every side */
} SHADOWPARAM;

/**
 * @brief Where the result mask goes: its top-left pixel at (nLeft, nTop) of
 * the source's pixel frame (may be negative), and its size.
 *
 * @ownership The host's; the library writes it only on success.
 * @threads One call writes it at a time.
 */
typedef struct SHADOWPOS {
    int32_t nLeft;   /**< column of the result's left edge in the source's frame */
    int32_t nTop;    /**< row of the result's top edge in the source's frame */
    int32_t nWidth;  /**< the result's width in pixels */
    int32_t nHeight; /**< the result's height in pixels */
} SHADOWPOS;

/**
 * @brief The host's progress callback: (nCode, nValue, 0, lParam).
 *
 * nCode is PROGRESS_BEGIN, PROGRESS_STEP or PROGRESS_END; nValue a percent
 * between the record's nStartPercent and nEndPercent; lParam the record's.
 * For PROGRESS_STEP from a blur engine, returning 0 cancels the operation.
 * @threads Called only on the thread that made the call, never from a worker.
 */
typedef int32_t(KOSHADOW_CALLBACK* PROGRESSPROC)(int32_t nCode, int32_t nValue, int32_t nReserved,
                                                 intptr_t lParam);

/**
 * @brief The host's progress record.
 *
 * @ownership The host's; the library only reads it, during the call.
 * @threads A record may be read by several calls at once.
 */
typedef struct PROGRESSINFO {
    int32_t bCheckEsc;        /**< non-zero: a pressed Esc key cancels */
    PROGRESSPROC pfnProgress; /**< NULL: no callback */
    intptr_t lParam;          /**< handed back as the callback's last argument */
    int32_t nStartPercent;    /**< percent at the start of the operation */
    int32_t nEndPercent;      /**< percent at its end */
} PROGRESSINFO;

/* ---- Shadow creation --------------------------------------------------- */

/**
 * @brief Makes a shadow of any type from the 8-bit mask hSrc, with a floor
 * limit of 100 for the floor types.
 *
 * On success stores the new mask in
 * *phResult (freeing the buffer it named before), fills *pPos and returns
 * non-zero. bHarden non-zero reduces the silhouette to 0 and 255 at
 * MASK_THRESHOLD before softening; bSoftBlur non-zero selects the soft blur
 * engine, 0 the pyramid engine. pProgress may be NULL. On failure returns 0
 * and leaves *phResult and *pPos untouched. A null phResult, pParam or pPos
 * fails. A record that fails its check is reported (ERR_PARAM, site 1).
 *
 * Floor types: bSoftBlur also picks how the projection samples the
 * silhouette: exactly 1 takes the mean of a 2 x 2 block, any other value
 * the nearest pixel (so 2 blurs with the soft engine from nearest samples).
 * Their progress comes in two runs: the floor renderer's own PROGRESS_BEGIN,
 * PROGRESS_STEPs and PROGRESS_END over nStartPercent..nEndPercent, whose
 * answers are ignored (the projection cannot be cancelled), then the blur
 * engine's PROGRESS_STEPs over the same range again, where 0 cancels. A
 * softness of 0 runs no engine, so no second run comes.
 *
 * @param hSrc The 8-bit object mask; only read. 0, stale or unknown fails.
 * @param pParam The shadow's parameters; only read.
 * @param phResult Receives the new mask. A buffer it names on entry is freed
 *        as the new one is delivered, and only then.
 * @param pPos Receives where the mask goes.
 * @param bHarden Non-zero: the silhouette becomes 0 and 255 first.
 * @param bSoftBlur The engine, and for floor types the sampling (above).
 * @param pProgress Progress and Esc, or NULL; only read.
 * @return Non-zero on success; 0 on failure, with *phResult and *pPos untouched.
 * @ownership The result belongs to the host, which frees it with buf32Free.
 * @threads Any thread; calls on buffers of their own run at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koCreateShadow(HKOBUF hSrc, const SHADOWPARAM* pParam, HKOBUF* phResult,
                                                  SHADOWPOS* pPos, int32_t bHarden, int32_t bSoftBlur,
                                                  const PROGRESSINFO* pProgress);

/**
 * @brief Like koCreateShadow for the two floor types, with the host's floor
 * limit (the largest nY accepted, at least 1).
 * The placement is exactly the one
 * koGetFloorShadowResult predicts. A record that fails its check (or a
 * floor limit below 1) fails without a report; a record of another type
 * that passes it fails at the projection, reported as ERR_FAIL at site 10,
 * with nothing left allocated.
 *
 * @param hSrc The 8-bit object mask; only read. 0, stale or unknown fails.
 * @param pParam The shadow's parameters; only read.
 * @param phResult Receives the new mask. A buffer it names on entry is freed
 *        as the new one is delivered, and only then.
 * @param pPos Receives where the mask goes.
 * @param bHarden Non-zero: the silhouette becomes 0 and 255 first.
 * @param bSoftBlur The engine, and for floor types the sampling (above).
 * @param nFloorLimit The largest nY accepted, at least 1.
 * @param pProgress Progress and Esc, or NULL; only read.
 * @return Non-zero on success; 0 on failure, with *phResult and *pPos untouched.
 * @ownership The result belongs to the host, which frees it with buf32Free.
 * @threads Any thread; calls on buffers of their own run at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koCreateFloorShadow(HKOBUF hSrc, const SHADOWPARAM* pParam,
                                                       HKOBUF* phResult, SHADOWPOS* pPos, int32_t bHarden,
                                                       int32_t bSoftBlur, int32_t nFloorLimit,
                                                       const PROGRESSINFO* pProgress);

/* ---- Floor geometry ---------------------------------------------------- */

/**
 * @brief The inclusive rectangle, in the silhouette's frame, of the floor
 * shadow of an nWidth x nHeight silhouette.
 *
 * The record is used as found, without the creation checks.
 *
 * @param pParam The shadow's parameters; only read.
 * @param nWidth,nHeight The silhouette's size.
 * @param pRect Receives the rectangle (right and bottom inclusive).
 * @param nFloorLimit The largest nY accepted, at least 1.
 * @return Non-zero on success; 0, writing nothing, for null pointers, a
 *         floor limit below 1, or a floor type whose nY lies outside
 *         0..nFloorLimit.
 * @ownership Reads and writes only the host's records.
 * @threads Any thread, any number at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL GetFloorShadowRect(const SHADOWPARAM* pParam, int32_t nWidth,
                                                      int32_t nHeight, RECT* pRect, int32_t nFloorLimit);

/**
 * @brief The SHADOWPOS that koCreateFloorShadow will deliver for hMask.
 *
 * @param pParam The shadow's parameters; only read.
 * @param hMask The 8-bit object mask; only read.
 * @param pPos Receives the placement.
 * @param nFloorLimit The largest nY accepted, at least 1.
 * @return Non-zero on success; 0, writing nothing, when a query fails, for a
 *         type other than the two floor types, and as GetFloorShadowRect does.
 * @ownership Nothing is allocated that outlives the call.
 * @threads Any thread; the mask may be read by other calls at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koGetFloorShadowResult(const SHADOWPARAM* pParam, HKOBUF hMask,
                                                          SHADOWPOS* pPos, int32_t nFloorLimit);

/**
 * @brief The placement of koGetFloorShadowResult as an exclusive rectangle:
 * right = left + width.
 *
 * @param pParam The shadow's parameters; only read.
 * @param hMask The 8-bit object mask; only read.
 * @param pRect Receives the rectangle.
 * @param nFloorLimit The largest nY accepted, at least 1.
 * @return Non-zero on success; 0, writing nothing, as koGetFloorShadowResult.
 * @ownership Nothing is allocated that outlives the call.
 * @threads Any thread; the mask may be read by other calls at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koGetFloorShadowResultRect(const SHADOWPARAM* pParam, HKOBUF hMask,
                                                              RECT* pRect, int32_t nFloorLimit);

/* ---- Content bounds ----------------------------------------------------
 * The content of an 8-bit mask is the smallest rectangle that holds every
 * non-zero pixel; a mask with none counts as all content. Other depths
 * fail. Null output pointers fail and nothing is written. */

/**
 * @brief Cuts the content out into a new buffer and stores its left column
 * and top row in the input.
 *
 * @param hBuf The 8-bit mask; only read.
 * @param phResult Receives the new buffer with the content.
 * @param pLeft,pTop Receive the content's place in hBuf.
 * @return Non-zero on success; 0 on failure, without a report.
 * @ownership The new buffer belongs to the caller, which frees it with buf32Free.
 * @threads Any thread; the mask may be read by other calls at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koGetRealBuf(HKOBUF hBuf, HKOBUF* phResult, int32_t* pLeft, int32_t* pTop);

/**
 * @brief The content's size and position.
 *
 * @param hBuf The 8-bit mask; only read.
 * @param pWidth,pHeight Receive the content's size.
 * @param pLeft,pTop Receive the content's place in hBuf.
 * @return Non-zero on success; 0 on failure.
 * @ownership Nothing is allocated that outlives the call.
 * @threads Any thread; the mask may be read by other calls at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koGetRealBufWHOffset(HKOBUF hBuf, int32_t* pWidth, int32_t* pHeight,
                                                        int32_t* pLeft, int32_t* pTop);

/**
 * @brief The content's size as the rectangle (0, 0, width, height).
 *
 * @param hBuf The 8-bit mask; only read.
 * @param pRect Receives the rectangle.
 * @return Non-zero on success; 0 on failure.
 * @ownership Nothing is allocated that outlives the call.
 * @threads Any thread; the mask may be read by other calls at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koGetRealBufRect(HKOBUF hBuf, RECT* pRect);

/* ---- Parameter ranges --------------------------------------------------
 * The bounds the checks of the creation entries apply to a SHADOWPARAM, all
 * inclusive, for hosts that check or show them before calling. */
#define KO_TYPE_MIN ST_RIGHT_DOWN   /**< nType: the lowest */
#define KO_TYPE_MAX ST_FLOOR_MIRROR /**< nType: the highest */
#define KO_SCALE_MIN 50             /**< nScale, percent: the lowest */
#define KO_SCALE_MAX 200            /**< nScale, percent: the highest */
#define KO_SOFTNESS_MIN 0           /**< nSoftness, pixels: the lowest */
#define KO_SOFTNESS_MAX 150         /**< nSoftness, pixels: the highest */
#define KO_SLANT_MIN 0              /**< nX of the floor types, degrees: the lowest */
#define KO_SLANT_MAX 75             /**< nX of the floor types, degrees: the highest */
#define KO_DISTANCE_MIN 0           /**< nY of the floor types; at most the floor limit */
#define KO_FLOOR_LIMIT_MIN 1        /**< the smallest floor limit accepted */
#define KO_FLOOR_LIMIT 100          /**< the floor limit of koCreateShadow */

/* ---- Placement before creation ----------------------------------------- */

/**
 * @brief The SHADOWPOS koCreateShadow will deliver, before making it.
 *
 * The SHADOWPOS koCreateShadow delivers for a record of any type on an
 * nWidth x nHeight source: exact for the offset types (0..4), which depend
 * on the source's size alone; for the floor types, whose placement follows
 * from the object's bounds, the one koCreateFloorShadow delivers with
 * nFloorLimit when the object fills the whole source. The record must pass
 * the creation checks (with nFloorLimit for the floor types; the offset
 * types ignore it). Returns 0 and writes nothing for a null pointer, a size
 * below 1, a record that fails its check or a placement that does not fit
 * 32 bits; nothing is reported.
 *
 * @param pParam The shadow's parameters; only read.
 * @param nWidth,nHeight The source's size.
 * @param nFloorLimit The largest nY accepted for the floor types.
 * @param pPos Receives the placement.
 * @return Non-zero on success; 0, writing nothing, on failure.
 * @ownership Reads and writes only the host's records.
 * @threads Any thread, any number at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koPredictShadow(const SHADOWPARAM* pParam, int32_t nWidth, int32_t nHeight,
                                                   int32_t nFloorLimit, SHADOWPOS* pPos);

/* ---- Version ------------------------------------------------------------- */

/**
 * @brief The version of the library that runs.
 *
 * KOSHADOW_VERSION_MAJOR, _MINOR, _PATCH, KOSHADOW_VERSION (major * 10000 +
 * minor * 100 + patch) and KOSHADOW_VERSION_STRING name the version these
 * headers belong to (koshadow_version.h); koGetVersion gives the version of
 * the library that runs, in the same form as KOSHADOW_VERSION.
 *
 * @return major * 10000 + minor * 100 + patch.
 * @ownership Nothing changes hands.
 * @threads Any thread, any number at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koGetVersion(void);

#ifdef __cplusplus
}
#endif

KO_LAYOUT_CHECK(shadowparam, sizeof(SHADOWPARAM) == 24, "SHADOWPARAM is 24 bytes");
KO_LAYOUT_CHECK(shadowpos, sizeof(SHADOWPOS) == 16, "SHADOWPOS is 16 bytes");
KO_LAYOUT_CHECK(rect, sizeof(RECT) == 16, "RECT is four 32-bit integers");

#endif /* KOSHADOW_H */
