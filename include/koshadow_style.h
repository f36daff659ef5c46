/*
 * koshadow_style.h - shadow styles: a round blur with the CSS meaning of the
 * blur radius, spread and choke, angle and distance, sizes relative to the
 * object, inner shadows, stacked shadows on one canvas, a floor shadow that
 * hardens towards its contact line, and an optional ordered dither.
 *
 * Everything here follows the rules of koshadow.h: source buffers are only
 * read; a result belongs to the host once delivered and is freed with
 * buf32Free; a buffer named by *phResult on entry is freed as the new one is
 * delivered, and only then; failures return 0, leave the outputs untouched
 * and are reported to the error service; progress and Esc are handled as by
 * the creation entries. The bytes are the same on every instruction set and
 * platform: the blur works in integers and IEEE single products taken in a
 * fixed order.
 *
 * A minimal host:
 *
 *   STYLESHADOW s = { sizeof s };
 *   s.nX = 6; s.nY = 8; s.nBlur = 24; s.nOpacity = 100;
 *   HKOBUF hShadow = 0;
 *   SHADOWPOS pos;
 *   if (koStyleShadow(hMask, &s, &hShadow, &pos, NULL)) {
 *       // draw hShadow at (pos.nLeft, pos.nTop) under the object
 *       buf32Free(hShadow);
 *   }
 */
#ifndef KOSHADOW_STYLE_H
#define KOSHADOW_STYLE_H

#include "koshadow.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Flags (STYLESHADOW.nFlags, CONTACTSTYLE.nFlags, koStyleStack) ---- */
#define KSF_ANGLE 0x1    /* nAngle and nDistance give the offset; nX, nY are ignored */
#define KSF_RELATIVE 0x2 /* lengths in 1/100 percent of the silhouette's diagonal */
#define KSF_INNER 0x4    /* an inner shadow: inside the object, cut to its mask */
#define KSF_DITHER 0x8   /* ordered dither where 16-bit levels become 8-bit */
#define KSF_BLUR_Y 0x10  /* STYLESHADOW: nReserved is the vertical blur radius, nBlur the horizontal */

/* Largest blur radius and spread, in pixels (after KSF_RELATIVE). */
#define KS_MAX_BLUR 4000
#define KS_MAX_SPREAD 4000
#define KS_MAX_OFFSET 1000000
#define KS_MAX_STACK 16

/* One shadow. All bounds inclusive.
 *   nX, nY     offset in pixels, right and down; |v| <= KS_MAX_OFFSET
 *   nAngle     with KSF_ANGLE: the direction the light comes from, in degrees
 *              counter-clockwise from the right (120: light from the upper
 *              left, the shadow falls right and down); any value
 *   nDistance  with KSF_ANGLE: 0..KS_MAX_OFFSET pixels along that direction
 *   nBlur      blur radius as CSS means it: a Gaussian of standard deviation
 *              nBlur / 2; 0..KS_MAX_BLUR
 *   nSpread    > 0 grows the silhouette by that Euclidean distance, < 0
 *              chokes it; |v| <= KS_MAX_SPREAD. A non-zero spread reduces the
 *              silhouette to 0 and 255 at MASK_THRESHOLD first. For an inner
 *              shadow a positive spread widens the shadow, as CSS inset does.
 *   nOpacity   0..100 percent
 *   nColor     0x00RRGGBB, used by koStyleStack
 *   nReserved  0; with KSF_BLUR_Y the vertical blur radius, 0..KS_MAX_BLUR,
 *              nBlur then being the horizontal one (equal radii give the
 *              bytes of one radius)
 * With KSF_RELATIVE, nX, nY, nDistance, nBlur, nSpread and a vertical radius
 * count 1/100 percent of the diagonal of the mask's content (10000: one
 * diagonal). */
typedef struct STYLESHADOW {
    int32_t cbSize; /* sizeof(STYLESHADOW), 44 */
    int32_t nFlags;
    int32_t nX;
    int32_t nY;
    int32_t nAngle;
    int32_t nDistance;
    int32_t nBlur;
    int32_t nSpread;
    int32_t nOpacity;
    int32_t nColor;
    int32_t nReserved; /* 0, or the vertical blur radius with KSF_BLUR_Y */
} STYLESHADOW;

/* The contact-hardening floor shadow's grading, from the contact line (the
 * content's bottom row, where the object stands) to the shadow's far tip.
 *   nNearBlur, nFarBlur        CSS blur radii, 0..KS_MAX_BLUR
 *   nNearOpacity, nFarOpacity  0..100 percent
 *   nFalloff                   -100..100: 0 grows linearly with the distance,
 *                              100 grows fastest near the contact line, -100
 *                              slowest; never decreasing in between
 *   nFlags                     KSF_RELATIVE (the two radii), KSF_DITHER */
typedef struct CONTACTSTYLE {
    int32_t cbSize; /* sizeof(CONTACTSTYLE), 28 */
    int32_t nNearBlur;
    int32_t nFarBlur;
    int32_t nNearOpacity;
    int32_t nFarOpacity;
    int32_t nFalloff;
    int32_t nFlags;
} CONTACTSTYLE;

/* Makes one shadow of the 8-bit mask hSrc (only read; its grey levels are
 * kept unless a spread applies). The result is an 8-bit mask laid at
 * (pPos->nLeft, pPos->nTop) of the source's pixel frame. An outer shadow's
 * result holds the whole blur, nothing clipped; an inner shadow's result is
 * the source's size at (0, 0). A null hSrc, phResult, pStyle or pPos fails
 * without a report; a record out of bounds reports ERR_PARAM. */
KOSHADOW_API int32_t KOSHADOW_CALL koStyleShadow(HKOBUF hSrc, const STYLESHADOW* pStyle, HKOBUF* phResult,
                                                 SHADOWPOS* pPos, const PROGRESSINFO* pProgress);

/* Paints nCount (1..KS_MAX_STACK) shadows of the 8-bit mask hMask onto one
 * 32-bit canvas (blue, green, red, alpha; not premultiplied), grown so that
 * no shadow is clipped, and lays it at *pPos of the mask's frame. As CSS
 * paints a list, the first shadow lies on top: outer shadows last to first,
 * then the object when hObject is given (24 or 32 bits, the mask's size; its
 * colours with the mask as coverage), then the inner shadows last to first.
 * The canvas is composited at 16 bits a channel; nFlags KSF_DITHER dithers
 * it to 8. */
KOSHADOW_API int32_t KOSHADOW_CALL koStyleStack(HKOBUF hMask, HKOBUF hObject, const STYLESHADOW* pShadows,
                                                int32_t nCount, int32_t nFlags, HKOBUF* phResult,
                                                SHADOWPOS* pPos, const PROGRESSINFO* pProgress);

/* A floor shadow (pFloor: ST_FLOOR or ST_FLOOR_MIRROR with the geometry of
 * koCreateFloorShadow; its nSoftness is checked but not used) whose blur and
 * opacity grow smoothly with the distance from the contact line, as pContact
 * grades them. The result is an 8-bit mask at *pPos, its contact row on the
 * content's bottom row. */
KOSHADOW_API int32_t KOSHADOW_CALL koStyleContactShadow(HKOBUF hSrc, const SHADOWPARAM* pFloor,
                                                        const CONTACTSTYLE* pContact, int32_t nFloorLimit,
                                                        HKOBUF* phResult, SHADOWPOS* pPos,
                                                        const PROGRESSINFO* pProgress);

#ifdef __cplusplus
}
#endif

/* ---- Ranges of the records' other fields (inclusive) ------------------ */
#define KS_MIN_STACK 1   /* koStyleStack's nCount: 1..KS_MAX_STACK */
#define KS_OPACITY_MIN 0 /* nOpacity, nNearOpacity, nFarOpacity: percent */
#define KS_OPACITY_MAX 100
#define KS_FALLOFF_MIN -100 /* CONTACTSTYLE.nFalloff */
#define KS_FALLOFF_MAX 100
#define KS_RELATIVE_UNIT 10000 /* KSF_RELATIVE: one diagonal in 1/100 percent */

#ifdef __cplusplus
static_assert(sizeof(STYLESHADOW) == 44, "STYLESHADOW is 44 bytes");
static_assert(sizeof(CONTACTSTYLE) == 28, "CONTACTSTYLE is 28 bytes");
#else
_Static_assert(sizeof(STYLESHADOW) == 44, "STYLESHADOW is 44 bytes");
_Static_assert(sizeof(CONTACTSTYLE) == 28, "CONTACTSTYLE is 28 bytes");
#endif

#endif /* KOSHADOW_STYLE_H */
