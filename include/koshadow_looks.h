/**
 * @file koshadow_looks.h
 * @brief Looks beyond the classic shadows: the flat-design long shadow, the
 * reflection on a glossy floor, the floor shadow of stated lights, and the
 * shadow kept from a product photograph.
 *
 * The long shadow is cast by the object along one direction for a stated
 * length; the reflection of the object on a glossy floor fades and softens
 * with the distance from where it stands; the light shadow is the shadow cast
 * on the floor by one or several stated lights; the kept shadow is the shadow
 * a product photographed on a plain backdrop really cast, kept when the
 * backdrop is taken away.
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

#include "koshadow_style.h"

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

/** Largest blur of a long shadow along its direction, in steps. */
#define KL_MAX_BLUR 1000

/**
 * @brief A long shadow softened along its direction. All bounds inclusive.
 *
 *   shadow  the long shadow, as koLongShadow takes it
 *   nBlur   0..KL_MAX_BLUR: the box's half width, in steps along the
 *           shadow's digital lines (a step is one pixel along the axis the
 *           direction is nearer to)
 * Each pixel of the result is the average of the long shadow's levels over
 * the 2 * nBlur + 1 positions of its digital line centred on it, 0 beyond
 * the canvas, rounded as (sum + n / 2) / n with n = 2 * nBlur + 1. The
 * canvas grows by what the box reaches. nBlur 0 gives koLongShadow's bytes
 * and placement. The cost stays linear in the pixels whatever the blur.
 *
 * @ownership The host's; the library only reads it, during the call.
 * @threads A record may be read by several calls at once.
 */
typedef struct LONGSHADOWBLUR {
    int32_t cbSize;    /**< sizeof(LONGSHADOWBLUR), 32 */
    LONGSHADOW shadow; /**< the long shadow, its own cbSize set */
    int32_t nBlur;     /**< 0..KL_MAX_BLUR steps either side */
} LONGSHADOWBLUR;

/**
 * @brief Makes the long shadow of the 8-bit mask hSrc, blurred along it.
 *
 * As koLongShadow, the result box-averaged along the shadow's lines. A null
 * hSrc, pShadow, phResult or pPos fails without a report; a record out of
 * bounds or a source that is not 8-bit reports ERR_PARAM; memory that
 * cannot be had reports ERR_FAIL.
 *
 * @param hSrc The 8-bit object mask; only read.
 * @param pShadow The blurred long shadow; only read.
 * @param phResult Receives the new mask. A buffer it names on entry is freed
 *        as the new one is delivered, and only then.
 * @param pPos Receives where the mask goes.
 * @param pProgress Progress and Esc, or NULL; only read.
 * @return Non-zero on success; 0 on failure, with *phResult and *pPos untouched.
 * @ownership The result belongs to the host, which frees it with buf32Free.
 * @threads Any thread; calls on buffers of their own run at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koLongShadowBlurred(HKOBUF hSrc, const LONGSHADOWBLUR* pShadow,
                                                       HKOBUF* phResult, SHADOWPOS* pPos,
                                                       const PROGRESSINFO* pProgress);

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

/** Most lights of one LIGHTSHADOW. */
#define KL_MAX_LIGHTS 8
/** Largest angular size of a light, in degrees. */
#define KL_MAX_LIGHT_SIZE 45

/**
 * @brief One light, seen from above the floor. All bounds inclusive.
 *
 *   nAzimuth    the direction the light comes from, in degrees clockwise
 *               from the camera: 0 from behind the camera (the shadow falls
 *               straight back), 90 from the right (it falls to the left),
 *               180 from behind the object (it falls towards the camera),
 *               270 from the left; any value
 *   nElevation  1..89 degrees above the floor: a point h pixels above the
 *               contact line casts its shadow h / tan(elevation) pixels
 *               along the floor
 *   nSize       0..KL_MAX_LIGHT_SIZE degrees: the light's angular size; the
 *               penumbra widens with the distance from the contact line in
 *               proportion to it (0: a point light, a hard shadow)
 *   nStrength   0..100 percent: the shadow's opacity at the contact line
 *
 * @ownership The host's, inside its LIGHTSHADOW; only read.
 * @threads A record may be read by several calls at once.
 */
typedef struct LIGHT {
    int32_t nAzimuth;   /**< where the light comes from, degrees clockwise from the camera */
    int32_t nElevation; /**< 1..89 degrees above the floor */
    int32_t nSize;      /**< 0..KL_MAX_LIGHT_SIZE degrees: the light's angular size */
    int32_t nStrength;  /**< 0..100 percent: the shadow's opacity at the contact line */
} LIGHT;

/**
 * @brief The shadow cast on the floor by nCount lights.
 * The object is a cut-out
 * standing upright on its contact line, the bottom row of the mask's
 * content; the floor is seen from a camera nTilt degrees above it (90:
 * from straight above, lengths on the floor shown whole; small: flat), so
 * a length d back along the floor shows as d * sin(nTilt) rows.
 *   nTilt        1..90 degrees
 *   nFarOpacity  0..100 percent of each light's strength left at the far
 *                tip of its shadow; the opacity falls smoothly in between,
 *                as the penumbra widens
 *   nFlags       KSF_DITHER, or 0
 *   nCount       1..KL_MAX_LIGHTS lights in aLights
 * Where one light's shadow falls the others still light the floor: the
 * result is the strength-weighted sum of the lights' shadows, clamped.
 *
 * @ownership The host's; the library only reads it, during the call.
 * @threads A record may be read by several calls at once.
 */
typedef struct LIGHTSHADOW {
    int32_t cbSize;               /**< sizeof(LIGHTSHADOW), 148 */
    int32_t nTilt;                /**< 1..90 degrees: the camera above the floor */
    int32_t nFarOpacity;          /**< 0..100 percent of the strength left at the far tip */
    int32_t nFlags;               /**< KSF_DITHER, or 0 */
    int32_t nCount;               /**< 1..KL_MAX_LIGHTS lights in aLights */
    LIGHT aLights[KL_MAX_LIGHTS]; /**< the lights; the first nCount are used */
} LIGHTSHADOW;

/**
 * @brief Makes the shadow the lights cast of the 8-bit mask hSrc.
 *
 * hSrc is only read. The result is an 8-bit mask at *pPos of the mask's frame, nothing clipped. A mask
 * without content gives an empty shadow. A null argument fails without a report; a record out of bounds or a
 * mask that is not 8-bit reports ERR_PARAM; memory that cannot be had, or a canvas beyond 2^31 pixels,
 * reports ERR_FAIL.
 *
 * @param hSrc The 8-bit object mask; only read.
 * @param pLights The lights and the camera; only read.
 * @param phResult Receives the new mask. A buffer it names on entry is freed
 *        as the new one is delivered, and only then.
 * @param pPos Receives where the mask goes.
 * @param pProgress Progress and Esc, or NULL; only read.
 * @return Non-zero on success; 0 on failure, with *phResult and *pPos untouched.
 * @ownership The result belongs to the host, which frees it with buf32Free.
 * @threads Any thread; calls on buffers of their own run at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koLightShadow(HKOBUF hSrc, const LIGHTSHADOW* pLights, HKOBUF* phResult,
                                                 SHADOWPOS* pPos, const PROGRESSINFO* pProgress);

/**
 * @brief The photographed shadow. All bounds inclusive.
 *
 *   nKey        0x00RRGGBB: the backdrop's colour, as the key mask takes it
 *   nThreshold  0..254 levels: a darkening of up to this many levels (of the
 *               share of the key's lightness missing, 255 being all of it)
 *               is noise and left out; the rest is stretched to 0..255
 *   nReach      0..KS_MAX_SPREAD pixels: the shadow is kept only this near
 *               to the object (pixels of at least MASK_THRESHOLD); 0 keeps
 *               it everywhere
 *   nFlags      0
 *
 * @ownership The host's; the library only reads it, during the call.
 * @threads A record may be read by several calls at once.
 */
typedef struct KEPTSHADOW {
    int32_t cbSize;     /**< sizeof(KEPTSHADOW), 20 */
    int32_t nKey;       /**< 0x00RRGGBB: the backdrop's colour */
    int32_t nThreshold; /**< 0..254 levels of darkening left out as noise */
    int32_t nReach;     /**< 0..KS_MAX_SPREAD pixels from the object; 0: everywhere */
    int32_t nFlags;     /**< 0 */
} KEPTSHADOW;

/**
 * @brief Measures the shadow the object cast on the backdrop of a photograph.
 *
 * hPhoto holds 24 or 32 bits (blue, green, red[, alpha]) and is only read;
 * hObject is the object's 8-bit coverage of the same size (the key mask;
 * only read). For each pixel the shadow is the share of the key's lightness (Rec. 601 luma)
 * that is missing, less the threshold, times the share of the pixel that
 * is backdrop. The result is an 8-bit mask of the photograph's size at
 * (0, 0), to be laid under the object as a shadow. A null argument fails
 * without a report; a record out of bounds or buffers of the wrong depth
 * or size report ERR_PARAM; memory that cannot be had reports ERR_FAIL.
 *
 * @param hPhoto The photograph, 24 or 32 bits; only read.
 * @param hObject The object's 8-bit coverage, the photograph's size; only read.
 * @param pKept The backdrop's key and the limits; only read.
 * @param phResult Receives the new mask. A buffer it names on entry is freed
 *        as the new one is delivered, and only then.
 * @param pPos Receives where the mask goes: (0, 0), the photograph's size.
 * @param pProgress Progress and Esc, or NULL; only read.
 * @return Non-zero on success; 0 on failure, with *phResult and *pPos untouched.
 * @ownership The result belongs to the host, which frees it with buf32Free.
 * @threads Any thread; calls on buffers of their own run at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koKeptShadow(HKOBUF hPhoto, HKOBUF hObject, const KEPTSHADOW* pKept,
                                                HKOBUF* phResult, SHADOWPOS* pPos,
                                                const PROGRESSINFO* pProgress);

/* ---- Placement before the work -----------------------------------------
 * Where each look lays its result, known before a pixel is read: the
 * SHADOWPOS its make call delivers for the same record and sizes, exactly.
 * The long shadow and the kept shadow depend on the sizes alone; the
 * reflection on the object's contact line and the light shadow on the
 * mask's content, which the host states (koGetRealBufWHOffset gives a
 * mask's). Each returns 0 and writes nothing for a null record or pPos, a
 * size below 1, a record that fails the make call's check (its cbSize, its
 * flags, every bound), content outside the source, or a canvas the make
 * call would refuse as too large; nothing is reported. */

/**
 * @brief The SHADOWPOS koLongShadow delivers for pShadow on an nWidth x
 * nHeight mask, before making it.
 *
 * @param pShadow The long shadow; only read.
 * @param nWidth,nHeight The mask's size.
 * @param pPos Receives the placement.
 * @return Non-zero on success; 0, writing nothing, on failure.
 * @ownership Reads and writes only the host's records.
 * @threads Any thread, any number at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koPredictLongShadow(const LONGSHADOW* pShadow, int32_t nWidth,
                                                       int32_t nHeight, SHADOWPOS* pPos);

/**
 * @brief The SHADOWPOS koLongShadowBlurred delivers for pShadow on an
 * nWidth x nHeight mask, before making it.
 *
 * @param pShadow The blurred long shadow; only read.
 * @param nWidth,nHeight The mask's size.
 * @param pPos Receives the placement.
 * @return Non-zero on success; 0, writing nothing, on failure.
 * @ownership Reads and writes only the host's records.
 * @threads Any thread, any number at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koPredictLongShadowBlurred(const LONGSHADOWBLUR* pShadow, int32_t nWidth,
                                                              int32_t nHeight, SHADOWPOS* pPos);

/**
 * @brief The SHADOWPOS koReflection delivers for pReflection on an nWidth x
 * nHeight object, before making it.
 *
 * pContent is the rectangle of the object's pixels with any alpha, right and
 * bottom exclusive; only its bottom, the row below the contact line,
 * matters. NULL stands for an object whose last row has some alpha; an empty
 * rectangle (right <= left or bottom <= top) for an object without any.
 *
 * @param pReflection The reflection; only read.
 * @param nWidth,nHeight The object's size.
 * @param pContent The object's content within (0, 0, nWidth, nHeight), or
 *        NULL; only read.
 * @param pPos Receives the placement.
 * @return Non-zero on success; 0, writing nothing, on failure.
 * @ownership Reads and writes only the host's records.
 * @threads Any thread, any number at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koPredictReflection(const REFLECTION* pReflection, int32_t nWidth,
                                                       int32_t nHeight, const RECT* pContent,
                                                       SHADOWPOS* pPos);

/**
 * @brief The SHADOWPOS koLightShadow delivers for pLights on an nWidth x
 * nHeight mask, before making it.
 *
 * pContent is the rectangle of the mask's non-zero pixels, right and bottom
 * exclusive: (left, top, left + width, top + height) of what
 * koGetRealBufWHOffset gives. NULL stands for the whole mask, which is also
 * the content of a mask without any.
 *
 * @param pLights The lights and the camera; only read.
 * @param nWidth,nHeight The mask's size.
 * @param pContent The mask's content, not empty, within (0, 0, nWidth,
 *        nHeight), or NULL; only read.
 * @param pPos Receives the placement.
 * @return Non-zero on success; 0, writing nothing, on failure.
 * @ownership Reads and writes only the host's records.
 * @threads Any thread, any number at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koPredictLightShadow(const LIGHTSHADOW* pLights, int32_t nWidth,
                                                        int32_t nHeight, const RECT* pContent,
                                                        SHADOWPOS* pPos);

/**
 * @brief The SHADOWPOS koKeptShadow delivers for pKept on an nWidth x
 * nHeight photograph: (0, 0, nWidth, nHeight) for a record that passes.
 *
 * @param pKept The backdrop's key and the limits; only read.
 * @param nWidth,nHeight The photograph's size.
 * @param pPos Receives the placement.
 * @return Non-zero on success; 0, writing nothing, on failure.
 * @ownership Reads and writes only the host's records.
 * @threads Any thread, any number at once.
 */
KOSHADOW_API int32_t KOSHADOW_CALL koPredictKeptShadow(const KEPTSHADOW* pKept, int32_t nWidth,
                                                       int32_t nHeight, SHADOWPOS* pPos);

#ifdef __cplusplus
}
#endif

KO_LAYOUT_CHECK(keptshadow, sizeof(KEPTSHADOW) == 20, "KEPTSHADOW is 20 bytes");
KO_LAYOUT_CHECK(longshadow, sizeof(LONGSHADOW) == 24, "LONGSHADOW is 24 bytes");
KO_LAYOUT_CHECK(reflection, sizeof(REFLECTION) == 20, "REFLECTION is 20 bytes");
KO_LAYOUT_CHECK(lightshadow, sizeof(LIGHTSHADOW) == 148, "LIGHTSHADOW is 148 bytes");

#endif /* KOSHADOW_LOOKS_H */
