/**
 * @file koshadow_style.h
 * @brief Shadow styles: a round blur with the CSS meaning of the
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
 * @code
 *   STYLESHADOW s = { sizeof s };
 *   s.nX = 6; s.nY = 8; s.nBlur = 24; s.nOpacity = 100;
 *   HKOBUF hShadow = 0;
 *   SHADOWPOS pos;
 *   if (koStyleShadow(hMask, &s, &hShadow, &pos, NULL)) {
 *       // draw hShadow at (pos.nLeft, pos.nTop) under the object
 *       buf32Free(hShadow);
 *   }
 * @endcode
 */
#ifndef KOSHADOW_STYLE_H
#define KOSHADOW_STYLE_H

#include "koshadow.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Flags (STYLESHADOW.nFlags, CONTACTSTYLE.nFlags, koStyleStack) ---- */
#define KSF_ANGLE 0x1    /**< nAngle and nDistance give the offset; nX, nY are ignored */
#define KSF_RELATIVE 0x2 /**< lengths in 1/100 percent of the silhouette's diagonal */
#define KSF_INNER 0x4    /**< an inner shadow: inside the object, cut to its mask */
#define KSF_DITHER 0x8   /**< ordered dither where 16-bit levels become 8-bit */
#define KSF_BLUR_Y 0x10  /**< STYLESHADOW: nReserved is the vertical blur radius, nBlur the horizontal */

/* Limits of the records' lengths. */
#define KS_MAX_BLUR 4000      /**< largest blur radius, in pixels (after KSF_RELATIVE) */
#define KS_MAX_SPREAD 4000    /**< largest spread or choke, in pixels (after KSF_RELATIVE) */
#define KS_MAX_OFFSET 1000000 /**< largest offset or distance, in pixels */
#define KS_MAX_STACK 16       /**< most shadows koStyleStack paints */

/**
 * @brief One shadow. All bounds inclusive.
 *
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
 * diagonal).
 *
 * @ownership The host's; the library only reads it, during the call.
 * @threads A record may be read by several calls at once.
 */
typedef struct STYLESHADOW {
    int32_t cbSize;    /**< sizeof(STYLESHADOW), 44 */
    int32_t nFlags;    /**< KSF_ flags */
    int32_t nX;        /**< offset right, in pixels */
    int32_t nY;        /**< offset down, in pixels */
    int32_t nAngle;    /**< with KSF_ANGLE: where the light comes from, in degrees */
    int32_t nDistance; /**< with KSF_ANGLE: the offset's length */
    int32_t nBlur;     /**< CSS blur radius (with KSF_BLUR_Y the horizontal one) */
    int32_t nSpread;   /**< grows (> 0) or chokes (< 0) the silhouette */
    int32_t nOpacity;  /**< 0..100 percent */
    int32_t nColor;    /**< 0x00RRGGBB, used by koStyleStack */
    int32_t nReserved; /**< 0, or the vertical blur radius with KSF_BLUR_Y */
} STYLESHADOW;

/**
 * @brief The contact-hardening floor shadow's grading, from the contact line (the
 * content's bottom row, where the object stands) to the shadow's far tip.
 *   nNearBlur, nFarBlur        CSS blur radii, 0..KS_MAX_BLUR
 *   nNearOpacity, nFarOpacity  0..100 percent
 *   nFalloff                   -100..100: 0 grows linearly with the distance,
 *                              100 grows fastest near the contact line, -100
 *                              slowest; never decreasing in between
 *   nFlags                     KSF_RELATIVE (the two radii), KSF_DITHER
 *
 * @ownership The host's; the library only reads it, during the call.
 * @threads A record may be read by several calls at once.
 */
typedef struct CONTACTSTYLE {
    int32_t cbSize;       /**< sizeof(CONTACTSTYLE), 28 */
    int32_t nNearBlur;    /**< CSS blur radius at the contact line */
    int32_t nFarBlur;     /**< CSS blur radius at the far tip */
    int32_t nNearOpacity; /**< opacity at the contact line, percent */
    int32_t nFarOpacity;  /**< opacity at the far tip, percent */
    int32_t nFalloff;     /**< -100..100: how the grading grows with the distance */
    int32_t nFlags;       /**< KSF_RELATIVE, KSF_DITHER */
} CONTACTSTYLE;

/**
 * @brief Makes one shadow of the 8-bit mask hSrc.
 *
 * hSrc is only read; its grey levels are kept unless a spread applies. The result is an 8-bit mask laid at
 * (pPos->nLeft, pPos->nTop) of the source's pixel frame. An outer shadow's
 * result holds the whole blur, nothing clipped; an inner shadow's result is
 * the source's size at (0, 0). A null hSrc, phResult, pStyle or pPos fails
 * without a report; a record out of bounds reports ERR_PARAM.
 *
 * @param hSrc The 8-bit object mask; only read.
 * @param pStyle The shadow; only read.
 * @param phResult Receives the new mask. A buffer it names on entry is freed
 *        as the new one is delivered, and only then.
 * @param pPos Receives where the mask goes.
 * @param pProgress Progress and Esc, or NULL; only read.
 * @return Non-zero on success; 0 on failure, with *phResult and *pPos untouched.
 * @ownership The result belongs to the host, which frees it with buf32Free.
 * @threads Any thread; calls on buffers of their own run at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koStyleShadow(HKOBUF hSrc, const STYLESHADOW* pStyle, HKOBUF* phResult,
                                                 SHADOWPOS* pPos, const PROGRESSINFO* pProgress);

/**
 * @brief Paints nCount shadows of the 8-bit mask hMask onto one 32-bit canvas.
 *
 * nCount is 1..KS_MAX_STACK. The canvas holds blue, green, red and alpha,
 * not premultiplied; it is grown so that no shadow is clipped, and laid at
 * *pPos of the mask's frame. As CSS
 * paints a list, the first shadow lies on top: outer shadows last to first,
 * then the object when hObject is given (24 or 32 bits, the mask's size; its
 * colours with the mask as coverage), then the inner shadows last to first.
 * The canvas is composited at 16 bits a channel; nFlags KSF_DITHER dithers
 * it to 8.
 *
 * @param hMask The 8-bit object mask; only read.
 * @param hObject The object's colours (24 or 32 bits, the mask's size), or 0;
 *        only read.
 * @param pShadows nCount shadows, the first on top; only read.
 * @param nCount 1..KS_MAX_STACK.
 * @param nFlags KSF_DITHER or 0.
 * @param phResult Receives the canvas. A buffer it names on entry is freed
 *        as the new one is delivered, and only then.
 * @param pPos Receives where the canvas goes.
 * @param pProgress Progress and Esc, or NULL; only read.
 * @return Non-zero on success; 0 on failure, with *phResult and *pPos untouched.
 * @ownership The canvas belongs to the host, which frees it with buf32Free.
 * @threads Any thread; calls on buffers of their own run at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koStyleStack(HKOBUF hMask, HKOBUF hObject, const STYLESHADOW* pShadows,
                                                int32_t nCount, int32_t nFlags, HKOBUF* phResult,
                                                SHADOWPOS* pPos, const PROGRESSINFO* pProgress);

/**
 * @brief A floor shadow whose blur and opacity grow smoothly with the
 * distance from the contact line.
 *
 * pFloor is ST_FLOOR or ST_FLOOR_MIRROR with the geometry of
 * koCreateFloorShadow (its nSoftness is checked but not used); pContact
 * grades the blur and opacity. The result is an 8-bit mask at *pPos, its contact row on the
 * content's bottom row.
 *
 * @param hSrc The 8-bit object mask; only read.
 * @param pFloor The floor geometry; only read.
 * @param pContact The grading; only read.
 * @param nFloorLimit The largest nY accepted, at least 1.
 * @param phResult Receives the new mask. A buffer it names on entry is freed
 *        as the new one is delivered, and only then.
 * @param pPos Receives where the mask goes.
 * @param pProgress Progress and Esc, or NULL; only read.
 * @return Non-zero on success; 0 on failure, with *phResult and *pPos untouched.
 * @ownership The result belongs to the host, which frees it with buf32Free.
 * @threads Any thread; calls on buffers of their own run at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koStyleContactShadow(HKOBUF hSrc, const SHADOWPARAM* pFloor,
                                                        const CONTACTSTYLE* pContact, int32_t nFloorLimit,
                                                        HKOBUF* phResult, SHADOWPOS* pPos,
                                                        const PROGRESSINFO* pProgress);

/* ---- Softness across and down for the engines --------------------------
 * koCreateShadow's and koCreateFloorShadow's shadows softened by one amount
 * across and another down. With equal amounts the result and its placement
 * are those of the creation entries, byte for byte. With the soft engine a
 * mask turned about its diagonal with the amounts swapped gives the result
 * turned the same way; the pyramid engine's rows and columns end differently
 * at an even size, with equal amounts as with unequal ones. */

/**
 * @brief The engines' softness across and down. All bounds inclusive.
 *
 *   nSoftnessX  KO_SOFTNESS_MIN..KO_SOFTNESS_MAX pixels across
 *   nSoftnessY  KO_SOFTNESS_MIN..KO_SOFTNESS_MAX pixels down
 *   nFlags      0
 * The mask is padded by nSoftnessX columns on the left and right and by
 * nSoftnessY rows above and below, as by nSoftness on every side. Both
 * engines take any two amounts. The pyramid engine gives each axis blocks
 * and weights of its own amount; an amount of 0 one way (the other not 0)
 * leaves that way unsoftened, each row or column blurred by itself.
 *
 * @ownership The host's; the library only reads it, during the call.
 * @threads A record may be read by several calls at once.
 */
typedef struct SOFTNESSXY {
    int32_t cbSize;     /**< sizeof(SOFTNESSXY), 16 */
    int32_t nSoftnessX; /**< KO_SOFTNESS_MIN..KO_SOFTNESS_MAX pixels across */
    int32_t nSoftnessY; /**< KO_SOFTNESS_MIN..KO_SOFTNESS_MAX pixels down */
    int32_t nFlags;     /**< 0 */
} SOFTNESSXY;

/**
 * @brief Makes a shadow of any type, as koCreateShadow (offset types) or
 * koCreateFloorShadow with nFloorLimit (floor types) does, softened by
 * *pSoftness instead of pParam->nSoftness, which is not read.
 *
 * hSrc is only read. A null hSrc, pParam, pSoftness, phResult or pPos fails
 * without a report; a softness record out of bounds reports ERR_PARAM at
 * site 47. The rest is reported as by the creation entry of the type, at
 * its sites: an offset record that fails its check at site 1, a floor
 * record or a floor limit below 1 not at all.
 *
 * @param hSrc The 8-bit object mask; only read.
 * @param pParam The shadow's parameters, but for nSoftness; only read.
 * @param pSoftness The softness across and down; only read.
 * @param phResult Receives the new mask. A buffer it names on entry is freed
 *        as the new one is delivered, and only then.
 * @param pPos Receives where the mask goes.
 * @param bHarden Non-zero hardens the silhouette at MASK_THRESHOLD first.
 * @param bSoftBlur Non-zero: the soft engine; 0: the pyramid engine.
 * @param nFloorLimit The largest nY of the floor types (KO_FLOOR_LIMIT as
 *        koCreateShadow has it), at least KO_FLOOR_LIMIT_MIN; the offset
 *        types ignore it.
 * @param pProgress Progress and Esc, or NULL; only read.
 * @return Non-zero on success; 0 on failure, with *phResult and *pPos untouched.
 * @ownership The result belongs to the host, which frees it with buf32Free.
 * @threads Any thread; calls on buffers of their own run at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koCreateShadowXY(HKOBUF hSrc, const SHADOWPARAM* pParam,
                                                    const SOFTNESSXY* pSoftness, HKOBUF* phResult,
                                                    SHADOWPOS* pPos, int32_t bHarden, int32_t bSoftBlur,
                                                    int32_t nFloorLimit, const PROGRESSINFO* pProgress);

/**
 * @brief Makes the shadow koCreateShadowXY makes, taking the source mask:
 * the call frees it as soon as it has read it, so that a large mask is not
 * held beside the buffers the shadow is made in.
 *
 * The result, its placement and the reports are koCreateShadowXY's for the
 * same arguments. A null phSrc, a *phSrc that names no buffer, or a
 * *phResult naming the same buffer as *phSrc fails without a report and
 * leaves the source the caller's; on every other path, success or failure,
 * the source is freed and *phSrc set to 0 before the call returns.
 *
 * @param phSrc In: the 8-bit object mask. Out: 0, the mask freed.
 * @param pParam The shadow's parameters, but for nSoftness; only read.
 * @param pSoftness The softness across and down; only read.
 * @param phResult Receives the new mask. A buffer it names on entry is freed
 *        as the new one is delivered, and only then.
 * @param pPos Receives where the mask goes.
 * @param bHarden Non-zero hardens the silhouette at MASK_THRESHOLD first.
 * @param bSoftBlur Non-zero: the soft engine; 0: the pyramid engine.
 * @param nFloorLimit The largest nY of the floor types, at least
 *        KO_FLOOR_LIMIT_MIN; the offset types ignore it.
 * @param pProgress Progress and Esc, or NULL; only read.
 * @return Non-zero on success; 0 on failure, with *phResult and *pPos untouched.
 * @ownership The source becomes the library's, as above; the result belongs
 *            to the host, which frees it with buf32Free.
 * @threads Any thread; calls on buffers of their own run at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koCreateShadowTaking(HKOBUF* phSrc, const SHADOWPARAM* pParam,
                                                        const SOFTNESSXY* pSoftness, HKOBUF* phResult,
                                                        SHADOWPOS* pPos, int32_t bHarden, int32_t bSoftBlur,
                                                        int32_t nFloorLimit, const PROGRESSINFO* pProgress);

/**
 * @brief The SHADOWPOS koCreateShadowXY will deliver, before making it, as
 * koPredictShadow gives it: exact for the offset types, for the floor types
 * the one of an object that fills the whole source. Returns 0 and writes
 * nothing for a null pointer, a size below 1, a record that fails its check
 * or a placement that does not fit 32 bits; nothing is reported.
 *
 * @param pParam The shadow's parameters, but for nSoftness; only read.
 * @param pSoftness The softness across and down; only read.
 * @param nWidth,nHeight The source's size.
 * @param nFloorLimit The largest nY accepted for the floor types.
 * @param pPos Receives the placement.
 * @return Non-zero on success; 0, writing nothing, on failure.
 * @ownership Reads and writes only the host's records.
 * @threads Any thread, any number at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koPredictShadowXY(const SHADOWPARAM* pParam, const SOFTNESSXY* pSoftness,
                                                     int32_t nWidth, int32_t nHeight, int32_t nFloorLimit,
                                                     SHADOWPOS* pPos);

#ifdef __cplusplus
}
#endif

/* ---- Ranges of the records' other fields (inclusive) ------------------ */
#define KS_MIN_STACK 1         /**< koStyleStack's nCount: 1..KS_MAX_STACK */
#define KS_OPACITY_MIN 0       /**< nOpacity, nNearOpacity, nFarOpacity: lowest percent */
#define KS_OPACITY_MAX 100     /**< nOpacity, nNearOpacity, nFarOpacity: highest percent */
#define KS_FALLOFF_MIN -100    /**< CONTACTSTYLE.nFalloff: lowest */
#define KS_FALLOFF_MAX 100     /**< CONTACTSTYLE.nFalloff: highest */
#define KS_RELATIVE_UNIT 10000 /**< KSF_RELATIVE: one diagonal in 1/100 percent */

KO_LAYOUT_CHECK(styleshadow, sizeof(STYLESHADOW) == 44, "STYLESHADOW is 44 bytes");
KO_LAYOUT_CHECK(contactstyle, sizeof(CONTACTSTYLE) == 28, "CONTACTSTYLE is 28 bytes");
KO_LAYOUT_CHECK(softnessxy, sizeof(SOFTNESSXY) == 16, "SOFTNESSXY is 16 bytes");

#endif /* KOSHADOW_STYLE_H */
