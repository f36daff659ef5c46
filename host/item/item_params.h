// An item's own parameters, as a manifest line or a Python keyword gives
// them, laid over the options it starts from. The names are the Python
// keywords' (type, x, y, scale, softness, harden, engine, floorLimit,
// color, opacity, mask, key, tolerance, blur, spread, choke, angle,
// distance, inner, shadows, contact, preset, dither, long_shadow, lights,
// tilt, background, fit, blend, linear, reflection, tint, keep_shadow,
// keep_threshold, keep_reach, keep_depth, format, quality, lossless,
// compression, filter), so that one manifest serves the tool and the batch
// runner alike.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "item/item_options.h"

namespace ko::host {

// Lays the parameters (a JSON object) over o. Returns an empty string or
// the fault, naming the parameter.
std::string ApplyItemParams(const nlohmann::json& params, ItemOptions& o);

// R, or XxY for a radius across and another down, into s.blur and s.blurY.
bool ParseBlur(const std::string& text, StyleOptions& s);

}  // namespace ko::host
