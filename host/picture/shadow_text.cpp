#include "picture/shadow_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "picture/css_color.h"

namespace ko::host {

STYLESHADOW StyleShadow(int32_t x, int32_t y, int32_t blur, int32_t spread, uint32_t colour,
                        int32_t opacity) {
    STYLESHADOW s{};
    s.cbSize = sizeof s;
    s.nX = x;
    s.nY = y;
    s.nBlur = blur;
    s.nSpread = spread;
    s.nColor = static_cast<int32_t>(colour & 0xFFFFFF);
    s.nOpacity = std::clamp(opacity, KS_OPACITY_MIN, KS_OPACITY_MAX);
    return s;
}

uint32_t ShadowColour(const uint8_t rgba[4]) {
    return uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
}

std::string RangeText(const std::string& what, int64_t v, int64_t lo, int64_t hi) {
    return what + " " + std::to_string(v) + " is out of range: allowed " + std::to_string(lo) + ".." +
           std::to_string(hi);
}

namespace {

// A CSS length: "12", "12px", "2.5px"; false for anything else.
bool Length(const std::string& word, double& out) {
    std::string w = word;
    if (w.size() > 2 && w.compare(w.size() - 2, 2, "px") == 0) w.resize(w.size() - 2);
    char* end = nullptr;
    out = std::strtod(w.c_str(), &end);
    return !w.empty() && end && *end == '\0' && std::isfinite(out);
}

// "drop-shadow(x y [deviation] [colour])": the filter's third length is a
// standard deviation, which is half the blur radius box-shadow gives.
std::string ParseDropShadow(const std::string& text, const std::string& inner, const uint8_t fallback[4],
                            STYLESHADOW& out) {
    std::istringstream in(inner);
    std::vector<double> lengths;
    std::string word, colour;
    while (in >> word) {
        double v = 0;
        if (colour.empty() && lengths.size() < 3 && Length(word, v))
            lengths.push_back(v);
        else
            colour += (colour.empty() ? "" : " ") + word;
    }
    if (lengths.size() < 2)
        return "--shadow '" + text +
               "' needs at least an x and a y offset: \"drop-shadow(x y deviation colour)\"";
    lengths.resize(3, 0);
    if (lengths[2] < 0) return "--shadow '" + text + "': a negative deviation";
    lengths[2] *= 2;
    std::string box;
    for (double v : lengths) box += std::to_string(std::llround(std::clamp(v, -1e15, 1e15))) + " ";
    return ParseShadowText(box + "0 " + colour, fallback, out);
}

}  // namespace

std::string ParseShadowText(const std::string& text, const uint8_t fallback[4], STYLESHADOW& out) {
    const size_t open = text.find_first_not_of(" \t");
    if (open != std::string::npos && text.compare(open, 12, "drop-shadow(") == 0) {
        const size_t close = text.find_last_not_of(" \t");
        if (text[close] != ')') return "--shadow '" + text + "': drop-shadow( is not closed";
        return ParseDropShadow(text, text.substr(open + 12, close - open - 12), fallback, out);
    }
    std::istringstream in(text);
    std::vector<int64_t> numbers;
    std::string word, colour;
    bool inset = false;
    while (in >> word) {
        if (word == "inset") {
            inset = true;
            continue;
        }
        char* end = nullptr;
        // A length may say its unit: CSS's px.
        const std::string digits = word.size() > 2 && word.compare(word.size() - 2, 2, "px") == 0
                                       ? word.substr(0, word.size() - 2)
                                       : word;
        const long long v = std::strtoll(digits.c_str(), &end, 10);
        const bool number = colour.empty() && numbers.size() < 4 && !digits.empty() && end && *end == '\0';
        if (number) {
            numbers.push_back(v);
        } else {
            colour += (colour.empty() ? "" : " ") + word;
        }
    }
    if (numbers.size() < 2)
        return "--shadow '" + text + "' needs at least an x and a y offset: \"x y blur spread colour\"";
    numbers.resize(4, 0);
    uint8_t rgba[4] = {fallback[0], fallback[1], fallback[2], 255};
    if (!colour.empty())
        if (std::string err = ParseColor(colour, rgba); !err.empty())
            return "--shadow '" + text + "': " + err;
    for (int i = 0; i < 2; ++i)
        if (std::llabs(numbers[size_t(i)]) > KS_MAX_OFFSET)
            return RangeText("--shadow offset", numbers[size_t(i)], -KS_MAX_OFFSET, KS_MAX_OFFSET);
    if (numbers[2] < 0 || numbers[2] > KS_MAX_BLUR)
        return RangeText("--shadow blur", numbers[2], 0, KS_MAX_BLUR);
    if (std::llabs(numbers[3]) > KS_MAX_SPREAD)
        return RangeText("--shadow spread", numbers[3], -KS_MAX_SPREAD, KS_MAX_SPREAD);
    out = StyleShadow(int32_t(numbers[0]), int32_t(numbers[1]), int32_t(numbers[2]), int32_t(numbers[3]),
                      ShadowColour(rgba), rgba[3] * 100 / 255);
    if (inset) out.nFlags |= KSF_INNER;
    return {};
}

}  // namespace ko::host
