/**
 * @file koshadow_looks.h
 * @brief Looks beyond the classic shadows: the flat-design long shadow, cast by the object along one
 * direction for a stated length, and the reflection of the object on a glossy floor, fading and softening
 * with the distance from where it stands.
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
 * @code
 *   LONGSHADOW s = { sizeof s };
 *   s.nAngle = 135; s.nLength = 200; s.nOpacity = 60; s.nEndOpacity = 0;
 *   HKOBUF hShadow = 0;
 *   SHADOWPOS pos;
 *   if (koLongShadow(hMask, &s, &hShadow, &pos, NULL)) {
 *       // draw hShadow at (pos.nLeft, pos.nTop) under the object
 *       buf32Free(hShadow);
 *   }
 * @endcode
 */
#ifndef KOSHADOW_LOOKS_H
#define KOSHADOW_LOOKS_H

#include "koshadow.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Longest long shadow, in pixels. */
#define KL_MAX_LENGTH 20000

/**
 * @brief A long shadow. All bounds inclusive.
 *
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
 * the pixels whatever the length.
 *
 * @ownership The host's; the library only reads it, during the call.
 * @threads A record may be read by several calls at once.
 */
typedef struct LONGSHADOW {
    int32_t cbSize;      /**< sizeof(LONGSHADOW), 24 */
    int32_t nAngle;      /**< where the light comes from, in degrees */
    int32_t nLength;     /**< 0..KL_MAX_LENGTH pixels */
    int32_t nOpacity;    /**< 0..100 percent, at the object */
    int32_t nEndOpacity; /**< 0..nOpacity percent, at the far end */
    int32_t nFlags;      /**< 0 */
} LONGSHADOW;

/**
 * @brief Makes the long shadow of the 8-bit mask hSrc.
 *
 * hSrc is only read. The result is an 8-bit mask laid at (pPos->nLeft, pPos->nTop) of the source's pixel
 * frame, holding the object's own coverage and the whole shadow, nothing clipped. A null hSrc, pShadow,
 * phResult or pPos fails without a report; a record out of bounds or a source that is not 8-bit reports
 * ERR_PARAM; memory that cannot be had reports ERR_FAIL.
 *
 * @param hSrc The 8-bit object mask; only read.
 * @param pShadow The long shadow; only read.
 * @param phResult Receives the new mask. A buffer it names on entry is freed
 *        as the new one is delivered, and only then.
 * @param pPos Receives where the mask goes.
 * @param pProgress Progress and Esc, or NULL; only read.
 * @return Non-zero on success; 0 on failure, with *phResult and *pPos untouched.
 * @ownership The result belongs to the host, which frees it with buf32Free.
 * @threads Any thread; calls on buffers of their own run at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koLongShadow(HKOBUF hSrc, const LONGSHADOW* pShadow, HKOBUF* phResult,
                                                SHADOWPOS* pPos, const PROGRESSINFO* pProgress);

/** Largest blur radius of a reflection, in pixels. */
#define KL_MAX_REFLECTION_BLUR 120

/**
 * @brief A reflection. All bounds inclusive.
 *
 *   nOpacity  0..100 percent, at the contact line
 *   nLength   1..KL_MAX_LENGTH rows below the contact line over which the
 *             opacity falls linearly to 0
 *   nBlur     0..KL_MAX_REFLECTION_BLUR: the box blur radius reached at
 *             nLength rows; it grows linearly from 0 at the contact line
 *   nFlags    0
 * The blur works on premultiplied colour, so a soft edge keeps its colour
 * and no dark fringe appears.
 *
 * @ownership The host's; the library only reads it, during the call.
 * @threads A record may be read by several calls at once.
 */
typedef struct REFLECTION {
    int32_t cbSize;   /**< sizeof(REFLECTION), 20 */
    int32_t nOpacity; /**< 0..100 percent, at the contact line */
    int32_t nLength;  /**< 1..KL_MAX_LENGTH rows over which the opacity falls to 0 */
    int32_t nBlur;    /**< 0..KL_MAX_REFLECTION_BLUR: the box blur radius at nLength rows */
    int32_t nFlags;   /**< 0 */
} REFLECTION;

/**
 * @brief Makes the reflection of the 32-bit object hObject, mirrored about
 * its contact line.
 *
 * hObject holds blue, green, red and alpha, not premultiplied, and is only
 * read. Its contact line is the bottom row of its content (the lowest row
 * with any alpha). The result is a 32-bit canvas of the same kind at *pPos
 * of the object's frame, its first row the
 * one just below the contact line, as wide as the object and the blur. An
 * object without content gives a fully transparent row. A null argument
 * fails without a report; a record out of bounds or an object that is not
 * 32-bit reports ERR_PARAM; memory that cannot be had reports ERR_FAIL.
 *
 * @param hObject The 32-bit object; only read.
 * @param pReflection The reflection; only read.
 * @param phResult Receives the new canvas. A buffer it names on entry is
 *        freed as the new one is delivered, and only then.
 * @param pPos Receives where the canvas goes.
 * @param pProgress Progress and Esc, or NULL; only read.
 * @return Non-zero on success; 0 on failure, with *phResult and *pPos untouched.
 * @ownership The result belongs to the host, which frees it with buf32Free.
 * @threads Any thread; calls on buffers of their own run at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koReflection(HKOBUF hObject, const REFLECTION* pReflection,
                                                HKOBUF* phResult, SHADOWPOS* pPos,
                                                const PROGRESSINFO* pProgress);

#ifdef __cplusplus
}
#endif

KO_LAYOUT_CHECK(longshadow, sizeof(LONGSHADOW) == 24, "LONGSHADOW is 24 bytes");
KO_LAYOUT_CHECK(reflection, sizeof(REFLECTION) == 20, "REFLECTION is 20 bytes");

#endif /* KOSHADOW_LOOKS_H */
