// One shadow as CSS writes it, "x y [blur [spread]] [colour]" with "inset"
// anywhere, read into the record of the style exports; shared by the tool's
// --shadow and the Python module's style_stack.
#pragma once

#include <cstdint>
#include <string>

#include "koshadow_style.h"

namespace ko::host {

// A record with the given offset, blur, spread, colour (0xRRGGBB) and
// opacity (clamped to 0..100); no flags.
STYLESHADOW StyleShadow(int32_t x, int32_t y, int32_t blur, int32_t spread, uint32_t colour, int32_t opacity);

// 0xRRGGBB of an RGBA colour.
uint32_t ShadowColour(const uint8_t rgba[4]);

// "WHAT V is out of range: allowed LO..HI".
std::string RangeText(const std::string& what, int64_t v, int64_t lo, int64_t hi);

// Reads text into out; the colour defaults to fallback's RGB, opaque, and
// the colour's alpha gives the opacity. Returns an empty string or the
// one-line complaint, naming --shadow.
std::string ParseShadowText(const std::string& text, const uint8_t fallback[4], STYLESHADOW& out);

}  // namespace ko::host
