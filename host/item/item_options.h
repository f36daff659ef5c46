// The options of one finished item, as every face takes them: the shadow
// (the library's engines or the round blur and its looks), the colour and
// opacity it is drawn at, where the mask comes from, what the picture is
// laid on, and how the output is encoded. Plain values as the user gave
// them, before the checks (item_check.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ko::host {

// The shadow record and flags.
struct ShadowOptions {
    std::string type = "right-down";
    int64_t x = 10;
    int64_t y = 10;
    int64_t scale = 100;
    int64_t softness = 8;
    std::optional<int64_t> softnessY;  // XxY: the amount down, softness across
    bool harden = false;
    std::string engine = "soft";
    std::optional<int64_t> floorLimit;
    bool xGiven = false;
    bool yGiven = false;
    // An engine or a softness was named: the library's engines make the
    // shadow instead of the round blur.
    bool engineGiven = false;
};

// The round blur's looks.
struct StyleOptions {
    std::optional<int64_t> blur, spread, choke, angle, distance;
    std::optional<int64_t> blurY;      // XxY: the radius down the columns
    std::string contact;               // NEAR,FAR
    std::vector<std::string> shadows;  // "x y blur spread colour", each
    std::string preset;
    std::string longShadow;           // ANGLE,LENGTH[,END[,LINE_BLUR]]
    std::vector<std::string> lights;  // AZIMUTH,ELEVATION[,SIZE[,STRENGTH]], each
    std::optional<int64_t> tilt;      // the camera's, for lights
    bool dither = false;
};

struct ItemOptions {
    ShadowOptions shadow;
    StyleOptions style;
    std::string color = "#000000";
    int64_t opacity = 60;
    std::string mask = "alpha";
    std::string key = "#FFFFFF";  // mask key: the background colour
    int64_t tolerance = 24;       // mask key: how far from it still counts as background
    bool shadowOnly = false;      // the 8-bit shadow mask instead of the picture
    std::string background;       // a colour or a picture file; empty: keep alpha
    std::string fit = "cover";    // how a background picture meets the canvas
    std::string blend = "normal";
    bool linear = false;
    std::string reflection;  // START,LENGTH[,BLUR]
    bool tint = false;
    bool keepShadow = false;
    int64_t keepThreshold = 12;
    int64_t keepReach = 0;
    int64_t keepDepth = 40;
    std::string format;  // empty: from the output's name
    int64_t quality = 90;
    bool lossless = false;
    int64_t compression = -1;  // -1: the format's default
    std::string filter;        // PNG row filter; empty: the default
    // A floor limit that came with a type other than the floor types: the
    // shadow has no use for it, but it is one of the item's parameters.
    std::optional<int64_t> unusedFloorLimit;
};

}  // namespace ko::host
