// What the records of an item state: the parameters it was made with, as
// the JSON records name them, the parameters its skip-existing key hashes,
// and where the image and its shadow lie on the canvas.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "item/item_check.h"
#include "picture/composite.h"
#include "request/style_request.h"

namespace ko::host {

nlohmann::json Rect(int64_t left, int64_t top, int64_t width, int64_t height);

// A style's options as the records state them.
nlohmann::json StyleParams(const StyleRequest& style);

// Every parameter the picture was made with: those of the shadow (the ones
// its type ignores left out), the mask it was made from and, unless the
// mask alone was written, the colour and the opacity it is drawn at.
nlohmann::json FullParams(const CheckedItem& s, bool shadowOnly);

// The parameters an output's skip-existing key hashes: the classic ones
// under the batch runner's names and values, then the others where they
// are not their defaults.
nlohmann::json KeyParams(const CheckedItem& s);

// The placement, the canvas and where the image and the shadow lie on it.
void AddLayout(nlohmann::json& j, const SHADOWPOS& pos, int32_t width, int32_t height, const Layout& l);

}  // namespace ko::host
