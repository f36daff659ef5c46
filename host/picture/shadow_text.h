// Shadows as CSS writes them, read into the records of the style exports:
// a comma-separated list of box-shadow's "[inset] x y [blur [spread]]
// [colour]" (lengths in px or bare numbers, colour and inset before or
// after the lengths) and of filter's drop-shadow(x y [deviation] [colour]).
// The tool's --shadow, the Python module and the page read them here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "koshadow_style.h"

namespace ko::host {

// Longest shadow list text read; longer text is refused without a scan.
inline constexpr size_t kMaxShadowText = 16384;

// A record with the given offset, blur, spread, colour (0xRRGGBB) and
// opacity (clamped to 0..100); no flags.
STYLESHADOW StyleShadow(int32_t x, int32_t y, int32_t blur, int32_t spread, uint32_t colour, int32_t opacity);

// 0xRRGGBB of an RGBA colour.
uint32_t ShadowColour(const uint8_t rgba[4]);

// "WHAT V is out of range: allowed LO..HI".
std::string RangeText(const std::string& what, int64_t v, int64_t lo, int64_t hi);

// Appends the shadows of a list to out, at most room of them; a shadow
// without a colour takes fallback's RGB, opaque, and a colour's alpha
// gives the opacity. Returns an empty string, or the one-line complaint
// naming name (the option or parameter); out is unchanged then.
std::string ParseShadowList(const std::string& text, const uint8_t fallback[4], size_t room,
                            std::vector<STYLESHADOW>& out, const char* name = "--shadow");

// Exactly one shadow, as ParseShadowList reads it.
std::string ParseShadowText(const std::string& text, const uint8_t fallback[4], STYLESHADOW& out,
                            const char* name = "--shadow");

}  // namespace ko::host
