/*
 * Turns the text of a CSS colour into 8-bit RGBA, or into a sentence saying why it cannot. The
 * text is trimmed and lower-cased, then tried as "#" hex, as a function call, as the word
 * transparent, as a name from the table and last as bare hex digits. A function call is cut into
 * words with their separators checked, each word becomes a number with a unit, and the values are
 * then converted to sRGB bytes. Failures travel up as returned strings, where empty means success,
 * and the caller's colour is written only on success.
 */
#include "picture/css_color.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

namespace ko::host {
namespace {

// One table entry, its colour packed as 0xRRGGBB and taken apart by shifts in ReadCssColor.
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

// Exact powers of ten a double holds.
constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

// Read without the C library, so that no locale's decimal mark and no
// library's rounding can change it: up to 19 significant digits, scaled by
// exact powers of ten.
size_t ReadCssNumber(std::string_view s, double& out) {
    // Returns how many characters the number took, so the caller can read the rest as a unit; 0
    // means no number, with out untouched. "12.5%" gives mantissa 125 and exponent -1, so out is
    // 12.5 and the result is 4.
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    uint64_t mantissa = 0;
    int digits = 0;
    int64_t exponent = 0;
    bool any = false;
    // Takes one digit into the mantissa. Leading zeros use up none of the 19 digits, but after the
    // point they still shift the exponent: "0.05" ends as mantissa 5, exponent -2.
    auto digit = [&](char c, bool fraction) {
        any = true;
        if (mantissa == 0 && c == '0') {
            if (fraction) --exponent;
            return;
        }
        // Nineteen digits always fit in 64 bits. Later digits are dropped; one before the point
        // still makes the number ten times larger, so it raises the exponent, while one after the
        // point changes nothing.
        if (digits < 19) {
            mantissa = mantissa * 10 + uint64_t(c - '0');
            ++digits;
            if (fraction) --exponent;
        } else if (!fraction) {
            ++exponent;
        }
    };
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') digit(s[i++], false);
    // A point counts only with a digit after it. ".5" is read whole, but "5." stops after the 5
    // and leaves the point to be refused as a unit.
    if (i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') digit(s[i++], true);
    }
    if (!any) return 0;
    // The exponent is read ahead with j, and i moves only once a digit is found, so an "e" that
    // merely begins a unit stays in the rest.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        bool down = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) down = s[j++] == '-';
        if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            int64_t e = 0;
            // The cap keeps a long run of exponent digits from overflowing e.
            for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j)
                e = std::min<int64_t>(e * 10 + (s[j] - '0'), 100000);
            exponent += down ? -e : e;
            i = j;
        }
    }
    double v = double(mantissa);
    if (mantissa != 0) {
        // The mantissa lies between 1 and 10^19, so at 400 the result is already infinite and at
        // -400 already zero. The clamp changes no result and bounds the loops below.
        exponent = std::clamp<int64_t>(exponent, -400, 400);
        // 1e22 is the largest power of ten a double holds exactly, so larger scales go in steps of
        // it: 1e30 is multiplied by 1e22, then by 1e8. The loops also leave the exponent within
        // the table. Negative powers divide, because 0.1 and its like are not exact.
        for (; exponent > 22; exponent -= 22) v *= 1e22;
        for (; exponent < -22; exponent += 22) v /= 1e22;
        v = exponent >= 0 ? v * kTens[exponent] : v / kTens[-exponent];
    }
    out = negative ? -v : v;
    return i;
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// A fixed set instead of isspace, whose answer depends on the locale.
bool Space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The result is a view into the same characters, so it lasts only as long as they do.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && Space(s.front())) s.remove_prefix(1);
    while (!s.empty() && Space(s.back())) s.remove_suffix(1);
    return s;
}

// Capitals give -1: ReadCssColor has lower-cased the text before any digit gets here.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Takes the digits without their "#". Length and digits are all checked before out is written, so
// a failed try leaves it alone.
bool ParseHex(std::string_view hex, Rgba& out) {
    if (hex.size() != 3 && hex.size() != 4 && hex.size() != 6 && hex.size() != 8) return false;
    for (char c : hex)
        if (HexDigit(c) < 0) return false;
    auto at = [&](size_t i) { return HexDigit(hex[i]); };
    // The short forms double each digit, which is a multiplication by 17: f becomes 255 and 8
    // becomes 136 (0x88). Without alpha digits the colour is opaque.
    if (hex.size() <= 4) {
        out = Rgba{uint8_t(at(0) * 17), uint8_t(at(1) * 17), uint8_t(at(2) * 17),
                   uint8_t(hex.size() == 4 ? at(3) * 17 : 255)};
    } else {
        auto pair = [&](size_t i) { return uint8_t(at(i) * 16 + at(i + 1)); };
        out = Rgba{pair(0), pair(2), pair(4), hex.size() == 8 ? pair(6) : uint8_t{255}};
    }
    return true;
}

// The keyword "none" has its own entry, apart from a plain number, because it counts as 0 but is
// refused in the comma form.
enum class Unit { kNone, kPercent, kDeg, kGrad, kRad, kTurn, kNoneKeyword };

// v stays in its unit's own scale: 50% is held as 50, not 0.5.
struct Value {
    double v = 0;
    Unit unit = Unit::kNone;
};

// 'WORD', built by appending: GCC 12 warns falsely (-Wrestrict) on a chain
// of + that begins with a literal.
std::string Quoted(std::string_view word) {
    std::string q = "'";
    q += word;
    q += "'";
    return q;
}

// Reads one word as a number and unit; returns an empty string on success, otherwise the reason.
std::string ReadValue(std::string_view word, Value& out) {
    if (word == "none") {
        out = Value{0, Unit::kNoneKeyword};
        return {};
    }
    double v = 0;
    const size_t n = ReadCssNumber(word, v);
    if (n == 0) return Quoted(word) + " is not a number";
    // A number such as 1e999 comes back infinite and must stop here, before the arithmetic on hues
    // and channels.
    if (!std::isfinite(v)) return Quoted(word) + " is too large";
    // The whole rest must equal a unit, so "10px" fails, and "rad" cannot be mistaken for "grad"
    // whatever the order of the table.
    const std::string_view unit = word.substr(n);
    static constexpr std::pair<std::string_view, Unit> kUnits[] = {
        {"", Unit::kNone},     {"%", Unit::kPercent}, {"deg", Unit::kDeg},
        {"grad", Unit::kGrad}, {"rad", Unit::kRad},   {"turn", Unit::kTurn},
    };
    for (const auto& [name, u] : kUnits)
        if (unit == name) {
            out = Value{v, u};
            return {};
        }
    return Quoted(word) + " has an unknown unit";
}

// round(unit * 255), halves up, of a fraction of full clamped to 0..1.
uint8_t Byte(double unit) {
    return uint8_t(std::floor(std::clamp(unit, 0.0, 1.0) * 255.0 + 0.5));
}

// The CSS Color 4 conversion of hsl() to sRGB, hue in degrees 0..360,
// saturation and lightness as fractions: one channel, n 0 (red), 8 (green)
// or 4 (blue).
double HslChannel(double n, double hue, double sat, double light) {
    // For hue 120, full saturation and lightness 0.5, a is 0.5. Red has k = 4 and gives 0, green
    // has k = 0 and gives 1, blue has k = 8 and gives 0: pure green. The hue must not be negative,
    // since fmod would keep the sign.
    const double k = std::fmod(n + hue / 30.0, 12.0);
    const double a = sat * std::min(light, 1.0 - light);
    return light - a * std::max(-1.0, std::min({k - 3.0, 9.0 - k, 1.0}));
}

// The values are views into the argument text, which must outlive this struct.
struct Args {
    std::vector<std::string_view> values;
    bool commas = false;  // the legacy form, "a, b, c[, d]"
};

// "a b c[ / d]" or "a, b, c[, d]".
std::string SplitArgs(std::string_view args, const std::string& fn, Args& out) {
    // Expects fn to be one of the names ReadFunction accepts, as only its first letters are looked
    // at. The value names sit at offsets 0, 2 and 4 of abc.
    const char* abc = fn[0] == 'r' ? "r g b" : fn[0] == 'h' && fn[1] == 's' ? "h s l" : "h w b";
    const std::string list = std::string{abc[0]} + ", " + abc[2] + ", " + abc[4];
    std::string shape = fn + "() takes 3 values and an optional alpha: " + fn + "(" + abc + " / alpha)";
    // The comma form is left out of the hint for hwb(), which ReadFunction refuses with commas.
    if (fn != "hwb") shape += " or " + fn + "(" + list + ", alpha)";
    std::vector<char> gaps;  // what stands between values i and i + 1
    char pending = 0;
    for (size_t i = 0; i < args.size();) {
        const char c = args[i];
        if (Space(c)) {
            ++i;
        } else if (c == ',' || c == '/') {
            // A separator needs a value before it and may not follow another one, so ",1" and
            // "1,,2" are both refused.
            if (pending || out.values.empty()) return shape;
            pending = c;
            ++i;
        } else if (c == '(' || c == ')') {
            // Brackets inside the arguments are refused, so nested calls such as calc() are not
            // read.
            return fn + "() holds a stray '" + std::string(1, c) + "'";
        } else {
            size_t j = i;
            while (j < args.size() && !Space(args[j]) && args[j] != ',' && args[j] != '/' && args[j] != '(' &&
                   args[j] != ')')
                ++j;
            if (out.values.size() == 4) return shape;
            // One gap is noted per pair of neighbours, and a comma or slash wins over the spaces
            // around it: "1 , 2" notes a comma.
            if (!out.values.empty()) gaps.push_back(pending ? pending : ' ');
            out.values.push_back(args.substr(i, j - i));
            pending = 0;
            i = j;
        }
    }
    // Refuses a separator left at the end and a wrong count. Three or four values mean two or
    // three gaps, so gaps[0] exists.
    if (pending || (out.values.size() != 3 && out.values.size() != 4)) return shape;
    out.commas = gaps[0] == ',';
    // The first gap settles the form and the others must agree. "1 2 3 / 0.5" passes with space,
    // space, slash; "1 2 3 4" and "1, 2, 3 / 0.5" do not.
    for (size_t g = 0; g < gaps.size(); ++g) {
        const char want = out.commas ? ',' : g == 2 ? '/' : ' ';
        if (gaps[g] != want) return shape;
    }
    return {};
}

// Works on a local colour and copies it to out at the very end, so an error at any step leaves out
// as it was. The name must match exactly, so a space before the bracket is refused.
std::string ReadFunction(const std::string& fn, std::string_view args, Rgba& out) {
    const bool rgb = fn == "rgb" || fn == "rgba", hsl = fn == "hsl" || fn == "hsla", hwb = fn == "hwb";
    if (!rgb && !hsl && !hwb) return fn + "() is not read: allowed rgb(), rgba(), hsl(), hsla() or hwb()";
    Args a;
    if (std::string err = SplitArgs(args, fn, a); !err.empty()) return err;
    if (hwb && a.commas) return "hwb() takes spaces, not commas: hwb(h w b / alpha)";
    Value v[4];
    for (size_t i = 0; i < a.values.size(); ++i) {
        if (std::string err = ReadValue(a.values[i], v[i]); !err.empty()) return err;
        if (a.commas && v[i].unit == Unit::kNoneKeyword) return "'none' is not allowed between commas";
    }
    auto bad = [&](size_t i, const char* want) { return Quoted(a.values[i]) + " is not " + want; };
    // In the rgb() branch nothing sets the alpha unless a fourth value is given; it then keeps the
    // initial value of Rgba.
    Rgba c;
    if (rgb) {
        uint8_t* channel[3] = {&c.r, &c.g, &c.b};
        // Numbers run 0..255 and percentages 0..100, clamped and rounded halves up: 127.5 and 50%
        // both give 128. With spaces the two kinds may mix; with commas all must match the first.
        for (size_t i = 0; i < 3; ++i) {
            const Unit u = v[i].unit;
            if (u != Unit::kNone && u != Unit::kPercent && u != Unit::kNoneKeyword)
                return bad(i, "a number or a percentage");
            if (a.commas && u != v[0].unit)
                return "rgb() with commas takes three numbers or three percentages";
            *channel[i] = u == Unit::kPercent ? Byte(v[i].v / 100.0)
                                              : uint8_t(std::floor(std::clamp(v[i].v, 0.0, 255.0) + 0.5));
        }
    } else {
        double hue = v[0].v;
        switch (v[0].unit) {
            case Unit::kNone:
            case Unit::kDeg:
            case Unit::kNoneKeyword:
                break;
            case Unit::kGrad:
                hue = hue * 360.0 / 400.0;
                break;
            case Unit::kRad:
                hue = hue * 180.0 / kPi;
                break;
            case Unit::kTurn:
                hue = hue * 360.0;
                break;
            case Unit::kPercent:
                return bad(0, "a hue (a number or an angle)");
        }
        // Brings the hue into one turn. fmod keeps the sign, so -30 needs the added 360 to become
        // 330, while 750 becomes 30.
        hue = std::fmod(hue, 360.0);
        if (hue < 0) hue += 360.0;
        double f[2];
        // With commas saturation and lightness must be percentages. With spaces plain numbers are
        // accepted on the same 0..100 scale, so "hsl(120 100 50)" equals "hsl(120 100% 50%)".
        for (size_t i = 1; i < 3; ++i) {
            const Unit u = v[i].unit;
            if (u != Unit::kPercent && (a.commas || (u != Unit::kNone && u != Unit::kNoneKeyword)))
                return bad(i, a.commas ? "a percentage" : "a percentage or a number");
            f[i - 1] = std::clamp(v[i].v, 0.0, 100.0) / 100.0;
        }
        double ch[3];
        if (hsl) {
            for (int i = 0; i < 3; ++i) ch[i] = HslChannel(i == 0 ? 0 : i == 1 ? 8 : 4, hue, f[0], f[1]);
        } else if (f[0] + f[1] >= 1.0) {
            // White and black together leave no room for the hue, so the result is a grey at
            // white's share: 60% and 60% give 0.5. The sum is at least 1, so the division is
            // sound.
            ch[0] = ch[1] = ch[2] = f[0] / (f[0] + f[1]);
        } else {
            // Takes the pure hue, squeezes it into what white and black leave, and lifts it by the
            // white. Red with 20% white and 30% black gives 1 x 0.5 + 0.2 = 0.7 in red and 0.2 in
            // the others.
            for (int i = 0; i < 3; ++i) {
                ch[i] = HslChannel(i == 0 ? 0 : i == 1 ? 8 : 4, hue, 1.0, 0.5);
                ch[i] *= 1.0 - f[0] - f[1];
                ch[i] += f[0];
            }
        }
        c = Rgba{Byte(ch[0]), Byte(ch[1]), Byte(ch[2]), 255};
    }
    // A plain alpha is a fraction and a percentage is divided first, so 0.5 and 50% both give 128.
    // Byte clamps what lies outside, and "none" gives 0.
    if (a.values.size() == 4) {
        const Unit u = v[3].unit;
        if (u != Unit::kNone && u != Unit::kPercent && u != Unit::kNoneKeyword)
            return bad(3, "an alpha (a number 0..1 or a percentage)");
        c.a = Byte(u == Unit::kPercent ? v[3].v / 100.0 : v[3].v);
    }
    out = c;
    return {};
}

const char kAllowed[] =
    "allowed a CSS name (red), transparent, #rgb, #rgba, #rrggbb, #rrggbbaa, rgb(), rgba(), hsl(), hsla() or "
    "hwb()";

}  // namespace

std::string ReadCssColor(std::string_view text, Rgba& out) {
    // The length is measured before trimming, so surrounding spaces count, and nothing is copied
    // from a text that is too long.
    if (text.size() > kMaxColorText) return "longer than " + std::to_string(kMaxColorText) + " characters";
    std::string s(Trim(text));
    // Names, units, hex digits and function names are all compared in lower case from here on. The
    // cast is needed because tolower is undefined for negative char values.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (s.empty()) return "it is empty";
    if (s[0] == '#')
        return ParseHex(std::string_view(s).substr(1), out) ? ""
                                                            : s + " is not #rgb, #rgba, #rrggbb or #rrggbbaa";
    // An opening bracket anywhere settles that this is a function. As the last character is then
    // checked to be ")", the length passed on cannot go below zero: "rgb(1 2 3)" passes 10 - 3 - 2
    // = 5 characters.
    if (const size_t open = s.find('('); open != std::string::npos) {
        const std::string fn = s.substr(0, open);
        if (s.back() != ')') return fn + "( is not closed";
        return ReadFunction(fn, std::string_view(s).substr(open + 1, s.size() - open - 2), out);
    }
    if (s == "transparent") {
        out = Rgba{0, 0, 0, 0};
        return {};
    }
    // Finds the first name not less than s, which may be a different name or the end, hence the
    // check that follows. A name added out of order could make this search miss entries.
    const auto it =
        std::lower_bound(std::begin(kNames), std::end(kNames), s,
                         [](const Named& n, const std::string& key) { return key.compare(n.name) > 0; });
    if (it != std::end(kNames) && s == it->name) {
        out = Rgba{uint8_t(it->rgb >> 16), uint8_t(it->rgb >> 8), uint8_t(it->rgb), 255};
        return {};
    }
    // Six hex digits without their "#", as the tool has always taken them.
    if (s.size() == 6 && ParseHex(s, out)) return {};
    // Also the answer to bare hex digits of any other length: "fff" needs its "#".
    return kAllowed;
}

// For callers that need no reason; out is unchanged when the result is false.
bool ParseCssColor(const std::string& text, Rgba& out) {
    return ReadCssColor(text, out).empty();
}

// Puts the caller's name for the value and the text itself in front of the reason. The four bytes
// are written in the order R, G, B, A, and only on success.
std::string ParseColor(const std::string& text, uint8_t rgba[4], const char* name) {
    Rgba c;
    if (std::string why = ReadCssColor(text, c); !why.empty()) {
        // A text over 60 characters is cut to 57 and three dots, keeping the message short.
        const std::string shown = text.size() > 60 ? text.substr(0, 57) + "..." : text;
        return std::string(name) + " '" + shown + "' is not a colour: " + why;
    }
    rgba[0] = c.r;
    rgba[1] = c.g;
    rgba[2] = c.b;
    rgba[3] = c.a;
    return {};
}

}  // namespace ko::host
