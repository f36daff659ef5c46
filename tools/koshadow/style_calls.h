// The checks of the style options and their record in the JSON output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "args.h"
#include "image/image.h"
#include "library_call/library_call.h"

namespace kocli {

// Builds req.style from the options, unless --engine or --softness chose a
// library engine. Returns an empty string or the one-line complaint.
// rgba is --color, opacity --opacity; a stacked style cannot be written as
// a mask alone.
std::string CheckStyle(const ShadowOptions& shadow, const StyleOptions& s, const uint8_t rgba[4],
                       int64_t opacity, bool shadowOnly, ShadowRequest& req);

// The options as the JSON record states them.
nlohmann::json StyleParams(const StyleRequest& style);

}  // namespace kocli
