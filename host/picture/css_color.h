// Colours as CSS writes them: a name ("red", "rebeccapurple"),
// "transparent", #rgb, #rgba, #rrggbb, #rrggbbaa, rgb()/rgba() and
// hsl()/hsla() with commas or with spaces and "/ alpha", and hwb(). Every
// colour becomes 8-bit RGBA the same way on every platform: components are
// clamped to their ranges, hsl() and hwb() are converted as CSS Color 4
// writes the conversion, in doubles in that order, and a fraction of full
// becomes round(fraction * 255) with halves rounded up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ko::host {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Longest colour text read; longer text is refused without being scanned.
inline constexpr size_t kMaxColorText = 256;

// A CSS number at the start of s, [+-] digits [. digits] [e [+-] digits],
// the same on every platform and in every locale: the characters taken
// (0 for none) and the value in out, infinite when too large for a double.
size_t ReadCssNumber(std::string_view s, double& out);

// Reads text (case and surrounding white space ignored) into out. Returns
// an empty string, or what is wrong with it in a few words ("rgb( is not
// closed", "hsl() takes 3 values and an alpha"); out is unchanged then.
std::string ReadCssColor(std::string_view text, Rgba& out);

// True and the colour, or false for text that is not a colour.
bool ParseCssColor(const std::string& text, Rgba& out);

// The colour of text in rgba (r, g, b, a), or the one-line complaint,
// "NAME 'TEXT' is not a colour: ...", naming the option or parameter.
std::string ParseColor(const std::string& text, uint8_t rgba[4], const char* name = "--color");

}  // namespace ko::host
