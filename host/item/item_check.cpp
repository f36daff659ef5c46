#include "item/item_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "image/image_file.h"
#include "koshadow.h"
#include "library_call/library_call.h"
#include "picture/css_color.h"
#include "picture/shadow_text.h"

namespace ko::host {
namespace {

// The position of a name is its type number, which ParseType and TypeName rely on: "floor" is 5.
constexpr const char* kTypeNames[] = {"right-down", "left-down", "right-up",    "left-up",
                                      "center",     "floor",     "floor-mirror"};
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// The blur of offset and floor shadows when --blur is not given; a long shadow starts from 0
// instead.
constexpr int32_t kDefaultBlur = 12;

std::string OutOfRange(const char* name, int64_t v, int64_t lo, int64_t hi, const char* why = "") {
    return RangeText(name, v, lo, hi) + why;
}

// From `least` to `most` integers joined by commas into v, whose later
// entries keep their defaults when left out. False when the text is not so.
bool ParseIntegers(const std::string& text, int least, int most, int64_t* v) {
    const char* p = text.c_str();
    for (int n = 0; n < most; ++n) {
        char* end = nullptr;
        // strtoll reports overflow through errno and does not clear it on success, so an old error
        // would otherwise count as this number's.
        errno = 0;
        v[n] = std::strtoll(p, &end, 10);
        // Nothing was read: an empty text, a letter, or the end after a trailing comma as in
        // "120,".
        if (end == p || errno) return false;
        // With least 2 and most 4, "120,40" ends at n = 1, and 2 >= 2 accepts it; v[2] and v[3]
        // keep the caller's defaults. "120" alone ends at n = 0 and is refused.
        if (*end == '\0') return n + 1 >= least;
        if (*end != ',') return false;
        p = end + 1;
    }
    return false;  // more than `most`
}

// ANGLE,LENGTH[,END[,LINE_BLUR]] of a long shadow into the record and its
// blur along its lines.
std::string ParseLongShadow(const std::string& text, LONGSHADOW& out, int32_t& blur) {
    // The values left out, end opacity and line blur, are 0.
    int64_t v[4] = {0, 0, 0, 0};
    if (!ParseIntegers(text, 2, 4, v))
        return "--long-shadow '" + text + "' is not ANGLE,LENGTH[,END[,LINE_BLUR]]";
    if (v[0] < -36000 || v[0] > 36000) return RangeText("--long-shadow angle", v[0], -36000, 36000);
    if (v[1] < 0 || v[1] > KL_MAX_LENGTH) return RangeText("--long-shadow length", v[1], 0, KL_MAX_LENGTH);
    if (v[2] < 0 || v[2] > 100) return RangeText("--long-shadow end opacity", v[2], 0, 100);
    if (v[3] < 0 || v[3] > KL_MAX_BLUR) return RangeText("--long-shadow line blur", v[3], 0, KL_MAX_BLUR);
    out = LONGSHADOW{sizeof(LONGSHADOW), int32_t(v[0]), int32_t(v[1]), 100, int32_t(v[2]), 0};
    blur = int32_t(v[3]);
    return {};
}

// The values of one light into the record.
std::string ParseLight(const std::string& text, LIGHT& out) {
    // Size 5 and strength 100 stand when only azimuth and elevation are given; the zeros are
    // overwritten, as two values are required.
    int64_t v[4] = {0, 0, 5, 100};
    if (!ParseIntegers(text, 2, 4, v))
        return "--light '" + text + "' is not AZIMUTH,ELEVATION[,SIZE[,STRENGTH]]";
    if (v[0] < -36000 || v[0] > 36000) return RangeText("--light azimuth", v[0], -36000, 36000);
    if (v[1] < 1 || v[1] > 89) return RangeText("--light elevation", v[1], 1, 89);
    if (v[2] < 0 || v[2] > KL_MAX_LIGHT_SIZE) return RangeText("--light size", v[2], 0, KL_MAX_LIGHT_SIZE);
    if (v[3] < 0 || v[3] > 100) return RangeText("--light strength", v[3], 0, 100);
    out = LIGHT{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
    return {};
}

bool AnyStyleOption(const StyleOptions& s) {
    return s.blur || s.spread || s.choke || s.angle || s.distance || !s.contact.empty() ||
           !s.shadows.empty() || !s.preset.empty() || !s.longShadow.empty() || !s.lights.empty() || s.dither;
}

std::string CheckEncode(const ItemOptions& m, EncodeOptions& out) {
    if (m.quality < 1 || m.quality > 100) return OutOfRange("--quality", m.quality, 1, 100);
    // -1 passes as well, although the message names 0 to 9 as the range to choose from.
    if (m.compression < -1 || m.compression > 9) return OutOfRange("--compression", m.compression, 0, 9);
    out.quality = static_cast<int>(m.quality);
    out.lossless = m.lossless;
    out.compression = static_cast<int>(m.compression);
    static const char* const kFilters[] = {"none", "sub", "up", "average", "paeth", "adaptive"};
    // Stays -1 when no filter is named. Otherwise it becomes the place in kFilters: "paeth" gives
    // 4.
    out.filter = -1;
    if (!m.filter.empty()) {
        for (int i = 0; i < 6; ++i)
            if (m.filter == kFilters[i]) out.filter = i;
        if (out.filter < 0)
            return "--filter '" + m.filter +
                   "' is not a PNG filter: allowed none, sub, up, average, paeth or adaptive";
    }
    return {};
}

// Fit and blend are checked even without a background. rgba is written for a picture or a colour
// and left as it was when there is no background.
std::string CheckBackground(const ItemOptions& m, uint8_t rgba[4]) {
    if (m.fit != "cover" && m.fit != "contain" && m.fit != "tile")
        return "--fit '" + m.fit + "' is not a fit: allowed cover, contain or tile";
    if (m.blend != "normal" && m.blend != "multiply")
        return "--blend '" + m.blend + "' is not a blend: allowed normal or multiply";
    if (m.background.empty()) {
        // Without a background there is nothing to blend onto, so these options are refused and
        // not silently ignored.
        if (m.blend != "normal" || m.linear) return "--blend and --linear apply with --background";
        return {};
    }
    if (BackgroundIsPicture(m.background)) {
        // The picture covers the canvas; white shows where it does not.
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 255;
        return {};
    }
    if (std::string err = ParseColor(m.background, rgba, "--background"); !err.empty()) return err;
    if (rgba[3] != 255)
        return "--background '" + m.background + "' is not opaque: a picture is laid on an opaque colour";
    return {};
}

}  // namespace

// Takes a name or a single digit: "floor-mirror" and "6" both give 6, while "06" and "7" give
// nothing. Names must match exactly, in lower case.
std::optional<int32_t> ParseType(const std::string& text) {
    for (int32_t t = 0; t < 7; ++t)
        if (text == kTypeNames[t]) return t;
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '6') return text[0] - '0';
    return std::nullopt;
}

const char* TypeName(int32_t t) {
    return t >= 0 && t < 7 ? kTypeNames[t] : "?";
}

// Fills out.param and the fields beside it from the classic options. Optional fields are reset
// first, so a request used before keeps no old floor limit or second softness. With floorOnly set,
// types without a floor are refused.
std::string CheckShadow(const ShadowOptions& s, bool floorOnly, ShadowRequest& out) {
    const std::optional<int32_t> type = ParseType(s.type);
    if (!type) return "--type '" + s.type + "' is not a shadow type: allowed 0..6 or their names";
    SHADOWPARAM& p = out.param;
    p.cbSize = sizeof(SHADOWPARAM);
    // The type has to be in place before out.IsFloor() is asked, since the answer decides which
    // options and ranges apply below.
    p.nType = *type;
    out.floorLimit.reset();
    if (floorOnly && !out.IsFloor())
        return "--type " + s.type + " has no floor prediction: allowed floor (5) or floor-mirror (6)";
    if (s.floorLimit) {
        if (!out.IsFloor()) return "--floor-limit applies only to the floor types (5 and 6)";
        if (*s.floorLimit < KO_FLOOR_LIMIT_MIN || *s.floorLimit > kInt32Max)
            return OutOfRange("--floor-limit", *s.floorLimit, KO_FLOOR_LIMIT_MIN, kInt32Max);
        out.floorLimit = static_cast<int32_t>(*s.floorLimit);
    }
    if (s.scale < KO_SCALE_MIN || s.scale > KO_SCALE_MAX)
        return OutOfRange("--scale", s.scale, KO_SCALE_MIN, KO_SCALE_MAX);
    if (s.softness < KO_SOFTNESS_MIN || s.softness > KO_SOFTNESS_MAX)
        return OutOfRange("--softness", s.softness, KO_SOFTNESS_MIN, KO_SOFTNESS_MAX);
    out.softnessY.reset();
    if (s.softnessY) {
        if (*s.softnessY < KO_SOFTNESS_MIN || *s.softnessY > KO_SOFTNESS_MAX)
            return OutOfRange("--softness (down)", *s.softnessY, KO_SOFTNESS_MIN, KO_SOFTNESS_MAX);
        // Equal amounts need no second value: "8x8" is handled just like "8".
        if (*s.softnessY != s.softness) out.softnessY = static_cast<int32_t>(*s.softnessY);
    }
    if (out.IsFloor()) {
        // Asked after the user's own limit has been stored, so that --floor-limit widens or
        // narrows the range of --y.
        const int64_t limit = out.EffectiveFloorLimit();
        if (s.y < KO_DISTANCE_MIN || s.y > limit)
            return OutOfRange("--y", s.y, KO_DISTANCE_MIN, limit,
                              s.floorLimit ? " (the floor limit)" : " (raise it with --floor-limit)");
        // For the floor types x is a slant in degrees and has its own range; for the others it is
        // an offset that may take any 32-bit value.
        if (s.x < KO_SLANT_MIN || s.x > KO_SLANT_MAX)
            return OutOfRange("--x", s.x, KO_SLANT_MIN, KO_SLANT_MAX, " degrees for the floor types");
    } else {
        if (s.x < kInt32Min || s.x > kInt32Max) return OutOfRange("--x", s.x, kInt32Min, kInt32Max);
        if (s.y < kInt32Min || s.y > kInt32Max) return OutOfRange("--y", s.y, kInt32Min, kInt32Max);
    }
    p.nX = static_cast<int32_t>(s.x);
    p.nY = static_cast<int32_t>(s.y);
    p.nScale = static_cast<int32_t>(s.scale);
    p.nSoftness = static_cast<int32_t>(s.softness);
    out.harden = s.harden ? 1 : 0;
    if (s.engine == "soft")
        out.softBlur = 1;
    else if (s.engine == "pyramid")
        out.softBlur = 0;
    else
        return "--engine '" + s.engine + "' is not an engine: allowed soft or pyramid";
    return {};
}

// Reads "12" as across 12 with no down, and "12x8" as 12 and 8. The first number must end exactly
// at the x, so "12 x8" fails. Across and down are written only on success.
bool ParseAcrossDown(const std::string& text, int64_t& across, std::optional<int64_t>& down) {
    const size_t x = text.find_first_of("xX");
    char* end = nullptr;
    errno = 0;
    // Base 10 matters here: "0x10" is read as 0 across and 10 down and not as a hexadecimal
    // number.
    const int64_t a = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno ||
        (x == std::string::npos ? *end != '\0' : size_t(end - text.c_str()) != x))
        return false;
    std::optional<int64_t> d;
    if (x != std::string::npos) {
        const char* rest = text.c_str() + x + 1;
        // errno is still 0 from the check above, so it can only report this second number.
        d = std::strtoll(rest, &end, 10);
        if (end == rest || errno || *end != '\0') return false;
    }
    across = a;
    down = d;
    return true;
}

std::string ParseSoftness(const std::string& text, ShadowOptions& s) {
    if (!ParseAcrossDown(text, s.softness, s.softnessY))
        return "--softness '" + text + "' is not an amount or XxY";
    return {};
}

std::string CheckMaskName(const std::string& name, MaskSource& mask) {
    if (name == "alpha")
        mask = MaskSource::kAlpha;
    else if (name == "luma")
        mask = MaskSource::kLuma;
    else if (name == "any")
        mask = MaskSource::kAny;
    else if (name == "key")
        mask = MaskSource::kKey;
    else
        return "--mask '" + name + "' is not a mask source: allowed alpha, luma, any or key";
    return {};
}

std::string CheckOpacity(int64_t opacity) {
    if (opacity < KS_OPACITY_MIN || opacity > KS_OPACITY_MAX)
        return OutOfRange("--opacity", opacity, KS_OPACITY_MIN, KS_OPACITY_MAX);
    return {};
}

// START and LENGTH are required and BLUR is 0 when left out. A length of 0 is refused, as there
// would be nothing to show.
std::string ParseReflection(const std::string& text, REFLECTION& out) {
    int64_t v[3] = {0, 0, 0};
    if (!ParseIntegers(text, 2, 3, v)) return "--reflection '" + text + "' is not START,LENGTH[,BLUR]";
    if (v[0] < 0 || v[0] > 100) return OutOfRange("--reflection opacity", v[0], 0, 100);
    if (v[1] < 1 || v[1] > KL_MAX_LENGTH) return OutOfRange("--reflection length", v[1], 1, KL_MAX_LENGTH);
    if (v[2] < 0 || v[2] > KL_MAX_REFLECTION_BLUR)
        return OutOfRange("--reflection blur", v[2], 0, KL_MAX_REFLECTION_BLUR);
    out = REFLECTION{sizeof(REFLECTION), int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), 0};
    return {};
}

// A file of that name wins over a colour: with a file called "red" in the working directory, "red"
// means the picture. CheckBackground and CheckItem both ask here, so they agree. The error code
// keeps a name that cannot be looked up from throwing; it counts as no picture.
bool BackgroundIsPicture(const std::string& background) {
    std::error_code ec;
    return !background.empty() && std::filesystem::is_regular_file(background, ec);
}

// Chooses the one kind of shadow to draw. The order is fixed: the library's engines, then --light,
// --long-shadow, --shadow, --preset, the floor types, and last the plain offset or inner shadow.
// req must already have passed CheckShadow, as its type and offsets are read here. The type in
// shadow is the user's text, which may be "inner". The style is built in st and stored on success,
// so after an error req.style is empty.
std::string CheckStyle(const ShadowOptions& shadow, const StyleOptions& s, const uint8_t rgba[4],
                       int64_t opacity, bool shadowOnly, ShadowRequest& req) {
    req.style.reset();
    const bool inner = shadow.type == "inner";
    // The engines' own options choose them; so does a size change of the
    // silhouette, which only they make.
    const bool engineChosen =
        shadow.engineGiven || (shadow.scale != 100 && !req.IsFloor() && !AnyStyleOption(s) && !inner);
    if (engineChosen) {
        if (AnyStyleOption(s) || inner)
            return "--engine and --softness keep the library's own engines; --type inner, --blur, --spread, "
                   "--choke, --angle, --distance, --contact, --shadow, --preset and --dither take the round "
                   "blur: leave out one or the other";
        // An empty style is what leaves the shadow to the library's own engines.
        return {};
    }
    StyleRequest st;
    st.dither = s.dither;
    st.harden = req.harden != 0;
    // Opacity and the colour's alpha in one number: 60 with alpha 128 gives 60 * 128 / 255 = 30.
    // It goes into the entries of the product preset and the inner shadow; the other shadows built
    // here carry 100, and ResolveShadow keeps their opacity and alpha apart in out.style.
    const int32_t op = static_cast<int32_t>(opacity) * rgba[3] / 255;
    const uint32_t colour = ShadowColour(rgba);
    if (s.spread && s.choke) return "give --spread or --choke, not both";
    // One signed number for both options: --spread 4 is 4 and --choke 4 is -4. Negative input is
    // refused below, so the sign tells which option was given.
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
        // For "10x4" blur is 10 and the record gets 4 with the flag; for "10x10" it stays as it
        // is.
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
        // Checked before the loop, which uses nCount as the index into aLights.
        if (s.lights.size() > KL_MAX_LIGHTS)
            return "at most " + std::to_string(KL_MAX_LIGHTS) + " --light entries";
        const int64_t tilt = s.tilt ? *s.tilt : 30;
        if (tilt < 1 || tilt > 90) return RangeText("--tilt", tilt, 1, 90);
        st.lighting = LIGHTSHADOW{};
        st.lighting.cbSize = sizeof(LIGHTSHADOW);
        st.lighting.nTilt = int32_t(tilt);
        st.lighting.nFarOpacity = 40;
        // The light and contact branches return early and so set the dither flag themselves; the
        // loop near the end reaches only st.shadows.
        st.lighting.nFlags = st.dither ? KSF_DITHER : 0;
        for (const std::string& text : s.lights) {
            if (std::string err = ParseLight(text, st.lighting.aLights[st.lighting.nCount]); !err.empty())
                return err;
            // Counted after the light has parsed, so nCount is the index of the record being
            // filled until then.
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
        if (std::string err = ParseLongShadow(s.longShadow, st.look, st.longBlur); !err.empty()) return err;
        st.longShadow = true;
        // The long shadow is blurred only when --blur is given, so the default of 12 does not
        // apply. Offsets stay 0, as its direction and length are in st.look.
        st.shadows = {StyleShadow(0, 0, s.blur ? int32_t(blur) : 0, 0, colour, 100)};
    } else if (!s.shadows.empty()) {
        // An entry may itself hold several shadows, so this count is only a first check. Each call
        // below is also told how much room the entries before it have left.
        if (s.shadows.size() > KS_MAX_STACK)
            return "at most " + std::to_string(KS_MAX_STACK) + " --shadow entries";
        // Each entry holds one shadow or a CSS list of them.
        for (const std::string& text : s.shadows)
            if (std::string err = ParseShadowList(text, rgba, KS_MAX_STACK - st.shadows.size(), st.shadows);
                !err.empty())
                return err;
        // Set even for a single entry, so the rules for lists, such as the one on --shadow-only,
        // hold for it as well.
        st.stack = true;
    } else if (!s.preset.empty()) {
        if (s.preset == "contact")
            st.shadows = {StyleShadow(0, 3, 8, 0, colour, 100)};
        else if (s.preset == "ambient")
            st.shadows = {StyleShadow(0, 16, 60, -8, colour, 100)};
        else if (s.preset == "product") {
            // A tight shadow and a wide, fainter one: at opacity 60 with an opaque colour they get
            // 60 and 30. Being two, they form a stack, while the other presets are a single
            // shadow.
            st.shadows = {StyleShadow(0, 3, 8, 0, colour, op), StyleShadow(0, 20, 70, -10, colour, op / 2)};
            st.stack = true;
        } else {
            return "--preset '" + s.preset + "' is not a preset: allowed contact, ambient or product";
        }
    } else if (req.IsFloor()) {
        if (s.angle || s.distance || spread)
            return "--angle, --distance, --spread and --choke apply to offset shadows";
        // Without --contact both radii are the same and the opacity does not fall off, which is an
        // even floor shadow. "--contact 4,40" gives 4 near, 40 far and a far opacity of 40.
        int64_t radii[2] = {blur, blur}, farOpacity = 100;
        if (!s.contact.empty()) {
            if (!ParseIntegers(s.contact, 2, 2, radii))
                return "--contact '" + s.contact + "' is not NEAR,FAR (two blur radii)";
            for (int64_t v : radii)
                if (v < 0 || v > KS_MAX_BLUR) return RangeText("--contact radius", v, 0, KS_MAX_BLUR);
            farOpacity = 40;
        }
        st.contact = true;
        st.grading = CONTACTSTYLE{
            sizeof(CONTACTSTYLE),      int32_t(radii[0]), int32_t(radii[1]), 100, int32_t(farOpacity), 0,
            st.dither ? KSF_DITHER : 0};
        req.style = st;
        return {};
    } else {
        // This branch takes the plain offset types and the inner one, which comes here as
        // "right-down" in req.
        if (!s.contact.empty()) return "--contact applies to the floor types";
        if (shadow.scale != 100)
            return "--scale resizes the silhouette only with --engine soft or pyramid";  // with a style
        const int32_t t = req.param.nType;
        // The options give distances in the direction the type names, the style signed offsets
        // with right and down positive. For left-up, 5 and 8 become -5 and -8; for the centre type
        // both are dropped.
        int32_t x = req.param.nX, y = req.param.nY;
        if (t == ST_CENTER) x = y = 0;
        if (t == ST_LEFT_DOWN || t == ST_LEFT_UP) x = -x;
        if (t == ST_RIGHT_UP || t == ST_LEFT_UP) y = -y;
        if (std::abs(int64_t{x}) > KS_MAX_OFFSET || std::abs(int64_t{y}) > KS_MAX_OFFSET)
            return RangeText("the offset", std::max(std::abs(int64_t{x}), std::abs(int64_t{y})), 0,
                             KS_MAX_OFFSET);
        STYLESHADOW one = StyleShadow(x, y, int32_t(blur), int32_t(spread), colour, inner ? op : 100);
        // Either option switches the record to angle and distance, and the one left out gets its
        // default: --distance 20 alone means angle 120 and distance 20.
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
            // An inner shadow counts as a stack although it is one, so the limits on lists apply
            // to it here and in CheckItem.
            st.stack = true;
        }
        // Comes after the other flags and adds to them; it must run before the record is copied
        // into st.shadows.
        twoRadii(one);
        st.shadows = {one};
    }
    if (st.stack && shadowOnly)
        return "--shadow-only writes one shadow's mask: not a list or an inner shadow";
    // Done last, so that shadows from a list or a preset get the flag as well.
    if (st.dither)
        for (STYLESHADOW& one : st.shadows) one.nFlags |= KSF_DITHER;
    req.style = st;
    return {};
}

std::string ResolveShadow(const ItemOptions& o, CheckedItem& out) {
    // The inner type is a style of its own: the rest of the shadow options
    // are checked as for an offset shadow.
    ShadowOptions classic = o.shadow;
    if (classic.type == "inner") classic.type = "right-down";
    // All four checks run, in this order, before the loop looks at the first result, so out may be
    // changed by later ones even when an earlier one failed. The user sees the first message only.
    for (std::string err : {CheckMaskName(o.mask, out.source), CheckShadow(classic, false, out.req),
                            ParseColor(o.color, out.rgba), CheckOpacity(o.opacity)})
        if (!err.empty()) return err;
    // Takes o.shadow and not classic, because the word "inner" has to be seen here.
    if (std::string err = CheckStyle(o.shadow, o.style, out.rgba, o.opacity, o.shadowOnly, out.req);
        !err.empty())
        return err;
    std::copy(out.rgba, out.rgba + 3, out.style.rgb);
    out.style.alpha = out.rgba[3];
    out.style.opacity = static_cast<int32_t>(o.opacity);
    // A limit given for a type that does not use it is kept as it was; otherwise the one in effect
    // is recorded.
    out.floorLimit = o.unusedFloorLimit ? *o.unusedFloorLimit : out.req.EffectiveFloorLimit();
    // Keeps the options with the result; CheckItem compares the background of an earlier item
    // through this copy.
    out.options = o;
    return {};
}

// Checks a whole item and loads its background picture. maxPixels and cancel apply to that
// reading. base may be null; when given, it is an earlier checked item whose picture can be
// shared. Reading comes last, so a mistake in the options is reported before time is spent on a
// file.
std::string CheckItem(const ItemOptions& m, CheckedItem& run, int64_t maxPixels,
                      const std::atomic<bool>* cancel, const CheckedItem* base) {
    if (std::string err = ResolveShadow(m, run); !err.empty()) return err;
    if (std::string err = ParseColor(m.key, run.key, "--key"); !err.empty()) return err;
    if (m.tolerance < 0 || m.tolerance > 255) return OutOfRange("--tolerance", m.tolerance, 0, 255);
    // An empty format is accepted here, as nothing has been chosen.
    if (!m.format.empty() && !CanWrite(FormatOfName(m.format)))
        return "--format '" + m.format + "' is not a format written: allowed " + WritableFormats();
    for (const std::string& err : {CheckEncode(m, run.encode), CheckBackground(m, run.background)})
        if (!err.empty()) return err;
    // The result needs no test: CheckBackground has already refused names other than cover,
    // contain and tile.
    ParseBackdropFit(m.fit, run.fit);
    run.blend = m.blend == "multiply" ? ShadowBlend::kMultiply : ShadowBlend::kNormal;
    // Points into run, so it holds only while run.req.style is not replaced. Null means that the
    // library's own engines draw the shadow.
    const StyleRequest* style = run.req.style ? &*run.req.style : nullptr;
    if ((run.blend != ShadowBlend::kNormal || m.linear) && style && style->stack)
        return "--blend multiply and --linear take one shadow: not a list, a preset of two or an inner "
               "shadow";
    if (m.tint) {
        if (std::string err = TintableShadow(run.req); !err.empty()) return "--tint: " + err;
        if (m.keepShadow || m.shadowOnly)
            return "--tint colours the picture's shadow: not with --keep-shadow or --shadow-only";
    }
    if (m.keepShadow && run.source != MaskSource::kKey)
        return "--keep-shadow keeps the shadow photographed on a backdrop: it takes --mask key";
    // The keep values are checked for range even when --keep-shadow is not given, so a wrong
    // number does not go unnoticed.
    if (m.keepThreshold < 0 || m.keepThreshold > 254)
        return RangeText("--keep-threshold", m.keepThreshold, 0, 254);
    if (m.keepDepth < 1 || m.keepDepth > 90) return RangeText("--keep-depth", m.keepDepth, 1, 90);
    // 0 lies outside the allowed 1 to 90 and so can mean that no shadow is kept.
    run.keepDepth = m.keepShadow ? static_cast<int>(m.keepDepth) : 0;
    if (m.keepReach < 0 || m.keepReach > KS_MAX_SPREAD)
        return RangeText("--keep-reach", m.keepReach, 0, KS_MAX_SPREAD);
    if (m.keepShadow && ((style && style->stack) || !m.reflection.empty()))
        return "--keep-shadow takes one made shadow: not a list, a preset of two, an inner shadow or "
               "--reflection";
    // Cleared first, so a run used before does not keep an old reflection; the backdrop below is
    // treated the same way.
    run.reflection.reset();
    if (!m.reflection.empty()) {
        REFLECTION look{};
        if (std::string err = ParseReflection(m.reflection, look); !err.empty()) return err;
        // Reflection with --keep-shadow was refused above; this covers the other combinations.
        if ((style && style->stack) || m.shadowOnly || run.source == MaskSource::kKey)
            return "--reflection lays the object's mirror image under it: not with a list, a preset of two, "
                   "an "
                   "inner shadow, --shadow-only or --mask key";
        run.reflection = look;
    }
    run.backdrop.reset();
    if (BackgroundIsPicture(m.background)) {
        // Compares the names only: the same text shares the decoded picture without reading the
        // file again, even if the file has changed since.
        if (base && base->backdrop && base->options.background == m.background) {
            run.backdrop = base->backdrop;
            return {};
        }
        auto picture = std::make_shared<Image>();
        // A context of its own, carrying only the cancel flag: notes about damage or progress of
        // the background do not reach the caller.
        CodecContext ctx;
        ctx.cancel = cancel;
        if (std::string err = ReadImage(m.background, maxPixels, *picture, ctx); !err.empty())
            return "--background " + m.background + ": " + err;
        // Stored only after a full read, so after a failure run has no backdrop.
        run.backdrop = std::move(picture);
    }
    return {};
}

}  // namespace ko::host
