#include "style_calls.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "picture/shadow_text.h"

namespace kocli {
namespace {

// Stands in when --blur is absent, except for the long shadow, which then has no blur.
constexpr int32_t kDefaultBlur = 12;

// ANGLE,LENGTH[,END] of --long-shadow into the record.
std::string ParseLongShadow(const std::string& text, LONGSHADOW& out) {
    // Built up front because several exits below return the same complaint.
    const std::string what = "--long-shadow '" + text + "' is not ANGLE,LENGTH[,END]";
    int64_t v[3] = {0, 0, 0};
    const char* p = text.c_str();
    int32_t n = 0;
    while (n < 3) {
        char* end = nullptr;
        // strtoll reports overflow through errno but does not clear it on success, so a value left
        // by an earlier call would refuse a good number.
        errno = 0;
        v[n] = std::strtoll(p, &end, 10);
        if (end == p || errno) return what;
        ++n;
        if (*end == '\0') break;
        if (*end != ',') return what;
        p = end + 1;
    }
    // The length is required: "45" leaves n at 1 and is refused, while "45,200" passes with v[2]
    // still 0, so the far end has no opacity left.
    if (n < 2 || *p == '\0') return what;
    // The ranges are tested on the 64-bit values, before the casts to int32_t below could wrap a
    // huge number into a valid one.
    if (v[0] < -36000 || v[0] > 36000) return RangeText("--long-shadow angle", v[0], -36000, 36000);
    if (v[1] < 0 || v[1] > KL_MAX_LENGTH) return RangeText("--long-shadow length", v[1], 0, KL_MAX_LENGTH);
    if (v[2] < 0 || v[2] > 100) return RangeText("--long-shadow end opacity", v[2], 0, 100);
    out = LONGSHADOW{sizeof(LONGSHADOW), int32_t(v[0]), int32_t(v[1]), 100, int32_t(v[2]), 0};
    return {};
}

// The values of one --light into the record.
std::string ParseLight(const std::string& text, LIGHT& out) {
    const std::string what = "--light '" + text + "' is not AZIMUTH,ELEVATION[,SIZE[,STRENGTH]]";
    // The last two entries are the defaults of SIZE and STRENGTH. The loop overwrites only what
    // the text gives, so "135,45" becomes azimuth 135, elevation 45, size 5, strength 100.
    int64_t v[4] = {0, 0, 5, 100};
    const char* p = text.c_str();
    int32_t n = 0;
    while (n < 4) {
        char* end = nullptr;
        errno = 0;
        v[n] = std::strtoll(p, &end, 10);
        if (end == p || errno) return what;
        ++n;
        if (*end == '\0') break;
        if (*end != ',') return what;
        p = end + 1;
    }
    if (n < 2 || *p == '\0') return what;
    if (v[0] < -36000 || v[0] > 36000) return RangeText("--light azimuth", v[0], -36000, 36000);
    if (v[1] < 1 || v[1] > 89) return RangeText("--light elevation", v[1], 1, 89);
    if (v[2] < 0 || v[2] > KL_MAX_LIGHT_SIZE) return RangeText("--light size", v[2], 0, KL_MAX_LIGHT_SIZE);
    if (v[3] < 0 || v[3] > 100) return RangeText("--light strength", v[3], 0, 100);
    // out is written only after all four values have passed, so a refused light leaves the
    // caller's entry as it was.
    out = LIGHT{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
    return {};
}

// The numeric options are optionals, so an explicit 0 counts as given: "--blur 0" is enough to ask
// for the round blur. blurY needs no test, as it is set only together with blur.
bool AnyStyleOption(const StyleOptions& s) {
    return s.blur || s.spread || s.choke || s.angle || s.distance || !s.contact.empty() ||
           !s.shadows.empty() || !s.preset.empty() || !s.longShadow.empty() || !s.lights.empty() || s.dither;
}

}  // namespace

void AddStyleOptions(CLI::App& cmd, StyleOptions& s) {
    s.engine = cmd.get_option("--engine");
    s.softness = cmd.get_option("--softness");
    cmd.add_option_function<std::string>(
           "--blur",
           [&s](const std::string& text) {
               // R, or XxY for a radius across and another down.
               const size_t x = text.find_first_of("xX");
               char* end = nullptr;
               errno = 0;
               // Base 10 makes the number stop at the x, even in "0x10", which reads as 0 across
               // and 10 down rather than as hexadecimal. For "24x10" the x is at index 2 and end
               // must be there too; "24px10" stops at the p and is refused.
               const int64_t across = std::strtoll(text.c_str(), &end, 10);
               if (end == text.c_str() || errno ||
                   (x == std::string::npos ? *end != '\0' : size_t(end - text.c_str()) != x))
                   throw CLI::ValidationError("--blur", "'" + text + "' is not a radius or XxY");
               s.blur = across;
               // A single radius must not keep a second one from an earlier value.
               s.blurY.reset();
               if (x != std::string::npos) {
                   const char* rest = text.c_str() + x + 1;
                   const int64_t down = std::strtoll(rest, &end, 10);
                   if (end == rest || errno || *end != '\0')
                       throw CLI::ValidationError("--blur", "'" + text + "' is not a radius or XxY");
                   s.blurY = down;
               }
           },
           "the round blur (the default look, without --engine and --softness): blur radius in pixels "
           "as CSS means it (a Gaussian of standard deviation radius / 2), 0.." +
               std::to_string(KS_MAX_BLUR) + ", or XxY for one radius across and another down; default 12")
        ->type_name("R|XxY");
    cmd.add_option("--spread", s.spread, "grow the silhouette by this distance in pixels before the blur");
    cmd.add_option("--choke", s.choke, "shrink the silhouette by this distance in pixels before the blur");
    cmd.add_option("--angle", s.angle,
                   "direction the light comes from, degrees counter-clockwise from the right (120: from the "
                   "upper left); with --distance instead of -x and -y");
    cmd.add_option("--distance", s.distance, "offset in pixels along --angle (default angle 120)");
    cmd.add_option("--contact", s.contact,
                   "floor types: blur radius NEAR,FAR at the contact line and at the far tip; the shadow "
                   "softens and fades (to 40 %) with the distance from where the object stands");
    cmd.add_option("--shadow", s.shadows,
                   "a shadow as CSS writes it, \"x y blur spread colour\" (\"inset\" for an inner one) or "
                   "drop-shadow(x y deviation colour); a comma-separated list, or repeated, for several, the "
                   "first on top, all on one canvas");
    cmd.add_option(
        "--preset", s.preset,
        "contact (tight, dark), ambient (wide, faint) or product (both); uses --color and --opacity");
    cmd.add_option("--long-shadow", s.longShadow,
                   "the flat-design long shadow: ANGLE,LENGTH[,END], the light's direction in degrees as "
                   "--angle, the length in pixels (0..20000) and the opacity at the far end in percent of "
                   "the start (default 0); --blur softens it (default 0)");
    cmd.add_option(
        "--light", s.lights,
        "a light casting the shadow on the floor: AZIMUTH,ELEVATION[,SIZE[,STRENGTH]], the direction "
        "it comes from in degrees clockwise from the camera (0: the shadow falls back, 90: from the "
        "right), its height above the floor 1..89, its angular size 0..45 (default 5) and strength "
        "0..100 (default 100); repeat for up to 8 lights");
    cmd.add_option("--tilt", s.tilt,
                   "with --light: the camera's height above the floor in degrees, 1..90 (30)");
    cmd.add_flag("--dither", s.dither, "ordered dither of the shadow levels, against bands in wide shadows");
}

// Needs req.param, req.harden and the shadow type in place beforehand, as it reads them to choose
// a branch. The branches are tried in a fixed order: lights, long shadow, --shadow list, preset,
// floor type, and last the plain offset or inner shadow. Lights and floor types return from their
// own branch; the others meet again at the end for the mask and dither steps.
std::string CheckStyle(const ShadowOptions& shadow, const StyleOptions& s, const uint8_t rgba[4],
                       int64_t opacity, bool shadowOnly, ShadowRequest& req) {
    req.style.reset();
    const bool inner = shadow.type == "inner";
    // The engines' own options choose them; so does a size change of the
    // silhouette, which only they make.
    const bool engineChosen = s.engineGiven || (s.engine && s.engine->count() > 0) ||
                              (s.softness && s.softness->count() > 0) ||
                              (shadow.scale != 100 && !req.IsFloor() && !AnyStyleOption(s) && !inner);
    // A scale alone also lands here: --scale 120 on an offset type with no style option leaves
    // req.style empty and succeeds. Adding --blur 20 keeps engineChosen false, and the scale is
    // then refused in the last branch.
    if (engineChosen) {
        if (AnyStyleOption(s) || inner)
            return "--engine and --softness keep the library's own engines; --type inner, --blur, --spread, "
                   "--choke, --angle, --distance, --contact, --shadow, --preset and --dither take the round "
                   "blur: leave out one or the other";
        return {};
    }
    StyleRequest st;
    st.dither = s.dither;
    st.harden = req.harden != 0;
    // Joins --opacity with the alpha of --color, multiplying first so that the integer division
    // loses little: opacity 80 with alpha 128 gives 10240 / 255 = 40. Only the product preset and
    // the inner shadow take it from here; the other records built below carry 100.
    const int32_t op = static_cast<int32_t>(opacity) * rgba[3] / 255;
    const uint32_t colour = ShadowColour(rgba);
    if (s.spread && s.choke) return "give --spread or --choke, not both";
    // One signed distance serves both options: --choke 5 becomes -5. A given 0 counts as no spread
    // in the exclusion tests of the branches below.
    const int64_t spread = s.spread ? *s.spread : s.choke ? -*s.choke : 0;
    if ((s.spread && *s.spread < 0) || (s.choke && *s.choke < 0))
        return "--spread and --choke take distances of 0 or more";
    if (std::llabs(spread) > KS_MAX_SPREAD)
        return RangeText(s.spread ? "--spread" : "--choke", std::llabs(spread), 0, KS_MAX_SPREAD);
    const int64_t blur = s.blur ? *s.blur : kDefaultBlur;
    if (blur < 0 || blur > KS_MAX_BLUR) return RangeText("--blur", blur, 0, KS_MAX_BLUR);
    if (s.blurY && (*s.blurY < 0 || *s.blurY > KS_MAX_BLUR))
        return RangeText("--blur (down)", *s.blurY, 0, KS_MAX_BLUR);
    // XxY: the second radius goes down the columns, in the record's
    // reserved field; equal radii are one.
    auto twoRadii = [&](STYLESHADOW& one) {
        // "24x10" keeps 24 in nBlur and puts 10 in nReserved under KSF_BLUR_Y; "12x12" leaves the
        // record unflagged. Without the flag nReserved must not be read as a radius.
        if (!s.blurY || *s.blurY == blur) return;
        one.nFlags |= KSF_BLUR_Y;
        one.nReserved = int32_t(*s.blurY);
    };
    if (s.tilt && s.lights.empty()) return "--tilt applies to --light";
    if (!s.lights.empty()) {
        if (!s.shadows.empty() || !s.preset.empty() || !s.contact.empty() || !s.longShadow.empty() ||
            s.angle || s.distance || spread || inner || s.blur)
            return "--light makes a shadow of its own: leave out --shadow, --preset, --contact, "
                   "--long-shadow, "
                   "--angle, --distance, --spread, --choke, --blur and the inner type";
        // Must come before the loop, which uses nCount as the index into aLights.
        if (s.lights.size() > KL_MAX_LIGHTS)
            return "at most " + std::to_string(KL_MAX_LIGHTS) + " --light entries";
        const int64_t tilt = s.tilt ? *s.tilt : 30;
        if (tilt < 1 || tilt > 90) return RangeText("--tilt", tilt, 1, 90);
        st.lighting = LIGHTSHADOW{};
        st.lighting.cbSize = sizeof(LIGHTSHADOW);
        st.lighting.nTilt = int32_t(tilt);
        st.lighting.nFarOpacity = 40;
        // Set in the record at once, because this branch returns before the loop at the end that
        // marks the shadows.
        st.lighting.nFlags = st.dither ? KSF_DITHER : 0;
        for (const std::string& text : s.lights) {
            if (std::string err = ParseLight(text, st.lighting.aLights[st.lighting.nCount]); !err.empty())
                return err;
            // Raised only after the entry was parsed, so nCount is the index of the next free
            // entry and, after the loop, the number of lights.
            ++st.lighting.nCount;
        }
        st.lights = true;
        req.style = st;
        return {};
    }
    if (!s.longShadow.empty()) {
        if (!s.shadows.empty() || !s.preset.empty() || !s.contact.empty() || s.angle || s.distance ||
            spread || inner || req.IsFloor())
            return "--long-shadow makes a shadow of its own: leave out --shadow, --preset, --contact, "
                   "--angle, "
                   "--distance, --spread, --choke and the floor and inner types";
        if (std::string err = ParseLongShadow(s.longShadow, st.look); !err.empty()) return err;
        st.longShadow = true;
        // The angle and length live in st.look; this one shadow carries just the blur and colour,
        // at offset 0. s.blur is tested again because blur already holds the default of 12, which
        // would soften the hard edge expected here.
        st.shadows = {StyleShadow(0, 0, s.blur ? int32_t(blur) : 0, 0, colour, 100)};
    } else if (!s.shadows.empty()) {
        // This limits the options, not the shadows. As one entry may hold a list, each
        // ParseShadowList call is also given the room left: after three shadows, KS_MAX_STACK - 3.
        if (s.shadows.size() > KS_MAX_STACK)
            return "at most " + std::to_string(KS_MAX_STACK) + " --shadow entries";
        // Each --shadow holds one shadow or a CSS list of them.
        for (const std::string& text : s.shadows)
            if (std::string err = ParseShadowList(text, rgba, KS_MAX_STACK - st.shadows.size(), st.shadows);
                !err.empty())
                return err;
        // Holds for a single --shadow too, so it keeps its own colour in the JSON and cannot be
        // combined with --shadow-only.
        st.stack = true;
    } else if (!s.preset.empty()) {
        if (s.preset == "contact")
            st.shadows = {StyleShadow(0, 3, 8, 0, colour, 100)};
        else if (s.preset == "ambient")
            st.shadows = {StyleShadow(0, 16, 60, -8, colour, 100)};
        else if (s.preset == "product") {
            // The wide layer gets half the opacity of the tight one, rounded down: 60 gives 60 and
            // 30, 55 gives 55 and 27. Two layers with different opacities need the stacked path,
            // unlike the two presets above.
            st.shadows = {StyleShadow(0, 3, 8, 0, colour, op), StyleShadow(0, 20, 70, -10, colour, op / 2)};
            st.stack = true;
        } else {
            return "--preset '" + s.preset + "' is not a preset: allowed contact, ambient or product";
        }
    } else if (req.IsFloor()) {
        if (s.angle || s.distance || spread)
            return "--angle, --distance, --spread and --choke apply to offset shadows";
        // Without --contact both ends are equal, so a floor shadow is still graded but comes out
        // even: blur 12 near and far, opacity 100 throughout.
        int64_t nearBlur = blur, farBlur = blur, farOpacity = 100;
        if (!s.contact.empty()) {
            char* end = nullptr;
            nearBlur = std::strtoll(s.contact.c_str(), &end, 10);
            if (!end || *end != ',') return "--contact '" + s.contact + "' is not NEAR,FAR (two blur radii)";
            const char* rest = end + 1;
            farBlur = std::strtoll(rest, &end, 10);
            if (end == rest || *end != '\0')
                return "--contact '" + s.contact + "' is not NEAR,FAR (two blur radii)";
            // An overflowing number needs no errno test: strtoll returns the largest or smallest
            // 64-bit value, which fails this range.
            for (int64_t v : {nearBlur, farBlur})
                if (v < 0 || v > KS_MAX_BLUR) return RangeText("--contact radius", v, 0, KS_MAX_BLUR);
            farOpacity = 40;
        }
        st.contact = true;
        // The dither flag goes into the record here for the same reason as with the lights: the
        // common ending is not reached.
        st.grading = CONTACTSTYLE{
            sizeof(CONTACTSTYLE),      int32_t(nearBlur), int32_t(farBlur), 100, int32_t(farOpacity), 0,
            st.dither ? KSF_DITHER : 0};
        req.style = st;
        return {};
    } else {
        if (!s.contact.empty()) return "--contact applies to the floor types";
        if (shadow.scale != 100)
            return "--scale resizes the silhouette only with --engine soft or pyramid";  // with a style
        // The type supplies the direction of the offset. With nX and nY both 10, ST_LEFT_UP gives
        // -10,-10 and ST_RIGHT_UP gives 10,-10, as y grows downwards; ST_CENTER drops the offset.
        const int32_t t = req.param.nType;
        int32_t x = req.param.nX, y = req.param.nY;
        if (t == ST_CENTER) x = y = 0;
        if (t == ST_LEFT_DOWN || t == ST_LEFT_UP) x = -x;
        if (t == ST_RIGHT_UP || t == ST_LEFT_UP) y = -y;
        if (std::abs(int64_t{x}) > KS_MAX_OFFSET || std::abs(int64_t{y}) > KS_MAX_OFFSET)
            return RangeText("the offset", std::max(std::abs(int64_t{x}), std::abs(int64_t{y})), 0,
                             KS_MAX_OFFSET);
        STYLESHADOW one = StyleShadow(x, y, int32_t(blur), int32_t(spread), colour, inner ? op : 100);
        // Either option switches to the polar form and the other takes its default: --angle 45
        // alone means a distance of 10, --distance 20 alone an angle of 120. x and y stay in the
        // record, but KSF_ANGLE makes StyleParams report the angle and distance instead.
        if (s.angle || s.distance) {
            const int64_t d = s.distance ? *s.distance : 10;
            if (d < 0 || d > KS_MAX_OFFSET) return RangeText("--distance", d, 0, KS_MAX_OFFSET);
            if (s.angle && (*s.angle < -36000 || *s.angle > 36000))
                return RangeText("--angle", *s.angle, -36000, 36000);
            one.nFlags |= KSF_ANGLE;
            one.nAngle = s.angle ? int32_t(*s.angle) : 120;
            one.nDistance = int32_t(d);
        }
        if (inner) {
            one.nFlags |= KSF_INNER;
            // An inner shadow is treated as a stack even when alone, which is why its record got
            // op and not 100 above.
            st.stack = true;
        }
        twoRadii(one);
        st.shadows = {one};
    }
    // Tested here because three branches can set st.stack: --shadow, the product preset and the
    // inner type.
    if (st.stack && shadowOnly)
        return "--shadow-only writes one shadow's mask: not a list or an inner shadow";
    if (st.dither)
        for (STYLESHADOW& one : st.shadows) one.nFlags |= KSF_DITHER;
    req.style = st;
    return {};
}

nlohmann::json StyleParams(const StyleRequest& style) {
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
                           {"endOpacity", style.look.nEndOpacity}};
    nlohmann::json list = nlohmann::json::array();
    for (const STYLESHADOW& s : style.shadows) {
        // The blur is a plain number for one radius and a pair for two, so "24x10" is written as
        // [24,10]. Readers of the JSON must accept both forms.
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
        // Outside a stack the shadow has no colour of its own, just the one from --color.
        if (style.stack) one["color"] = s.nColor;
        list.push_back(one);
    }
    j["shadows"] = list;
    return j;
}

}  // namespace kocli
