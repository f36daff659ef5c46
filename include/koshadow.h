/*
 * koshadow.h - soft shadow masks from an object's 8-bit mask.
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
 *   HKOBUF hMask = ...;              // 8-bit object mask
 *   HKOBUF hShadow = 0;
 *   SHADOWPARAM p = { sizeof p, ST_RIGHT_DOWN, 10, 5, 100, 4 };
 *   SHADOWPOS pos;
 *   if (koCreateShadow(hMask, &p, &hShadow, &pos, 1, 1, NULL)) {
 *       // draw hShadow at (pos.nLeft, pos.nTop) under the object
 *       buf32Free(hShadow);
 *   }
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
 * Errors: docs/errors.md lists every group, site and code.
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
#define ST_RIGHT_DOWN 0   /* moved by +nX, +nY */
#define ST_LEFT_DOWN 1    /* moved by -nX, +nY */
#define ST_RIGHT_UP 2     /* moved by +nX, -nY */
#define ST_LEFT_UP 3      /* moved by -nX, -nY */
#define ST_CENTER 4       /* a centred halo; nX and nY are ignored */
#define ST_FLOOR 5        /* perspective floor shadow, leaning right */
#define ST_FLOOR_MIRROR 6 /* perspective floor shadow, leaning left */

/* ---- Error codes reported to the error service ------------------------ */
#define ERR_FAIL 1001      /* a step of the work failed */
#define ERR_PARAM 3200     /* the SHADOWPARAM failed its check */
#define ERR_CANCELLED 5200 /* Esc was pressed or the callback returned 0 */

/* ---- Progress callback codes ------------------------------------------ */
#define PROGRESS_BEGIN 1
#define PROGRESS_STEP 2
#define PROGRESS_END 4

/* Hardening threshold: pixels of at least this value become 255. */
#define MASK_THRESHOLD 128

/* The shadow parameters. All bounds inclusive.
 *   nType      ST_RIGHT_DOWN .. ST_FLOOR_MIRROR
 *   nX         offset in pixels (types 0..3); slant in degrees, 0..75 (floor types)
 *   nY         offset in pixels (types 0..3); distance from the floor,
 *              0..floor limit (floor types)
 *   nScale     50..200: shadow size in percent; floor types: shadow length
 *   nSoftness  0..150: blur radius; the mask grows by this on every side */
typedef struct SHADOWPARAM {
    int32_t cbSize; /* sizeof(SHADOWPARAM), 24 */
    int32_t nType;
    int32_t nX;
    int32_t nY;
    int32_t nScale;
    int32_t nSoftness;
} SHADOWPARAM;

/* Where the result mask goes: its top-left pixel at (nLeft, nTop) of the
 * source's pixel frame (may be negative), and its size. */
typedef struct SHADOWPOS {
    int32_t nLeft;
    int32_t nTop;
    int32_t nWidth;
    int32_t nHeight;
} SHADOWPOS;

/* The host's progress callback: (nCode, nValue, 0, lParam). For
 * PROGRESS_STEP from a blur engine, returning 0 cancels the operation. */
typedef int32_t(KOSHADOW_CALLBACK* PROGRESSPROC)(int32_t nCode, int32_t nValue, int32_t nReserved,
                                                 intptr_t lParam);

/* The host's progress record; only read. */
typedef struct PROGRESSINFO {
    int32_t bCheckEsc;        /* non-zero: a pressed Esc key cancels */
    PROGRESSPROC pfnProgress; /* NULL: no callback */
    intptr_t lParam;          /* handed back as the callback's last argument */
    int32_t nStartPercent;    /* percent at the start of the operation */
    int32_t nEndPercent;      /* percent at its end */
} PROGRESSINFO;

/* ---- Shadow creation --------------------------------------------------- */

/* Makes a shadow of any type from the 8-bit mask hSrc (only read), with a
 * floor limit of 100 for the floor types. On success stores the new mask in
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
 * softness of 0 runs no engine, so no second run comes. */
KOSHADOW_API int32_t KOSHADOW_CALL koCreateShadow(HKOBUF hSrc, const SHADOWPARAM* pParam, HKOBUF* phResult,
                                                  SHADOWPOS* pPos, int32_t bHarden, int32_t bSoftBlur,
                                                  const PROGRESSINFO* pProgress);

/* Like koCreateShadow for the two floor types, with the host's floor limit
 * (the largest nY accepted, at least 1). The placement is exactly the one
 * koGetFloorShadowResult predicts. A record that fails its check (or a
 * floor limit below 1) fails without a report; a record of another type
 * that passes it fails at the projection, reported as ERR_FAIL at site 10,
 * with nothing left allocated. */
KOSHADOW_API int32_t KOSHADOW_CALL koCreateFloorShadow(HKOBUF hSrc, const SHADOWPARAM* pParam,
                                                       HKOBUF* phResult, SHADOWPOS* pPos, int32_t bHarden,
                                                       int32_t bSoftBlur, int32_t nFloorLimit,
                                                       const PROGRESSINFO* pProgress);

/* ---- Floor geometry ---------------------------------------------------- */

/* The inclusive rectangle, in the silhouette's frame, of the floor shadow of
 * an nWidth x nHeight silhouette. The record is used as found, without the
 * creation checks. Returns 0 and writes nothing for null pointers, a floor
 * limit below 1, or a floor type whose nY lies outside 0..nFloorLimit. */
KOSHADOW_API int32_t KOSHADOW_CALL GetFloorShadowRect(const SHADOWPARAM* pParam, int32_t nWidth,
                                                      int32_t nHeight, RECT* pRect, int32_t nFloorLimit);

/* The SHADOWPOS that koCreateFloorShadow will deliver for hMask (only read).
 * Returns 0 and writes nothing when a query fails, for a type other than
 * the two floor types, and as GetFloorShadowRect does. */
KOSHADOW_API int32_t KOSHADOW_CALL koGetFloorShadowResult(const SHADOWPARAM* pParam, HKOBUF hMask,
                                                          SHADOWPOS* pPos, int32_t nFloorLimit);

/* The same placement as an exclusive rectangle: right = left + width. */
KOSHADOW_API int32_t KOSHADOW_CALL koGetFloorShadowResultRect(const SHADOWPARAM* pParam, HKOBUF hMask,
                                                              RECT* pRect, int32_t nFloorLimit);

/* ---- Content bounds ----------------------------------------------------
 * The content of an 8-bit mask is the smallest rectangle that holds every
 * non-zero pixel; a mask with none counts as all content. Other depths
 * fail. Null output pointers fail and nothing is written. */

/* Cuts the content out into a new buffer (*phResult, the caller frees it)
 * and stores its left column and top row in the input. */
KOSHADOW_API int32_t KOSHADOW_CALL koGetRealBuf(HKOBUF hBuf, HKOBUF* phResult, int32_t* pLeft, int32_t* pTop);

/* The content's size and position. */
KOSHADOW_API int32_t KOSHADOW_CALL koGetRealBufWHOffset(HKOBUF hBuf, int32_t* pWidth, int32_t* pHeight,
                                                        int32_t* pLeft, int32_t* pTop);

/* The content's size as the rectangle (0, 0, width, height). */
KOSHADOW_API int32_t KOSHADOW_CALL koGetRealBufRect(HKOBUF hBuf, RECT* pRect);

/* ---- Parameter ranges --------------------------------------------------
 * The bounds the checks of the creation entries apply to a SHADOWPARAM, all
 * inclusive, for hosts that check or show them before calling. */
#define KO_TYPE_MIN ST_RIGHT_DOWN
#define KO_TYPE_MAX ST_FLOOR_MIRROR
#define KO_SCALE_MIN 50 /* nScale, percent */
#define KO_SCALE_MAX 200
#define KO_SOFTNESS_MIN 0 /* nSoftness, pixels */
#define KO_SOFTNESS_MAX 150
#define KO_SLANT_MIN 0 /* nX of the floor types, degrees */
#define KO_SLANT_MAX 75
#define KO_DISTANCE_MIN 0    /* nY of the floor types; at most the floor limit */
#define KO_FLOOR_LIMIT_MIN 1 /* the smallest floor limit accepted */
#define KO_FLOOR_LIMIT 100   /* the floor limit of koCreateShadow */

/* ---- Placement before creation -----------------------------------------
 * The SHADOWPOS koCreateShadow delivers for a record of any type on an
 * nWidth x nHeight source: exact for the offset types (0..4), which depend
 * on the source's size alone; for the floor types, whose placement follows
 * from the object's bounds, the one koCreateFloorShadow delivers with
 * nFloorLimit when the object fills the whole source. The record must pass
 * the creation checks (with nFloorLimit for the floor types; the offset
 * types ignore it). Returns 0 and writes nothing for a null pointer, a size
 * below 1, a record that fails its check or a placement that does not fit
 * 32 bits; nothing is reported. */
KOSHADOW_API int32_t KOSHADOW_CALL koPredictShadow(const SHADOWPARAM* pParam, int32_t nWidth, int32_t nHeight,
                                                   int32_t nFloorLimit, SHADOWPOS* pPos);

/* ---- Version -------------------------------------------------------------
 * KOSHADOW_VERSION_MAJOR, _MINOR, _PATCH, KOSHADOW_VERSION (major * 10000 +
 * minor * 100 + patch) and KOSHADOW_VERSION_STRING name the version these
 * headers belong to (koshadow_version.h); koGetVersion gives the version of
 * the library that runs, in the same form as KOSHADOW_VERSION. */
KOSHADOW_API int32_t KOSHADOW_CALL koGetVersion(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(SHADOWPARAM) == 24, "SHADOWPARAM is 24 bytes");
static_assert(sizeof(SHADOWPOS) == 16, "SHADOWPOS is 16 bytes");
static_assert(sizeof(RECT) == 16, "RECT is four 32-bit integers");
#else
_Static_assert(sizeof(SHADOWPARAM) == 24, "SHADOWPARAM is 24 bytes");
_Static_assert(sizeof(SHADOWPOS) == 16, "SHADOWPOS is 16 bytes");
_Static_assert(sizeof(RECT) == 16, "RECT is four 32-bit integers");
#endif

#endif /* KOSHADOW_H */
