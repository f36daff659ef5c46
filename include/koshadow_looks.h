/*
 * koshadow_looks.h - looks beyond the classic shadows: the flat-design long
 * shadow, cast by the object along one direction for a stated length.
 *
 * Everything here follows the rules of koshadow.h and koshadow_style.h:
 * source buffers are only read; a result belongs to the host once delivered
 * and is freed with buf32Free; a buffer named by *phResult on entry is freed
 * as the new one is delivered, and only then; failures return 0, leave the
 * outputs untouched and are reported to the error service (group 2001);
 * progress and Esc are handled as by the creation entries. The arithmetic
 * is integer, so the bytes are the same on every platform and thread count.
 *
 * A minimal host:
 *
 *   LONGSHADOW s = { sizeof s };
 *   s.nAngle = 135; s.nLength = 200; s.nOpacity = 60; s.nEndOpacity = 0;
 *   HKOBUF hShadow = 0;
 *   SHADOWPOS pos;
 *   if (koLongShadow(hMask, &s, &hShadow, &pos, NULL)) {
 *       // draw hShadow at (pos.nLeft, pos.nTop) under the object
 *       buf32Free(hShadow);
 *   }
 */
#ifndef KOSHADOW_LOOKS_H
#define KOSHADOW_LOOKS_H

#include "koshadow.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest long shadow, in pixels. */
#define KL_MAX_LENGTH 20000

/* A long shadow. All bounds inclusive.
 *   nAngle       the direction the light comes from, in degrees
 *                counter-clockwise from the right, as STYLESHADOW's nAngle
 *                (135: light from the upper left, the shadow falls right and
 *                down); any value
 *   nLength      0..KL_MAX_LENGTH pixels along that direction
 *   nOpacity     0..100 percent, at the object
 *   nEndOpacity  0..nOpacity percent, at the shadow's far end; the opacity
 *                falls linearly in between
 *   nFlags       0
 * Each pixel of the result is the largest of the object's coverage times
 * the opacity at every distance up to nLength behind it, along the digital
 * line of that direction, so soft edges stay soft and the cost is linear in
 * the pixels whatever the length. */
typedef struct LONGSHADOW {
    int32_t cbSize; /* sizeof(LONGSHADOW), 24 */
    int32_t nAngle;
    int32_t nLength;
    int32_t nOpacity;
    int32_t nEndOpacity;
    int32_t nFlags;
} LONGSHADOW;

/* Makes the long shadow of the 8-bit mask hSrc (only read): an 8-bit mask
 * laid at (pPos->nLeft, pPos->nTop) of the source's pixel frame, holding
 * the object's own coverage and the whole shadow, nothing clipped. A null
 * hSrc, pShadow, phResult or pPos fails without a report; a record out of
 * bounds or a source that is not 8-bit reports ERR_PARAM; memory that
 * cannot be had reports ERR_FAIL. */
KOSHADOW_API int32_t KOSHADOW_CALL koLongShadow(HKOBUF hSrc, const LONGSHADOW* pShadow, HKOBUF* phResult,
                                                SHADOWPOS* pPos, const PROGRESSINFO* pProgress);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(LONGSHADOW) == 24, "LONGSHADOW is 24 bytes");
#else
typedef char koshadow_looks_longshadow_size[sizeof(LONGSHADOW) == 24 ? 1 : -1];
#endif

#endif /* KOSHADOW_LOOKS_H */
