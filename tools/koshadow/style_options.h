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

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kocli {

struct StyleOptions {
    std::optional<int64_t> blur, spread, choke, angle, distance;
    std::string contact;               // NEAR,FAR
    std::vector<std::string> shadows;  // "x y blur spread colour", each
    std::string preset;
    bool dither = false;
    // The library engine options of the same command, to tell whether the
    // user chose them.
    const CLI::Option* engine = nullptr;
    const CLI::Option* softness = nullptr;
    // A manifest's item named an engine or a softness of its own.
    bool engineGiven = false;
};

// The style as the library takes it.
struct StyleRequest {
    std::vector<STYLESHADOW> shadows;  // one, or the list
    bool stack = false;                // painted with the object by koStyleStack
    bool contact = false;              // a floor type: koStyleContactShadow
    CONTACTSTYLE grading{};
    bool dither = false;
    bool harden = false;
};

void AddStyleOptions(CLI::App& cmd, StyleOptions& s);

}  // namespace kocli
