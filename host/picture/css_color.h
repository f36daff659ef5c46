// Colours as CSS writes them: a name ("red", "rebeccapurple",
// "transparent"), #rgb, #rgba, #rrggbb, #rrggbbaa, and rgb()/rgba() with
// numbers or percentages, commas or spaces, and an alpha after a comma or
// a slash.
#pragma once

#include <cstdint>
#include <string>

namespace ko::host {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

// True and the colour, or false for text that is not a colour.
bool ParseCssColor(const std::string& text, Rgba& out);

// A CSS colour: a name, #rgb, #rgba, #rrggbb, #rrggbbaa, rgb() or rgba();
// option names the option in the complaint.
std::string ParseColor(const std::string& text, uint8_t rgba[4], const char* option = "--color");

}  // namespace ko::host
