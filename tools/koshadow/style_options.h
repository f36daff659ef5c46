// The tool's shadow styles on the command line: the round blur (the
// default look), spread and choke, angle and distance, inner and stacked
// shadows, the contact floor shadow, long shadows, lights, dither and
// presets. The values are the host's item options; their checks are the
// host's.
#pragma once

#include "item/item_options.h"

namespace CLI {
class App;
}  // namespace CLI

namespace kocli {

using ko::host::StyleOptions;

void AddStyleOptions(CLI::App& cmd, StyleOptions& s);

}  // namespace kocli
