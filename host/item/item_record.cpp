/*
 * Writes the settings of a checked item, and the places its parts take on the canvas, as JSON.
 * FullParams starts from ShadowParams, which leaves out what the type ignores, and turns colours
 * and opacities into the values drawn. KeyParams instead lists a fixed core whatever the type,
 * then adds further options only where they are switched on, given or differ from their default.
 * Both take the round blur's looks from StyleParams, whose raw numbers FullParams rewrites and
 * KeyParams keeps.
 */
#include "item/item_record.h"

#include <cstdio>
#include <string>

namespace ko::host {

using nlohmann::json;

namespace {

// The engines' softness: the amount, or "XxY" for one across and another
// down.
json SoftnessParam(const ShadowRequest& req) {
    // A number for one amount and a string such as "8x3" for two, the same two forms
    // ApplyItemParams accepts.
    if (!req.softnessY) return req.param.nSoftness;
    return std::to_string(req.param.nSoftness) + "x" + std::to_string(*req.softnessY);
}

// The parameters as used: those the type ignores are left out.
json ShadowParams(const ShadowRequest& req) {
    const SHADOWPARAM& p = req.param;
    json j{{"type", TypeName(p.nType)}};
    if (p.nType != ST_CENTER) {
        j["x"] = p.nX;
        j["y"] = p.nY;
    }
    j["scale"] = p.nScale;
    j["softness"] = SoftnessParam(req);
    j["harden"] = req.harden != 0;
    j["engine"] = req.softBlur ? "soft" : "pyramid";
    if (req.IsFloor()) j["floorLimit"] = req.EffectiveFloorLimit();
    // With a style the round blur makes the shadow, so softness goes, and update overwrites the
    // engine set above with "round".
    if (req.style) {
        j.erase("softness");
        j.update(StyleParams(*req.style));
    }
    return j;
}

}  // namespace

json Rect(int64_t left, int64_t top, int64_t width, int64_t height) {
    return json{{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}

// Contact and lights each return early, so their records have no "shadows" list; callers must test
// for it before they walk it. A long shadow is added beside the list and does not replace it.
json StyleParams(const StyleRequest& style) {
    nlohmann::json j{{"engine", "round"}, {"dither", style.dither}};
    if (style.contact) {
        j["contact"] = {{"nearBlur", style.grading.nNearBlur},
                        {"farBlur", style.grading.nFarBlur},
                        {"nearOpacity", style.grading.nNearOpacity},
                        {"farOpacity", style.grading.nFarOpacity}};
        return j;
    }
    if (style.lights) {
        nlohmann::json lights = nlohmann::json::array();
        for (int32_t i = 0; i < style.lighting.nCount; ++i) {
            const LIGHT& l = style.lighting.aLights[i];
            lights.push_back({{"azimuth", l.nAzimuth},
                              {"elevation", l.nElevation},
                              {"size", l.nSize},
                              {"strength", l.nStrength}});
        }
        j["lights"] = lights;
        j["tilt"] = style.lighting.nTilt;
        return j;
    }
    if (style.longShadow)
        j["longShadow"] = {{"angle", style.look.nAngle},
                           {"length", style.look.nLength},
                           {"endOpacity", style.look.nEndOpacity},
                           {"lineBlur", style.longBlur}};
    nlohmann::json list = nlohmann::json::array();
    for (const STYLESHADOW& s : style.shadows) {
        // With KSF_BLUR_Y set, nReserved carries the radius down the columns: 12 and 4 are written
        // as [12, 4], a single radius as plain 12.
        nlohmann::json one{{"blur", (s.nFlags & KSF_BLUR_Y) ? nlohmann::json::array({s.nBlur, s.nReserved})
                                                            : nlohmann::json(s.nBlur)},
                           {"spread", s.nSpread},
                           {"opacity", s.nOpacity},
                           {"inner", (s.nFlags & KSF_INNER) != 0}};
        if (s.nFlags & KSF_ANGLE) {
            one["angle"] = s.nAngle;
            one["distance"] = s.nDistance;
        } else {
            one["x"] = s.nX;
            one["y"] = s.nY;
        }
        // Only stacked shadows have a colour of their own. It is left as a number here.
        if (style.stack) one["color"] = s.nColor;
        list.push_back(one);
    }
    j["shadows"] = list;
    return j;
}

// Every parameter the picture was made with: those of the shadow, and the
// colour, the opacity it is drawn at and the mask it was made from. A
// shadow composited over the image states the opacity it is drawn at.
json FullParams(const CheckedItem& s, bool shadowOnly) {
    json j = ShadowParams(s.req);
    char colour[10];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x%02x", s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3]);
    j["mask"] = s.options.mask;
    // The mask alone is not drawn in a colour, so neither colour nor opacity is stated.
    if (shadowOnly) return j;
    j["color"] = colour;
    j["opacity"] = s.options.opacity;
    const bool stacked = s.req.style && s.req.style->stack;
    if (stacked && j.contains("shadows"))
        for (json& one : j["shadows"])
            if (one.contains("color") && one["color"].is_number()) {
                // Eight bytes hold '#', six digits and the closing zero; the & 0xFFFFFF keeps the
                // number to six digits. 255 becomes "#0000ff".
                char own[8];
                std::snprintf(own, sizeof own, "#%06x", one["color"].get<unsigned>() & 0xFFFFFFu);
                one["color"] = own;
            }
    if (s.req.style && !stacked && j.contains("shadows"))
        for (json& one : j["shadows"]) {
            // The shadow's own opacity, the item's and the colour's alpha become one percentage,
            // multiplied first so that only the final division rounds down: 80, 60 and alpha 255
            // give 48, and alpha 128 gives 24.
            one["opacity"] = one["opacity"].get<int64_t>() * s.style.opacity * s.style.alpha / (100 * 255);
            // Seven characters keep "#rrggbb" and drop the alpha digits, as an alpha is already
            // counted in the opacity.
            one["color"] = std::string(colour, 7);
        }
    return j;
}

// The placement, the canvas and where the image and the shadow lie on it.
void AddLayout(json& j, const SHADOWPOS& pos, int32_t width, int32_t height, const Layout& l) {
    // placement and shadow share one size but not one origin: the first keeps the corner from pos,
    // the second has the layout's corner on the canvas.
    j["placement"] = Rect(pos.nLeft, pos.nTop, pos.nWidth, pos.nHeight);
    j["canvas"] = json{{"width", l.width}, {"height", l.height}};
    j["image"] = Rect(l.imageLeft, l.imageTop, width, height);
    j["shadow"] = Rect(l.shadowLeft, l.shadowTop, pos.nWidth, pos.nHeight);
}

// x, y and floorLimit are written even for types that ignore them, unlike in ShadowParams.
json KeyParams(const CheckedItem& s) {
    const ItemOptions& m = s.options;
    const ShadowRequest& req = s.req;
    char color[10];
    std::snprintf(color, sizeof color, "#%02x%02x%02x%02x", s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3]);
    json j{{"type", TypeName(req.param.nType)},
           {"x", req.param.nX},
           {"y", req.param.nY},
           {"scale", req.param.nScale},
           {"softness", SoftnessParam(req)},
           {"harden", req.harden != 0},
           {"engine", req.softBlur ? "soft" : "pyramid"},
           {"floorLimit", s.floorLimit},
           {"color", color},
           {"opacity", m.opacity},
           {"mask", m.mask}};
    // Nested under its own name, so the style's "engine" does not overwrite the one above.
    if (req.style) j["style"] = StyleParams(*req.style);
    if (m.shadowOnly) j["shadowOnly"] = true;
    if (!m.format.empty()) j["format"] = m.format;
    if (!m.background.empty()) j["background"] = m.background;
    // The values compared with here and below repeat the defaults in ItemOptions; a default
    // changed there must be changed here too, or the record would leave out the wrong value.
    if (m.quality != 90) j["quality"] = m.quality;
    if (m.lossless) j["lossless"] = true;
    if (m.compression != -1) j["compression"] = m.compression;
    if (!m.filter.empty()) j["filter"] = m.filter;
    // The key colour and tolerance matter only when the mask is made from them, so they are left
    // out for other masks.
    if (m.mask == "key") j["key"] = json{{"color", m.key}, {"tolerance", m.tolerance}};
    // The looks laid over the shadow, where given.
    if (!m.background.empty() && m.fit != "cover") j["fit"] = m.fit;
    if (m.blend != "normal") j["blend"] = m.blend;
    if (m.linear) j["linear"] = true;
    if (!m.reflection.empty()) j["reflection"] = m.reflection;
    if (m.tint) j["tint"] = true;
    if (m.keepShadow)
        j["keepShadow"] =
            json{{"threshold", m.keepThreshold}, {"reach", m.keepReach}, {"depth", m.keepDepth}};
    return j;
}

}  // namespace ko::host
