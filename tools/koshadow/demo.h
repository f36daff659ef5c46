// The demo: every kind of shadow of a sample object drawn in code, on one
// labelled contact sheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "args.h"
#include "picture/composite.h"
#include "image/image.h"

namespace kocli {

// One cell of a sheet: the object over its shadows and where it lies.
struct Cell {
    std::string err;
    Layout layout;
    std::vector<uint8_t> picture;  // RGBA
};

// Lays the cells out on a labelled sheet, the object at the same spot in
// every cell so that the shadows compare, and writes it to the demo's
// directory under `name`; `what` names the cells in the line it prints.
int WriteSheet(const std::vector<Cell>& cells, const std::vector<std::string>& labels,
               const DemoOptions& options, const char* name, const char* what);

// The second sheet, koshadow-styles.png: the round blur and its styles.
int RunStyleSheet(const Image& object, const std::vector<uint8_t>& mask, const DemoOptions& options);

// The third sheet, koshadow-looks.png: the long shadow, lights, the
// reflection, the tint, and the shadow on a backdrop, multiplied and in
// linear light.
int RunLooksSheet(const Image& object, const std::vector<uint8_t>& mask, const DemoOptions& options);

// The sample object: a glass bottle with a cap, anti-aliased, on a
// transparent background; the body is slightly translucent.
Image DrawSampleObject();

}  // namespace kocli
