// The checks of the style options and the calls of the style exports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "args.h"
#include "forecast.h"
#include "library.h"
#include "image.h"

namespace kocli {

// Builds req.style from the options, unless --engine or --softness chose a
// library engine. Returns an empty string or the one-line complaint.
// rgba is --color, opacity --opacity; a stacked style cannot be written as
// a mask alone.
std::string CheckStyle(const ShadowOptions& shadow, const StyleOptions& s, const uint8_t rgba[4],
                       int64_t opacity, bool shadowOnly, ShadowRequest& req);

// The options as the JSON record states them.
nlohmann::json StyleParams(const StyleRequest& style);

// The shadow mask of a style with one shadow (an outer or a contact floor
// shadow).
std::string MakeStyledShadow(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                             const StyleRequest& style, const SHADOWPARAM& floor, int32_t floorLimit,
                             const PROGRESSINFO* progress, ShadowResult& out);

// The finished picture of a stacked or inner style: the object and its
// shadows on a canvas at pos of the image's frame, as 8-bit straight-alpha
// RGBA whatever the image's depth and channels (the shadows are painted at
// 8 bits), with the image's metadata.
std::string MakeStackedPicture(const Image& image, const std::vector<uint8_t>& mask,
                               const StyleRequest& style, const PROGRESSINFO* progress, SHADOWPOS& pos,
                               Image& picture);

}  // namespace kocli
