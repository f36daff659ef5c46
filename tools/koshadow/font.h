// A tiny built-in bitmap font (5 x 9 cells, 7 above the baseline) for the labels of the demo's
// contact sheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kocli {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 9;

// The width in pixels of text drawn at `scale`, one blank column between
// letters.
int LabelWidth(const std::string& text, int scale);

// Draws text into an RGBA canvas of width w and height h with its top-left
// corner at (x, y), each font pixel a scale x scale square, clipped.
// Characters the font lacks are drawn as blanks.
void DrawLabel(std::vector<uint8_t>& rgba, int w, int h, int x, int y, const std::string& text, int scale,
               const uint8_t rgb[3]);

}  // namespace kocli
