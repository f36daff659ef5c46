/*
 * Turns the command's options and an item's JSON parameters into one checked shadow request.
 * CommandOptions gives the starting values, ApplyItemParams lays the item's own over them,
 * checking mainly their JSON types, and ResolveShadow then checks ranges and combinations and
 * fills the ItemShadow. Each step that can fail returns the first fault as text and an empty
 * string on success.
 */
#include "item_shadow.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "manifest.h"
#include "picture/css_color.h"
#include "style_calls.h"

namespace kocli {
namespace {

using nlohmann::json;

constexpr const char* kParamNames =
    "type, x, y, scale, softness, harden, engine, floorLimit, color, opacity, mask";

std::string Integer(const std::string& name, const json& v, int64_t& out) {
    // Must come before the signed read: is_number_integer also accepts unsigned values, and
    // 9223372036854775808 would turn negative in an int64_t. A number written as 2.0 is a float
    // and is refused below.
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
    if (!v.is_array()) return Text("color", v, out);
    // Three or four elements, each a whole number of 0..255. An unsigned value too large for
    // int64_t converts to a negative one, so it fails the range test as well.
    bool ok = v.size() == 3 || v.size() == 4;
    for (const json& c : v)
        ok = ok && c.is_number_integer() && c.get<int64_t>() >= 0 && c.get<int64_t>() <= 255;
    if (!ok) return "color " + Excerpt(v) + " is not [r, g, b] or [r, g, b, a] of 0..255";
    // Room for '#', eight hex digits and the closing zero; the range check above keeps each part
    // to two digits. [255, 128, 0] becomes "#ff8000ff", opaque because no alpha was given.
    char text[10];
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", v[0].get<int>(), v[1].get<int>(), v[2].get<int>(),
                  v.size() == 4 ? v[3].get<int>() : 255);
    out = text;
    return {};
}

}  // namespace

ItemOptions CommandOptions(const MakeOptions& m) {
    ItemOptions o;
    o.shadow = m.shadow;
    o.style = m.style;
    o.color = m.color;
    o.opacity = m.opacity;
    o.mask = m.in.mask;
    return o;
}

// Parameters are applied one by one, so after a fault o already holds those that came before it
// and should not be used.
std::string ApplyItemParams(const json& params, ItemOptions& o) {
    for (const auto& [key, v] : params.items()) {
        std::string err;
        if (key == "type") {
            err = Text(key, v, o.shadow.type);
        } else if (key == "x") {
            // The Given flags set beside a value let the later checks tell a stated value from a
            // default, even when both are equal.
            err = Integer(key, v, o.shadow.x);
            o.shadow.xGiven = true;
        } else if (key == "y") {
            err = Integer(key, v, o.shadow.y);
            o.shadow.yGiven = true;
        } else if (key == "scale") {
            err = Integer(key, v, o.shadow.scale);
        } else if (key == "softness") {
            err = Integer(key, v, o.shadow.softness);
            // Softness raises the same flag as engine, so stating either counts as having chosen
            // an engine.
            o.style.engineGiven = true;
        } else if (key == "harden") {
            if (!v.is_boolean())
                err = "harden must be true or false, not " + Excerpt(v);
            else
                o.shadow.harden = v.get<bool>();
        } else if (key == "engine") {
            err = Text(key, v, o.shadow.engine);
            o.style.engineGiven = true;
        } else if (key == "floorLimit") {
            int64_t limit = 0;
            err = Integer(key, v, limit);
            o.shadow.floorLimit = limit;
        } else if (key == "color") {
            err = Colour(v, o.color);
        } else if (key == "opacity") {
            err = Integer(key, v, o.opacity);
        } else if (key == "mask") {
            err = Text(key, v, o.mask);
        } else {
            err = "unknown parameter '" + Excerpt(key) + "': allowed " + kParamNames;
        }
        if (!err.empty()) return err;
    }
    // As koshadow.batch does, a floor limit is checked whatever the type
    // and left unused by the others.
    const std::optional<int64_t> limit = o.shadow.floorLimit;
    // This waits until the loop is done because the type may come after the limit, and either may
    // come from the command instead of the item.
    if (!limit) return {};
    if (*limit < 1 || *limit > std::numeric_limits<int32_t>::max())
        return "floorLimit " + std::to_string(*limit) + " is out of range: allowed 1.." +
               std::to_string(std::numeric_limits<int32_t>::max());
    // A type name that ParseType does not know leaves the limit in place. For a known type other
    // than the floor ones the limit moves to unusedFloorLimit, so the shadow ignores it but
    // ResolveShadow can still report it.
    const std::optional<int32_t> type = ParseType(o.shadow.type);
    if (type && *type != ST_FLOOR && *type != ST_FLOOR_MIRROR) {
        o.unusedFloorLimit = limit;
        o.shadow.floorLimit.reset();
    }
    return {};
}

std::string ResolveShadow(const ItemOptions& o, bool shadowOnly, ItemShadow& out) {
    // --type inner is a style of its own: the rest of the shadow options are
    // checked as for an offset shadow.
    ShadowOptions classic = o.shadow;
    if (classic.type == "inner") classic.type = "right-down";
    // All four checks run, left to right, before the loop looks at their results, so out is filled
    // in even by those after a failing one; the first complaint in this order is returned.
    for (std::string err : {CheckMaskName(o.mask, out.source), CheckShadow(classic, false, out.req),
                            ParseColor(o.color, out.rgba), CheckOpacity(o.opacity)})
        if (!err.empty()) return err;
    // Gets the original options, in which the type may still be "inner", and needs the colour
    // parsed above.
    if (std::string err = CheckStyle(o.shadow, o.style, out.rgba, o.opacity, shadowOnly, out.req);
        !err.empty())
        return err;
    std::copy(out.rgba, out.rgba + 3, out.style.rgb);
    out.style.alpha = out.rgba[3];
    out.style.opacity = static_cast<int32_t>(o.opacity);
    out.opacity = o.opacity;
    out.mask = o.mask;
    // For type right-down with floorLimit 50, this gives 50 although the request itself was built
    // without it.
    out.floorLimit = o.unusedFloorLimit ? *o.unusedFloorLimit : out.req.EffectiveFloorLimit();
    return {};
}

}  // namespace kocli
