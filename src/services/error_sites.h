// Every report site of the library, by name. A report is (0, code, 1, 2001,
// group, site); docs/errors.md tells a host what each one means. The
// detecting site reports first and each routine with a site of its own
// reports again on the way out, so one failure may give several reports,
// innermost first.
#pragma once

#include <cstdint>

namespace ko {

constexpr int32_t kGroupInternal = 999;  // sites inside internal routines
constexpr int32_t kGroupExport = 2001;   // sites of the exports

namespace site {

// Group 999.
constexpr int32_t kEscKeyState = 1;        // ERR_CANCELLED: Esc is down by key state
constexpr int32_t kEscMessage = 2;         // ERR_CANCELLED: an Esc key message in the thread's queue
constexpr int32_t kCallbackStop = 3;       // ERR_CANCELLED: the host's callback returned 0
constexpr int32_t kBoxMean = 4;            // the box mean filter's code
constexpr int32_t kSpacedGauss = 5;        // the spaced Gaussian pass's code
constexpr int32_t kSoftBlur = 6;           // the soft blur's code
constexpr int32_t kPyramidWorkMemory = 7;  // ERR_FAIL: work memory of the pyramid reduction
constexpr int32_t kPyramidLineMemory = 8;  // ERR_FAIL: line memory of the pyramid blur

// Group 2001.
constexpr int32_t kShadowParam = 1;         // ERR_PARAM: koCreateShadow's record, or a placement that wraps
constexpr int32_t kShadowCopy = 2;          // not reported: the silhouette at 100 percent is read in place
constexpr int32_t kShadowResample = 3;      // ERR_FAIL: koCreateShadow's resampling
constexpr int32_t kShadowFloorRect = 4;     // ERR_FAIL: koCreateShadow's floor rectangle
constexpr int32_t kShadowFloorBuffer = 5;   // ERR_FAIL: koCreateShadow's floor buffer
constexpr int32_t kShadowFloorProject = 6;  // ERR_FAIL: koCreateShadow's floor projection
constexpr int32_t kShadowBuilder =
    7;  // ERR_FAIL: koCreateShadow's mask builder, offset and floor types alike
constexpr int32_t kFloorShadowRect = 8;    // ERR_FAIL: koCreateFloorShadow's floor rectangle
constexpr int32_t kFloorShadowBuffer = 9;  // ERR_FAIL: koCreateFloorShadow's floor buffer
constexpr int32_t kFloorShadowProject =
    10;  // ERR_FAIL: koCreateFloorShadow's projection (also any non-floor type)
constexpr int32_t kFloorShadowBuilder = 11;  // ERR_FAIL: koCreateFloorShadow's mask builder
constexpr int32_t kContentInfo = 13;         // ERR_FAIL: koGetRealBufWHOffset, BUFINFO of the input
constexpr int32_t kContentCut = 14;          // ERR_FAIL: koGetRealBufWHOffset, cutting out the content
constexpr int32_t kContentCutInfo = 15;      // ERR_FAIL: koGetRealBufWHOffset, BUFINFO of the cut-out

// Group 2001, the style entries.
constexpr int32_t kStyleShadowParam = 30;  // ERR_PARAM: koStyleShadow's list, or a layer placed out of range
constexpr int32_t kStyleShadowWork = 31;   // ERR_FAIL: koStyleShadow's work memory or source lock
constexpr int32_t kStyleStackParam = 32;   // ERR_PARAM: koStyleStack's list, object or canvas
constexpr int32_t kStyleStackWork = 33;    // ERR_FAIL: koStyleStack's work memory or canvas
constexpr int32_t kContactParam =
    34;  // ERR_PARAM: koStyleContactShadow's records, or a placement out of range
constexpr int32_t kContactRect = 35;     // ERR_FAIL: koStyleContactShadow's floor rectangle
constexpr int32_t kContactBuffer = 36;   // ERR_FAIL: koStyleContactShadow's floor buffer
constexpr int32_t kContactProject = 37;  // ERR_FAIL: koStyleContactShadow's floor projection
constexpr int32_t kContactWork = 38;     // ERR_FAIL: koStyleContactShadow's grading work memory
constexpr int32_t kLongShadowParam =
    39;  // ERR_PARAM: koLongShadow's or koLongShadowBlurred's record or source, or a canvas too large
constexpr int32_t kLongShadowWork =
    40;  // ERR_FAIL: koLongShadow's or koLongShadowBlurred's work memory, result or source lock
constexpr int32_t kReflectionParam = 41;  // ERR_PARAM: koReflection's record or object, or a canvas too large
constexpr int32_t kReflectionWork = 42;   // ERR_FAIL: koReflection's work memory, result or object lock
constexpr int32_t kLightShadowParam = 43;  // ERR_PARAM: koLightShadow's record or mask
constexpr int32_t kLightShadowWork = 44;   // ERR_FAIL: koLightShadow's work memory, canvas, result or lock
constexpr int32_t kKeptShadowParam = 45;   // ERR_PARAM: koKeptShadow's record, photograph or coverage
constexpr int32_t kKeptShadowWork = 46;    // ERR_FAIL: koKeptShadow's work memory, result or locks
constexpr int32_t kShadowXYSoftness = 47;  // ERR_PARAM: koCreateShadowXY's softness record

}  // namespace site
}  // namespace ko
