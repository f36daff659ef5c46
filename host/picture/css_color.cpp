#include "picture/css_color.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ko::host {
namespace {

struct Named {
    const char* name;
    uint32_t rgb;
};

// The named colours of CSS, sorted by name for a binary search.
constexpr Named kNames[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ParseHex(const std::string& hex, Rgba& out) {
    for (char c : hex)
        if (HexDigit(c) < 0) return false;
    auto at = [&](size_t i) { return static_cast<uint8_t>(HexDigit(hex[i])); };
    if (hex.size() == 3 || hex.size() == 4) {
        out =
            Rgba{static_cast<uint8_t>(at(0) * 17), static_cast<uint8_t>(at(1) * 17),
                 static_cast<uint8_t>(at(2) * 17), static_cast<uint8_t>(hex.size() == 4 ? at(3) * 17 : 255)};
        return true;
    }
    if (hex.size() == 6 || hex.size() == 8) {
        auto pair = [&](size_t i) { return static_cast<uint8_t>(at(i) * 16 + at(i + 1)); };
        out = Rgba{pair(0), pair(2), pair(4), hex.size() == 8 ? pair(6) : uint8_t{255}};
        return true;
    }
    return false;
}

// One component: a number, or a percentage of full. alpha: a number is of
// 1, not of 255.
bool ParseComponent(const std::string& text, bool alpha, uint8_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    const std::string tail(end);
    double unit;
    if (tail == "%")
        unit = v / 100.0;
    else if (tail.empty())
        unit = alpha ? v : v / 255.0;
    else
        return false;
    if (!std::isfinite(unit)) return false;
    unit = std::clamp(unit, 0.0, 1.0);  // as CSS clamps values out of range
    out = static_cast<uint8_t>(std::lround(unit * 255.0));
    return true;
}

bool ParseFunction(const std::string& args, Rgba& out) {
    // "r, g, b[, a]" or "r g b[ / a]".
    std::vector<std::string> parts;
    std::string cur;
    bool slash = false;
    for (char c : args) {
        if (c == ',' || c == ' ' || c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
            if (c == '/') {
                if (slash || parts.size() != 3) return false;
                slash = true;
            }
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    if (parts.size() != 3 && parts.size() != 4) return false;
    Rgba c;
    if (!ParseComponent(parts[0], false, c.r) || !ParseComponent(parts[1], false, c.g) ||
        !ParseComponent(parts[2], false, c.b))
        return false;
    if (parts.size() == 4 && !ParseComponent(parts[3], true, c.a)) return false;
    out = c;
    return true;
}

}  // namespace

bool ParseCssColor(const std::string& text, Rgba& out) {
    std::string s;
    for (char c : text) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    if (s.empty()) return false;
    if (s[0] == '#') return ParseHex(s.substr(1), out);
    for (const char* fn : {"rgba(", "rgb("})
        if (s.rfind(fn, 0) == 0 && s.back() == ')') {
            const size_t open = std::strlen(fn);
            return ParseFunction(s.substr(open, s.size() - open - 1), out);
        }
    if (s == "transparent") {
        out = Rgba{0, 0, 0, 0};
        return true;
    }
    const auto it =
        std::lower_bound(std::begin(kNames), std::end(kNames), s,
                         [](const Named& n, const std::string& key) { return key.compare(n.name) > 0; });
    if (it != std::end(kNames) && s == it->name) {
        out = Rgba{static_cast<uint8_t>(it->rgb >> 16), static_cast<uint8_t>(it->rgb >> 8),
                   static_cast<uint8_t>(it->rgb), 255};
        return true;
    }
    // The six hex digits without their "#", as the tool always took them.
    if (s.size() == 6) return ParseHex(s, out);
    return false;
}

std::string ParseColor(const std::string& text, uint8_t rgba[4], const char* option) {
    Rgba c;
    if (!ParseCssColor(text, c))
        return std::string(option) + " '" + text +
               "' is not a colour: allowed a CSS name (red), #rgb, #rrggbb, #rrggbbaa, rgb(r, g, b) or "
               "rgba(r, g, b, a)";
    rgba[0] = c.r;
    rgba[1] = c.g;
    rgba[2] = c.b;
    rgba[3] = c.a;
    return {};
}

}  // namespace ko::host
