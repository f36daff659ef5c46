// The demo: every kind of shadow of a sample object drawn in code, on one
// labelled contact sheet.
#pragma once

#include "image.h"

namespace kocli {

// The sample object: a glass bottle with a cap, anti-aliased, on a
// transparent background; the body is slightly translucent.
Image DrawSampleObject();

}  // namespace kocli
