/*
 * Lays a JSON object of named parameters over an ItemOptions that already holds starting values.
 * ApplyItemParams walks the object and hands each value to a small reader for its kind (integer,
 * text, colour, flag, list). The readers return an empty string or the fault, and the first fault
 * ends the walk. Arrays and objects are rewritten as the text the command line would give, so that
 * one later parser serves both. Rules that join two parameters, such as the floor limit and the
 * type, wait until the walk is over.
 */
#include "item/item_params.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "image/codec.h"
#include "item/item_check.h"
#include "item/manifest.h"

namespace ko::host {
namespace {

using nlohmann::json;

// Text for the unknown-parameter message alone; nothing is looked up in it. A name added to the
// chain in ApplyItemParams has to be added here by hand. The spelling floor_limit is accepted too
// but not listed.
constexpr const char* kParamNames =
    "type, x, y, scale, softness, harden, engine, floorLimit, color, opacity, mask, key, tolerance, blur, "
    "spread, choke, angle, distance, inner, shadows, contact, preset, dither, long_shadow, lights, tilt, "
    "background, fit, blend, linear, reflection, tint, keep_shadow, keep_threshold, keep_reach, keep_depth, "
    "format, quality, lossless, compression, filter";

// Takes whole JSON numbers only: 3.0 is a float and is refused, and so is "3". On a fault out
// keeps its old value.
std::string Integer(const std::string& name, const json& v, int64_t& out) {
    // The JSON library counts unsigned numbers as integers too, so this test must come first:
    // 9223372036854775808 would pass the next one and turn negative in the conversion to int64_t.
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
        return name + " " + Excerpt(v) + " is out of range";
    if (!v.is_number_integer()) return name + " must be an integer, not " + Excerpt(v);
    out = v.get<int64_t>();
    return {};
}

std::string Text(const std::string& name, const json& v, std::string& out) {
    if (!v.is_string()) return name + " must be a string, not " + Excerpt(v);
    out = v.get<std::string>();
    return {};
}

// A colour as text, or as [r, g, b] or [r, g, b, a] of 0..255.
std::string Colour(const json& v, std::string& out) {
    // A string is passed on unread, so a malformed colour is not noticed here. ApplyItemParams
    // relies on this for background, where the text may be a file name.
    if (!v.is_array()) return Text("color", v, out);
    bool ok = v.size() == 3 || v.size() == 4;
    // Once ok is false the && stops before get, which would throw on an element that is not a
    // number.
    for (const json& c : v)
        ok = ok && c.is_number_integer() && c.get<int64_t>() >= 0 && c.get<int64_t>() <= 255;
    if (!ok) return "color " + Excerpt(v) + " is not [r, g, b] or [r, g, b, a] of 0..255";
    // Ten bytes hold '#', eight hex digits and the closing zero, which is enough only because the
    // components were checked to be 0..255. [255, 128, 0] gives "#ff8000ff", the missing alpha
    // counting as 255.
    char text[10];
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", v[0].get<int>(), v[1].get<int>(), v[2].get<int>(),
                  v.size() == 4 ? v[3].get<int>() : 255);
    out = text;
    return {};
}

std::string Flag(const std::string& name, const json& v, bool& out) {
    if (!v.is_boolean()) return name + " must be true or false, not " + v.dump();
    out = v.get<bool>();
    return {};
}

// Unlike Integer, this writes out even on a fault, as 0. The caller must therefore stop on the
// error and not use the option.
std::string Optional(const std::string& name, const json& v, std::optional<int64_t>& out) {
    int64_t n = 0;
    std::string err = Integer(name, v, n);
    out = n;
    return err;
}

// Integers joined by commas: "2,20" of [2, 20], as the options write them.
std::string Joined(const std::string& name, const json& v, std::string& out) {
    // Text goes through as it stands: neither its syntax nor, for an array, the number of elements
    // is checked here.
    if (v.is_string()) return Text(name, v, out);
    if (!v.is_array() || v.empty())
        return name + " must be a string or an array of integers, not " + v.dump();
    // The option may still hold the text it started with; besides, an empty out is what marks the
    // first number, which gets no comma.
    out.clear();
    for (const json& n : v) {
        int64_t k = 0;
        if (std::string err = Integer(name, n, k); !err.empty()) return err;
        out += (out.empty() ? "" : ",") + std::to_string(k);
    }
    return {};
}

// The fields of an object, in the order given, joined as Joined does;
// a field left out takes its default, the first ones are required.
std::string Fields(const std::string& name, const json& v, std::initializer_list<const char*> keys,
                   size_t required, std::initializer_list<int64_t> defaults, std::string& out) {
    // The values are gathered by the order of keys, not by the object's own, since the joined text
    // tells them apart by position alone. Joined then checks that they are integers.
    json list = json::array();
    size_t k = 0;
    for (const char* key : keys) {
        // The defaults belong to the keys after the required ones, hence k - required. With four
        // keys, two required and defaults 5 and 100, the third key left out gives 5 and the fourth
        // 100.
        if (v.contains(key))
            list.push_back(v[key]);
        else if (k < required)
            return name + " " + v.dump() + " lacks " + key;
        else
            list.push_back(*(defaults.begin() + (k - required)));
        ++k;
    }
    // Catches a misspelt optional key, which would otherwise quietly take its default. A misspelt
    // required key has already been reported above as lacking.
    for (const auto& item : v.items()) {
        const std::string& key = item.key();
        if (std::find_if(keys.begin(), keys.end(), [&](const char* want) { return key == want; }) ==
            keys.end())
            return name + ": unknown key '" + key + "'";
    }
    return Joined(name, list, out);
}

// A shadow as --shadow writes it, from its text or from an object of x, y,
// blur, spread, color and inner.
std::string ShadowEntry(const json& v, std::string& out) {
    if (v.is_string()) return Text("shadows", v, out);
    if (!v.is_object()) return "shadows entries are CSS text or objects, not " + v.dump();
    out.clear();
    // The four lengths are written by position, so a blur or spread left out must still put down
    // its 0; otherwise a spread given alone would be read as the blur. The " 0" can start with a
    // space because x and y, which are required, come before it.
    for (const char* key : {"x", "y", "blur", "spread"}) {
        if (!v.contains(key)) {
            if (key[0] == 'x' || key[0] == 'y') return "shadows entry " + v.dump() + " lacks " + key;
            out += " 0";
            continue;
        }
        int64_t n = 0;
        if (std::string err = Integer(std::string("shadows ") + key, v[key], n); !err.empty()) return err;
        out += (out.empty() ? "" : " ") + std::to_string(n);
    }
    // The JSON library's default object is sorted by key, so the colour comes before "inset"
    // however the entry was written. x 0, y 4, blur 12, color [0, 0, 0, 128] and inner true give
    // "0 4 12 0 #00000080 inset".
    for (const auto& [key, value] : v.items()) {
        if (key == "color") {
            std::string colour;
            if (std::string err = Colour(value, colour); !err.empty()) return err;
            out += " " + colour;
        } else if (key == "inner") {
            bool inner = false;
            if (std::string err = Flag("shadows inner", value, inner); !err.empty()) return err;
            if (inner) out += " inset";
        } else if (key != "x" && key != "y" && key != "blur" && key != "spread") {
            return "shadows: unknown key '" + key + "': allowed x, y, blur, spread, color, inner";
        }
    }
    return {};
}

}  // namespace

// Leaves s untouched when the text does not parse. On success blurY is assigned even if empty, so
// that a second radius from the starting options does not outlive a new single one.
bool ParseBlur(const std::string& text, StyleOptions& s) {
    int64_t across = 0;
    std::optional<int64_t> down;
    if (!ParseAcrossDown(text, across, down)) return false;
    s.blur = across;
    s.blurY = down;
    return true;
}

// The keys come in the JSON library's sorted order, not in the order written, so a branch cannot
// count on another parameter having been applied. After a fault the parameters already visited
// stay in o, which is then only partly changed.
std::string ApplyItemParams(const json& params, ItemOptions& o) {
    for (const auto& [key, v] : params.items()) {
        std::string err;
        if (key == "type") {
            err = Text(key, v, o.shadow.type);
        } else if (key == "x") {
            err = Integer(key, v, o.shadow.x);
            // Records that x was named, which the value cannot show: an x of 10 given by the user
            // looks the same as the default.
            o.shadow.xGiven = true;
        } else if (key == "y") {
            err = Integer(key, v, o.shadow.y);
            o.shadow.yGiven = true;
        } else if (key == "scale") {
            err = Integer(key, v, o.shadow.scale);
        } else if (key == "softness") {
            // An amount, or "XxY" as the command line takes it.
            if (v.is_string())
                err = ParseSoftness(v.get<std::string>(), o.shadow);
            else if ((err = Integer(key, v, o.shadow.softness)).empty())
                o.shadow.softnessY.reset();
            // Naming a softness in either form chooses the library's engines over the round blur,
            // just as naming an engine does.
            o.shadow.engineGiven = true;
        } else if (key == "harden") {
            if (!v.is_boolean())
                err = "harden must be true or false, not " + Excerpt(v);
            else
                o.shadow.harden = v.get<bool>();
        } else if (key == "engine") {
            err = Text(key, v, o.shadow.engine);
            o.shadow.engineGiven = true;
        } else if (key == "floorLimit" || key == "floor_limit") {
            // Only the kind of value is checked here. The range, and whether the type uses a
            // limit, are settled after the loop, since "type" sorts after "floorLimit".
            int64_t limit = 0;
            err = Integer(key, v, limit);
            o.shadow.floorLimit = limit;
        } else if (key == "color") {
            err = Colour(v, o.color);
        } else if (key == "opacity") {
            err = Integer(key, v, o.opacity);
        } else if (key == "mask") {
            err = Text(key, v, o.mask);
        } else if (key == "blur" && v.is_array()) {
            // [across, down]: two radii, as --blur XxY.
            if (v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer())
                err = "blur must be a radius or [across, down], not " + Excerpt(v);
            else
                o.style.blur = v[0].get<int64_t>(), o.style.blurY = v[1].get<int64_t>();
        } else if (key == "blur" && v.is_string()) {
            if (!ParseBlur(v.get<std::string>(), o.style))
                err = "blur " + Excerpt(v) + " is not a radius or XxY";
        } else if (key == "blur") {
            err = Optional(key, v, o.style.blur);
            // A single radius replaces both: a blurY left from the starting options would keep the
            // blur uneven.
            o.style.blurY.reset();
        } else if (key == "spread") {
            err = Optional(key, v, o.style.spread);
        } else if (key == "choke") {
            err = Optional(key, v, o.style.choke);
        } else if (key == "angle") {
            err = Optional(key, v, o.style.angle);
        } else if (key == "distance") {
            err = Optional(key, v, o.style.distance);
        } else if (key == "tilt") {
            err = Optional(key, v, o.style.tilt);
        } else if (key == "inner") {
            bool inner = false;
            err = Flag(key, v, inner);
            // inner false leaves the type as it is; it does not undo a type of "inner" set in the
            // starting options.
            if (inner) o.shadow.type = "inner";
        } else if (key == "dither") {
            err = Flag(key, v, o.style.dither);
        } else if (key == "preset") {
            err = Text(key, v, o.style.preset);
        } else if (key == "contact") {
            err = Joined(key, v, o.style.contact);
        } else if (key == "long_shadow") {
            // An angle of 45 and a length of 60 alone give "45,60,0,0".
            err = v.is_object() ? Fields(key, v, {"angle", "length", "end_opacity", "line_blur"}, 2, {0, 0},
                                         o.style.longShadow)
                                : Joined(key, v, o.style.longShadow);
        } else if (key == "shadows" || key == "lights") {
            std::vector<std::string>& list = key == "shadows" ? o.style.shadows : o.style.lights;
            // The item's list replaces the one in the starting options and is not added to it. An
            // empty array is refused, so it cannot serve to remove the shadows or lights o started
            // with.
            list.clear();
            if (!v.is_array() || v.empty()) {
                err = key + " must be a non-empty array, not " + v.dump();
            } else {
                for (const json& one : v) {
                    std::string text;
                    // For lights an object of azimuth 315 and elevation 45 becomes "315,45,5,100",
                    // while an array such as [315, 45] stays "315,45" with no defaults filled in.
                    err = key == "shadows"  ? ShadowEntry(one, text)
                          : one.is_object() ? Fields(key, one, {"azimuth", "elevation", "size", "strength"},
                                                     2, {5, 100}, text)
                                            : Joined(key, one, text);
                    if (!err.empty()) break;
                    list.push_back(text);
                }
            }
        } else if (key == "key") {
            err = Colour(v, o.key);
        } else if (key == "tolerance") {
            err = Integer(key, v, o.tolerance);
        } else if (key == "background") {
            err = Colour(v, o.background);
        } else if (key == "fit") {
            err = Text(key, v, o.fit);
        } else if (key == "blend") {
            err = Text(key, v, o.blend);
        } else if (key == "linear") {
            err = Flag(key, v, o.linear);
        } else if (key == "reflection") {
            // A start of 40 and a length of 30 give "40,30,0": only the blur may be left out.
            err = v.is_object() ? Fields(key, v, {"start", "length", "blur"}, 2, {0}, o.reflection)
                                : Joined(key, v, o.reflection);
        } else if (key == "tint") {
            err = Flag(key, v, o.tint);
        } else if (key == "keep_shadow") {
            err = Flag(key, v, o.keepShadow);
        } else if (key == "keep_threshold") {
            err = Integer(key, v, o.keepThreshold);
        } else if (key == "keep_reach") {
            err = Integer(key, v, o.keepReach);
        } else if (key == "keep_depth") {
            err = Integer(key, v, o.keepDepth);
        } else if (key == "lossless") {
            err = Flag(key, v, o.lossless);
        } else if (key == "compression") {
            err = Integer(key, v, o.compression);
        } else if (key == "filter") {
            err = Text(key, v, o.filter);
        } else if (key == "format") {
            err = Text(key, v, o.format);
            // The kind of value is tested first, so that a value that was no string gets its own
            // message and not one about the format o held before.
            if (err.empty() && !CanWrite(FormatOfName(o.format)))
                err = "format '" + o.format + "' is not a format written: allowed " + WritableFormats();
        } else if (key == "quality") {
            int64_t q = 0;
            err = Integer(key, v, q);
            // The range is tested here, both ends allowed; for other numbers, such as opacity and
            // tolerance, only the kind of value is tested.
            if (err.empty() && (q < 1 || q > 100))
                err = "quality " + std::to_string(q) + " is out of range: allowed 1..100";
            o.quality = q;
        } else {
            err = "unknown parameter '" + Excerpt(key) + "': allowed " + kParamNames;
        }
        if (!err.empty()) return err;
    }
    // As koshadow.batch does, a floor limit is checked whatever the type
    // and left unused by the others.
    const std::optional<int64_t> limit = o.shadow.floorLimit;
    // The limit may come from this object or from the options o started with; both are held to the
    // same range.
    if (!limit) return {};
    if (*limit < 1 || *limit > std::numeric_limits<int32_t>::max())
        return "floorLimit " + std::to_string(*limit) + " is out of range: allowed 1.." +
               std::to_string(std::numeric_limits<int32_t>::max());
    const std::optional<int32_t> type = ParseType(o.shadow.type);
    // Both floor types keep the limit. With type "right-down" and a limit of 40, floorLimit ends
    // empty and unusedFloorLimit holds 40. A type that ParseType does not know is not reported
    // here, and the limit stays where it was.
    if (type && *type != ST_FLOOR && *type != ST_FLOOR_MIRROR) {
        o.unusedFloorLimit = limit;
        o.shadow.floorLimit.reset();
    }
    return {};
}

}  // namespace ko::host
