// The placement of each look before the work: the SHADOWPOS its make call
// delivers, from the record, the sizes and the stated content, through the
// same frames the make calls lay out.
#include <cstdint>

#include "koshadow_looks.h"
#include "style/kept_shadow.h"
#include "style/light_shadow.h"
#include "style/long_shadow.h"
#include "style/reflection.h"

namespace ko {
namespace {

bool Fits(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Whether the content (right and bottom exclusive) lies inside the w x h
// source.
bool ContentWithin(const RECT& r, int32_t w, int32_t h) {
    return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h;
}

// Edges that meet or cross both count as empty: left 5 with right 5, or with right 3.
bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

}  // namespace
}  // namespace ko

using namespace ko;

extern "C" {

// Goes through the same ResolveLongShadow and LongShadowFrameOf as koLongShadow, so the two agree
// as long as both keep using them. pPos is written only on success.
KOSHADOW_API int32_t KOSHADOW_CALL koPredictLongShadow(const LONGSHADOW* pShadow, int32_t nWidth,
                                                       int32_t nHeight, SHADOWPOS* pPos) {
    if (!pShadow || !pPos || nWidth < 1 || nHeight < 1) return 0;
    LongShadowSteps steps;
    LongShadowFrame frame;
    // The frame is computed only from steps that were resolved; the || stops at the first failure.
    if (!ResolveLongShadow(*pShadow, &steps) || !LongShadowFrameOf(steps, nWidth, nHeight, &frame)) return 0;
    *pPos = SHADOWPOS{-frame.srcLeft, -frame.srcTop, frame.width, frame.height};
    return 1;
}

// Must use the blurred resolver, as koLongShadowBlurred does; the frame then follows from the
// steps in the same way as for the sharp shadow.
KOSHADOW_API int32_t KOSHADOW_CALL koPredictLongShadowBlurred(const LONGSHADOWBLUR* pShadow, int32_t nWidth,
                                                              int32_t nHeight, SHADOWPOS* pPos) {
    if (!pShadow || !pPos || nWidth < 1 || nHeight < 1) return 0;
    LongShadowSteps steps;
    LongShadowFrame frame;
    if (!ResolveLongShadowBlurred(*pShadow, &steps) || !LongShadowFrameOf(steps, nWidth, nHeight, &frame))
        return 0;
    *pPos = SHADOWPOS{-frame.srcLeft, -frame.srcTop, frame.width, frame.height};
    return 1;
}

// Needs the content stated because no pixels are available here, whereas koReflection passes them
// to ReflectionFrameOf. Only the bottom edge of the content affects the contact row.
KOSHADOW_API int32_t KOSHADOW_CALL koPredictReflection(const REFLECTION* pReflection, int32_t nWidth,
                                                       int32_t nHeight, const RECT* pContent,
                                                       SHADOWPOS* pPos) {
    if (!pReflection || !pPos || nWidth < 1 || nHeight < 1 || !ReflectionRecordOk(*pReflection)) return 0;
    // Without a stated content the last row of the source is the contact: height 100 gives 99.
    int32_t contact = nHeight - 1;
    if (pContent) {
        // Emptiness is tested first, so an empty rectangle lying outside the source is accepted
        // too. It gives contact -1, while a bottom of 80, being exclusive, gives contact 79.
        if (Empty(*pContent))
            contact = -1;
        else if (ContentWithin(*pContent, nWidth, nHeight))
            contact = pContent->bottom - 1;
        else
            return 0;
    }
    ReflectionFrame frame;
    // The reflection starts on the row after the frame's contact, so a contact of 79 gives nTop
    // 80.
    if (!ReflectionFrameAt(*pReflection, nWidth, contact, &frame)) return 0;
    *pPos = SHADOWPOS{-frame.margin, frame.contact + 1, frame.width, frame.rows};
    return 1;
}

// A null pContent means the whole source. Unlike koPredictReflection, an empty content is refused.
KOSHADOW_API int32_t KOSHADOW_CALL koPredictLightShadow(const LIGHTSHADOW* pLights, int32_t nWidth,
                                                        int32_t nHeight, const RECT* pContent,
                                                        SHADOWPOS* pPos) {
    if (!pLights || !pPos || nWidth < 1 || nHeight < 1 || !LightShadowRecordOk(*pLights)) return 0;
    const RECT whole{0, 0, nWidth, nHeight};
    const RECT& r = pContent ? *pContent : whole;
    if (Empty(r) || !ContentWithin(r, nWidth, nHeight)) return 0;
    LightCanvas canvas;
    // The exclusive edges of r become inclusive ones: 0, 0, 40, 30 is passed as 0, 0, 39, 29.
    if (!LightShadowCanvas(*pLights, Content{r.left, r.top, r.right - 1, r.bottom - 1}, &canvas) ||
        !Fits(canvas.left) || !Fits(canvas.top))
        return 0;
    *pPos =
        SHADOWPOS{int32_t(canvas.left), int32_t(canvas.top), int32_t(canvas.width), int32_t(canvas.height)};
    return 1;
}

// The sizes are the photo's; the shadow covers it exactly, so the record is checked but does not
// move the result.
KOSHADOW_API int32_t KOSHADOW_CALL koPredictKeptShadow(const KEPTSHADOW* pKept, int32_t nWidth,
                                                       int32_t nHeight, SHADOWPOS* pPos) {
    if (!pKept || !pPos || nWidth < 1 || nHeight < 1 || !KeptShadowRecordOk(*pKept)) return 0;
    *pPos = SHADOWPOS{0, 0, nWidth, nHeight};
    return 1;
}

}  // extern "C"
