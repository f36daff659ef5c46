// The shadow each image of `make` is made with: the command's options, with
// a manifest item's own parameters laid over them. An item names them as
// koshadow.batch does (type, x, y, scale, softness, harden, engine,
// floorLimit, color, opacity, mask), so that one manifest serves both, and
// the round blur's looks and the output's format and quality under the
// Python keywords' names (blur, spread, choke, angle, distance, inner,
// shadows, contact, preset, dither, long_shadow, lights, tilt, format,
// quality).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "args.h"
#include "picture/composite.h"

namespace kocli {

// The options an item may set for itself.
struct ItemOptions {
    ShadowOptions shadow;
    StyleOptions style;
    std::string color;
    int64_t opacity = 60;
    std::string mask;
    std::string format;              // the item's own output format; empty: the command's
    std::optional<int64_t> quality;  // the item's own --quality
    // A floor limit that came with a type other than the floor types: the
    // shadow has no use for it, but it is one of the item's parameters.
    std::optional<int64_t> unusedFloorLimit;
};

// The command's own choice.
ItemOptions CommandOptions(const MakeOptions& m);

// Lays an item's parameters over o. Returns an empty string or the fault,
// naming the parameter.
std::string ApplyItemParams(const nlohmann::json& params, ItemOptions& o);

// The checked shadow of one image.
struct ItemShadow {
    ShadowRequest req;
    MaskSource source{};
    uint8_t rgba[4] = {0, 0, 0, 255};  // --color
    ShadowStyle style;                 // the colour and opacity composited
    int64_t opacity = 60;
    std::string mask;
    std::string format;              // the item's own output format; empty: the command's
    std::optional<int64_t> quality;  // the item's own --quality
    int64_t floorLimit = 100;        // as the parameters state it
};

// Checks o against the ranges the library takes; shadowOnly: only the mask
// is written. Returns an empty string or the one-line complaint.
std::string ResolveShadow(const ItemOptions& o, bool shadowOnly, ItemShadow& out);

}  // namespace kocli
