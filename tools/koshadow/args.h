// Command-line options of the koshadow tool: what each command takes, the
// names of the shadow types, and the range checks that mirror the
// library's own, so that a bad value is refused with its allowed range
// before any file is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "koshadow.h"
#include "item/item_check.h"
#include "item/item_options.h"
#include "picture/css_color.h"
#include "request/shadow_request.h"
#include "style_options.h"

namespace CLI {
class App;
}

namespace kocli {

using namespace ko::host;
using ko::host::ShadowOptions;

// Options shared by the commands that read images.
struct InputOptions {
    std::vector<std::string> images;
    std::string mask = "alpha";
    std::string key = "#FFFFFF";      // --mask key: the background colour
    int64_t tolerance = 24;           // --mask key: how far from it still counts as background
    int64_t maxPixels = 268'435'456;  // 2^28, as other image tools allow
    std::string maxMemory;            // empty: half the machine's memory
    bool json = false;
    bool quiet = false;
    bool progress = false;       // draw the progress bar even when stderr is no terminal
    int64_t jobs = 0;            // 0: one per core
    bool acceptDamaged = false;  // read damaged files as far as they go, with a warning
};

struct MakeOptions {
    InputOptions in;
    ShadowOptions shadow;
    std::string output;
    std::string format;  // empty: from the output's name, else png
    std::string color = "#000000";
    int64_t opacity = 60;
    bool shadowOnly = false;
    std::string manifest;  // a file of inputs, or - for standard input
    std::string shard;     // I/N: the inputs of shard I of N
    bool skipExisting = false;
    std::string background;        // flatten onto this colour or picture file; empty: keep alpha
    std::string fit = "cover";     // how a background picture meets the canvas
    std::string blend = "normal";  // the shadow over what lies under it, or multiplying it
    bool linear = false;           // blend in linear light
    std::string reflection;        // START,LENGTH[,BLUR]: the object's reflection below it
    bool tint = false;             // the shadow takes the colour of the object's translucent parts
    bool keepShadow = false;       // --mask key: keep the shadow photographed on the backdrop
    int64_t keepThreshold = 12;    // levels of darkening taken as noise
    int64_t keepReach = 0;         // pixels from the object; 0: half the larger side
    int64_t keepDepth = 40;        // percent the backdrop may be darkened and still be backdrop
    int64_t quality = 90;
    bool lossless = false;
    int64_t compression = -1;  // -1: the format's default
    std::string filter;        // PNG row filter; empty: the default
    bool colorGiven = false;
    bool opacityGiven = false;
    StyleOptions style;
};

// What make takes that changes where the shadow goes and the canvas.
struct PredictOptions {
    InputOptions in;
    ShadowOptions shadow;
    StyleOptions style;
    std::string color = "#000000";
    int64_t opacity = 60;
    bool shadowOnly = false;
    std::string reflection;  // START,LENGTH[,BLUR]: the picture grows by the reflection
};

struct DemoOptions {
    std::string outputDir = ".";
    int64_t jobs = 0;
    bool quiet = false;
};

// Adds the options of each command to its subcommand.
// progressOptions: the command makes shadows and takes --quiet and
// --progress.
void AddInputOptions(CLI::App& cmd, InputOptions& in, bool progressOptions);
void AddShadowOptions(CLI::App& cmd, ShadowOptions& s, bool floorOnly);
void AddMakeOptions(CLI::App& cmd, MakeOptions& m);
void AddPredictOptions(CLI::App& cmd, PredictOptions& p);

using ko::host::CheckMaskName;
using ko::host::CheckOpacity;
using ko::host::CheckShadow;
using ko::host::ParseReflection;
using ko::host::ParseType;
using ko::host::TypeName;

// The options of one item as the command gives them.
ko::host::ItemOptions CommandOptions(const MakeOptions& m);

// The input options as checked: the mask source, the --key colour and the
// memory limit.
struct CheckedInput {
    MaskSource source{};
    uint8_t key[4] = {255, 255, 255, 255};
    uint64_t maxMemory = 0;
    int keepDepth = 0;  // --keep-shadow: how dark a shadow on the key may be, in percent
};
// The options of the commands that read images.
std::string CheckInput(const InputOptions& in, CheckedInput& out);
// The --max-memory limit in bytes.
std::string CheckMaxMemory(const InputOptions& in, uint64_t& bytes);
// What the shadow type or the output leaves unused of the options given,
// one phrase each: "--type center ignores -x and -y".
std::vector<std::string> IgnoredOptions(const MakeOptions& m, const ShadowRequest& req);
// The number of worker threads for a -j value; also shares the cores out
// among them for the library's threads within each image.
int ResolveJobs(int64_t jobs, size_t items);

}  // namespace kocli
