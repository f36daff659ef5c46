// A checked shadow request, as every face hands it to the library: the
// shadow record and flags, the floor limit, or a style; and how the object
// mask is taken from an image.
#pragma once

#include <cstdint>
#include <optional>

#include "koshadow.h"
#include "request/style_request.h"

namespace ko::host {

// How the object mask is taken from an image.
enum class MaskSource { kAlpha, kLuma, kAny, kKey };

// The checked form handed to the library.
struct ShadowRequest {
    SHADOWPARAM param{};
    int32_t harden = 0;
    int32_t softBlur = 1;
    // Set: the engines soften down by this, across by param.nSoftness
    // (koCreateShadowXY).
    std::optional<int32_t> softnessY;
    // Set: floor shadows are made by koCreateFloorShadow with this limit.
    std::optional<int32_t> floorLimit;
    bool IsFloor() const { return param.nType == ST_FLOOR || param.nType == ST_FLOOR_MIRROR; }
    // The limit nY is checked against: the user's, else koCreateShadow's.
    int32_t EffectiveFloorLimit() const { return floorLimit ? *floorLimit : KO_FLOOR_LIMIT; }
    // Set: the round blur and its styles instead of the engines.
    std::optional<StyleRequest> style;
};

}  // namespace ko::host
