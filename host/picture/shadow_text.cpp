#include "picture/shadow_text.h"

#include <algorithm>
#include <cmath>
#include <string_view>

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

bool Space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && Space(s.front())) s.remove_prefix(1);
    while (!s.empty() && Space(s.back())) s.remove_suffix(1);
    return s;
}

// Text as a complaint quotes it: long text cut short.
std::string Shown(std::string_view s) {
    return s.size() > 60 ? std::string(s.substr(0, 57)) + "..." : std::string(s);
}

// 'TEXT', cut short when long. Built by appending: GCC 12 warns falsely
// (-Wrestrict) on a chain of + that begins with a literal.
std::string Quoted(std::string_view s) {
    std::string q = "'";
    q += Shown(s);
    q += "'";
    return q;
}

// The words of one shadow: runs of characters between spaces, a function
// ("rgb(...)", "drop-shadow(...)") being one word with its arguments.
// Returns an empty string or the complaint.
std::string Words(std::string_view text, std::vector<std::string_view>& out) {
    for (size_t i = 0; i < text.size();) {
        if (Space(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        int depth = 0;
        for (; j < text.size() && (depth > 0 || !Space(text[j])); ++j) {
            if (text[j] == '(') ++depth;
            if (text[j] == ')' && --depth < 0) return "a ')' closes nothing";
            if (depth == 0 && text[j] == ')') {
                ++j;
                break;
            }
        }
        if (depth > 0) return std::string(text.substr(i, text.find('(', i) - i + 1)) + " is not closed";
        out.push_back(text.substr(i, j - i));
        i = j;
    }
    return {};
}

// A length: a CSS number with px or without a unit; false for a word that
// is not one.
bool Length(std::string_view word, double& out) {
    std::string_view w = word;
    if (w.size() > 2 && w.substr(w.size() - 2) == "px") w.remove_suffix(2);
    return !w.empty() && ReadCssNumber(w, out) == w.size();
}

// Whole pixels of a length, halves away from zero; a length too large for
// any shadow is kept as +-1e15, which every range check refuses.
int64_t Pixels(double v) {
    return std::llround(std::clamp(v, -1e15, 1e15));
}

struct Parts {
    std::vector<double> lengths;
    std::string_view colour;
    bool inset = false;
};

// Whether a word begins as a number does: a digit, or a sign or point
// before one.
bool Numeric(std::string_view w) {
    size_t i = 0;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    if (i < w.size() && w[i] == '.') ++i;
    return i < w.size() && w[i] >= '0' && w[i] <= '9';
}

// Splits the words of one shadow into its lengths (standing together, at
// most most of them), its colour and inset.
std::string Split(const std::vector<std::string_view>& words, size_t most, bool insetAllowed, Parts& p) {
    bool lengthsDone = false;
    for (std::string_view w : words) {
        double v = 0;
        Rgba colour;
        if (insetAllowed && w == "inset") {
            if (p.inset) return "'inset' is given twice";
            p.inset = true;
        } else if (Length(w, v) && !lengthsDone && p.lengths.size() < most) {
            p.lengths.push_back(v);
            continue;
        } else if (!p.colour.empty()) {
            return Length(w, v) ? "the lengths must stand together"
                                : Quoted(w) + " follows the colour " + Quoted(p.colour);
        } else if (Length(w, v) && lengthsDone) {
            return "the lengths must stand together";
        } else if (Numeric(w) && !ReadCssColor(w, colour).empty()) {
            // Six hex digits without "#" are a colour, even after four lengths.
            return Length(w, v) ? "more than " + std::to_string(most) + " lengths"
                                : Quoted(w) + " is not a length in px";
        } else {
            p.colour = w;
        }
        if (!p.lengths.empty()) lengthsDone = true;
    }
    return {};
}

// One finished record, or the complaint.
std::string Record(const std::string& lead, int64_t x, int64_t y, int64_t blur, int64_t spread, bool inset,
                   std::string_view colour, const uint8_t fallback[4], const char* name, STYLESHADOW& out) {
    uint8_t rgba[4] = {fallback[0], fallback[1], fallback[2], 255};
    if (!colour.empty()) {
        Rgba c;
        if (std::string why = ReadCssColor(colour, c); !why.empty())
            return lead + ": " + Quoted(colour) + " is not a colour: " + why;
        rgba[0] = c.r, rgba[1] = c.g, rgba[2] = c.b, rgba[3] = c.a;
    }
    const std::string n(name);
    for (int64_t v : {x, y})
        if (v < -KS_MAX_OFFSET || v > KS_MAX_OFFSET)
            return RangeText(n + " offset", v, -KS_MAX_OFFSET, KS_MAX_OFFSET);
    if (blur < 0 || blur > KS_MAX_BLUR) return RangeText(n + " blur", blur, 0, KS_MAX_BLUR);
    if (spread < -KS_MAX_SPREAD || spread > KS_MAX_SPREAD)
        return RangeText(n + " spread", spread, -KS_MAX_SPREAD, KS_MAX_SPREAD);
    out = StyleShadow(int32_t(x), int32_t(y), int32_t(blur), int32_t(spread), ShadowColour(rgba),
                      rgba[3] * 100 / 255);
    if (inset) out.nFlags |= KSF_INNER;
    return {};
}

// "drop-shadow(x y [deviation] [colour])": the filter's third length is a
// standard deviation, which is half the blur radius box-shadow gives.
std::string DropShadow(std::string_view word, const uint8_t fallback[4], const char* name, STYLESHADOW& out) {
    const std::string lead = std::string(name) + " '" + Shown(word) + "'";
    std::vector<std::string_view> words;
    if (std::string err = Words(word.substr(12, word.size() - 13), words); !err.empty())
        return lead + ": " + err;
    Parts p;
    if (std::string err = Split(words, 3, false, p); !err.empty()) return lead + ": " + err;
    if (p.lengths.size() < 2)
        return lead + " needs at least an x and a y offset: \"drop-shadow(x y deviation colour)\"";
    p.lengths.resize(3, 0);
    if (p.lengths[2] < 0) return lead + ": a negative deviation";
    return Record(lead, Pixels(p.lengths[0]), Pixels(p.lengths[1]), Pixels(p.lengths[2] * 2), 0, false,
                  p.colour, fallback, name, out);
}

// One shadow of the list, box-shadow's form or one or more drop-shadow()s.
std::string OneShadow(std::string_view item, const uint8_t fallback[4], const char* name,
                      std::vector<STYLESHADOW>& out) {
    const std::string lead = std::string(name) + " '" + Shown(item) + "'";
    std::vector<std::string_view> words;
    if (std::string err = Words(item, words); !err.empty()) return lead + ": " + err;
    if (!words.empty() && words[0].substr(0, 12) == "drop-shadow(") {
        for (std::string_view w : words) {
            if (w.substr(0, 12) != "drop-shadow(")
                return lead + ": " + Quoted(w) +
                       " follows drop-shadow(): a filter list holds drop-shadow()s alone";
            STYLESHADOW one{};
            if (std::string err = DropShadow(w, fallback, name, one); !err.empty()) return err;
            out.push_back(one);
        }
        return {};
    }
    Parts p;
    if (std::string err = Split(words, 4, true, p); !err.empty()) return lead + ": " + err;
    if (p.lengths.size() < 2) return lead + " needs at least an x and a y offset: \"x y blur spread colour\"";
    p.lengths.resize(4, 0);
    STYLESHADOW one{};
    if (std::string err = Record(lead, Pixels(p.lengths[0]), Pixels(p.lengths[1]), Pixels(p.lengths[2]),
                                 Pixels(p.lengths[3]), p.inset, p.colour, fallback, name, one);
        !err.empty())
        return err;
    out.push_back(one);
    return {};
}

}  // namespace

std::string ParseShadowList(const std::string& text, const uint8_t fallback[4], size_t room,
                            std::vector<STYLESHADOW>& out, const char* name) {
    const std::string lead = std::string(name) + " '" + Shown(text) + "'";
    if (text.size() > kMaxShadowText)
        return std::string(name) + " is longer than " + std::to_string(kMaxShadowText) + " characters";
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // The list's items: split at the commas outside parentheses.
    std::vector<std::string_view> items;
    const std::string_view all(lower);
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && all[i] == '(') ++depth;
        if (i < all.size() && all[i] == ')' && --depth < 0) return lead + ": a ')' closes nothing";
        if (i == all.size() || (depth == 0 && all[i] == ',')) {
            const std::string_view item = Trim(all.substr(start, i - start));
            if (item.empty())
                return all.find_first_not_of(" \t\n\r\f") == std::string_view::npos
                           ? lead + " needs at least an x and a y offset: \"x y blur spread colour\""
                           : lead + ": an empty shadow in the list";
            items.push_back(item);
            start = i + 1;
        }
    }
    std::vector<STYLESHADOW> got;
    for (std::string_view item : items) {
        if (std::string err = OneShadow(item, fallback, name, got); !err.empty()) return err;
        if (got.size() > room)
            return lead + ": a stack holds at most " + std::to_string(KS_MAX_STACK) + " shadows";
    }
    out.insert(out.end(), got.begin(), got.end());
    return {};
}

std::string ParseShadowText(const std::string& text, const uint8_t fallback[4], STYLESHADOW& out,
                            const char* name) {
    std::vector<STYLESHADOW> one;
    if (std::string err = ParseShadowList(text, fallback, KS_MAX_STACK, one, name); !err.empty()) return err;
    if (one.size() != 1) return std::string(name) + " '" + Shown(text) + "' holds more than one shadow";
    out = one[0];
    return {};
}

}  // namespace ko::host
