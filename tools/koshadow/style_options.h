// The tool's shadow styles: the round blur (the default look), spread and
// choke, angle and distance, inner and stacked shadows, the contact floor
// shadow, dither and presets, as options and as calls into the style
// exports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "koshadow_style.h"
#include "request/style_request.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kocli {

using namespace ko::host;

struct StyleOptions {
    std::optional<int64_t> blur, spread, choke, angle, distance;
    std::optional<int64_t> blurY;      // --blur XxY: the radius down the columns
    std::string contact;               // NEAR,FAR
    std::vector<std::string> shadows;  // "x y blur spread colour", each
    std::string preset;
    std::string longShadow;           // ANGLE,LENGTH[,END]
    std::vector<std::string> lights;  // AZIMUTH,ELEVATION[,SIZE[,STRENGTH]], each
    std::optional<int64_t> tilt;      // the camera's, for --light
    bool dither = false;
    // The library engine options of the same command, to tell whether the
    // user chose them.
    const CLI::Option* engine = nullptr;
    const CLI::Option* softness = nullptr;
    // A manifest's item named an engine or a softness of its own.
    bool engineGiven = false;
};

void AddStyleOptions(CLI::App& cmd, StyleOptions& s);

}  // namespace kocli
