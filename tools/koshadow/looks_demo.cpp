// The demo's third sheet: the looks of koshadow_looks.h and the layers the
// compositing lays them in, each made as `koshadow make` makes it.
#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "commands.h"
#include "demo.h"
#include "library_call/library_call.h"
#include "library_call/reflection_call.h"
#include "signals.h"

namespace kocli {
namespace {

// The braces zero the whole struct, so a field not set here is 0.
STYLESHADOW Blur(int32_t x, int32_t y, int32_t blur) {
    STYLESHADOW s{};
    s.cbSize = sizeof s;
    s.nX = x;
    s.nY = y;
    s.nBlur = blur;
    s.nOpacity = 100;
    return s;
}

// nCount serves as the next free slot while the list is copied and ends as the number of lights.
// The copy has no bound of its own, so the list must fit aLights.
LIGHTSHADOW Lights(std::initializer_list<LIGHT> list) {
    LIGHTSHADOW s{};
    s.cbSize = sizeof s;
    s.nTilt = 35;
    s.nFarOpacity = 40;
    for (const LIGHT& l : list) s.aLights[s.nCount++] = l;
    return s;
}

// A board of warm wood for the backdrop: bands and a grain, drawn in code.
std::vector<uint8_t> Wood(int64_t w, int64_t h) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // band runs over 0..40 and the grain adds 0..4, so v lies in 130..174 and the clamps
            // below do not bite. At x 10, y 20 the band is 74 % 41 = 33 and the grain 0, so v is
            // 163 and the pixel (203, 153, 103).
            const int64_t band = (x * 7 + (y * y) / 97 + (x * y) / 211) % 41;
            const int64_t v = 150 + band - 20 + ((x * 13 + y * 7) % 5);
            uint8_t* p = &rgb[static_cast<size_t>((y * w + x) * 3)];
            p[0] = static_cast<uint8_t>(std::clamp<int64_t>(v + 40, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp<int64_t>(v - 10, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp<int64_t>(v - 60, 0, 255));
        }
    return rgb;
}

// The object over one made shadow, as the tool composites it.
std::string Picture(const Image& object, const ShadowResult& shadow, const ShadowStyle& look,
                    const CompositePlan* extra, Cell& cell) {
    cell.layout = ComputeLayout(object.width, object.height, shadow.pos);
    // extra is the starting point and the fields set below replace its own, so a caller can
    // usefully set only the others, such as the backdrop, the blend or the shadow colours. The
    // plan borrows the mask's memory, which must outlive the compositing.
    CompositePlan plan = extra ? *extra : CompositePlan{};
    plan.image = object;
    plan.shadow = shadow.mask.data();
    plan.pos = shadow.pos;
    plan.layout = cell.layout;
    plan.style = look;
    cell.picture.resize(static_cast<size_t>(cell.layout.width * cell.layout.height * 4));
    // False means that g_cancel stopped the work; the cell is then incomplete, and the error keeps
    // it off the sheet.
    if (!CompositeRgba(plan, cell.picture.data(), &g_cancel)) return kCancelled;
    return {};
}

std::string Styled(const Image& object, const std::vector<uint8_t>& mask, const StyleRequest& st,
                   const ShadowStyle& look, const CompositePlan* extra, Cell& cell,
                   ShadowResult* made = nullptr) {
    ShadowResult shadow;
    // The styled calls on this sheet pass the same plain floor shadow and a limit of 100, so the
    // cells differ by their style requests and compositing, not by these arguments.
    const SHADOWPARAM floor{sizeof(SHADOWPARAM), ST_FLOOR, 0, 0, 100, 0};
    if (std::string err =
            MakeStyledShadow(mask, object.width, object.height, st, floor, 100, nullptr, shadow);
        !err.empty())
        return err;
    std::string err = Picture(object, shadow, look, extra, cell);
    // Moved out only after Picture has read the mask.
    if (made) *made = std::move(shadow);
    return err;
}

}  // namespace

// Builds the cells one after another, reusing one Cell and one error string. The first fault is
// reported under its label and ends the run before WriteSheet, so no sheet is written with cells
// left out.
int RunLooksSheet(const Image& object, const std::vector<uint8_t>& mask, const DemoOptions& options) {
    ShadowStyle look;
    look.opacity = 55;
    std::vector<Cell> cells;
    std::vector<std::string> labels;
    // Labels and cells grow together, so the same index names both. The cell is moved away and
    // then reset, which keeps a layout or pixels from leaking into the next one.
    auto add = [&](const char* label, const std::string& err, Cell& cell) {
        if (!err.empty()) {
            Complain(std::string("demo ") + label + ": " + err);
            return false;
        }
        labels.push_back(label);
        cells.push_back(std::move(cell));
        cell = Cell{};
        return true;
    };
    // The offset round blur shared by the tint cell and the last three cells, so that their
    // differences come from the compositing.
    StyleRequest single;
    single.shadows = {Blur(10, 8, 16)};
    Cell cell;

    StyleRequest longShadow;
    longShadow.longShadow = true;
    longShadow.look = LONGSHADOW{sizeof(LONGSHADOW), 135, 110, 100, 0, 0};
    longShadow.shadows = {Blur(0, 0, 4)};
    std::string err = Styled(object, mask, longShadow, look, nullptr, cell);
    if (!add("long shadow", err, cell)) return kExitFailed;

    StyleRequest lit;
    lit.lights = true;
    lit.lighting = Lights({LIGHT{35, 32, 6, 100}});
    err = Styled(object, mask, lit, look, nullptr, cell);
    if (!add("light", err, cell)) return kExitFailed;
    // Only the lighting changes; the request's lights flag stays set from the cell before.
    lit.lighting = Lights({LIGHT{45, 40, 4, 60}, LIGHT{315, 50, 4, 60}});
    err = Styled(object, mask, lit, look, nullptr, cell);
    if (!add("two lights", err, cell)) return kExitFailed;

    // The reflection: the object and its mirror image over one shadow.
    {
        Image mirrored;
        int32_t left = 0;
        // left receives how far the object lies from the left edge of the widened picture.
        err = WithReflection(object, REFLECTION{sizeof(REFLECTION), 45, 90, 8, 0}, mirrored, &left);
        ShadowResult shadow;
        StyleRequest soft;
        soft.shadows = {Blur(0, 4, 12)};
        const SHADOWPARAM floor{sizeof(SHADOWPARAM), ST_FLOOR, 0, 0, 100, 0};
        if (err.empty())
            err = MakeStyledShadow(mask, object.width, object.height, soft, floor, 100, nullptr, shadow);
        // The shadow was made from the plain object's mask, so its position is relative to the
        // object; adding left makes it relative to the mirrored picture. With left 6, a shadow at
        // -8 moves to -2.
        shadow.pos.nLeft += left;
        if (err.empty()) err = Picture(mirrored, shadow, look, nullptr, cell);
        // Must follow Picture, which computes the layout and composites with it. From here on
        // imageLeft points at the object and not at the picture's edge, so the sheet lines it up
        // with the other cells.
        cell.layout.imageLeft += left;
        if (!add("reflection", err, cell)) return kExitFailed;
    }

    // The tint: the bottle's translucent body colours its shadow.
    {
        ShadowResult shadow;
        CompositePlan extra;
        std::vector<uint8_t> tint;
        // TintShadow takes a whole ShadowRequest, so the style is wrapped in one; it has to be the
        // style the shadow was made with.
        ShadowRequest req;
        req.style = single;
        const SHADOWPARAM floor{sizeof(SHADOWPARAM), ST_FLOOR, 0, 0, 100, 0};
        err = MakeStyledShadow(mask, object.width, object.height, single, floor, 100, nullptr, shadow);
        if (err.empty()) err = TintShadow(object, mask, req, look.rgb, shadow, tint);
        // Taken after TintShadow has filled the vector, since filling it can move its memory. tint
        // must stay alive until Picture returns.
        extra.shadowRgb = tint.data();
        if (err.empty()) err = Picture(object, shadow, look, &extra, cell);
        if (!add("tint", err, cell)) return kExitFailed;
    }

    // On wood, the shadow drawn over it and multiplying it, and in linear
    // light on white.
    for (const auto& [label, blend, linear] : {std::tuple{"on wood", ShadowBlend::kNormal, false},
                                               {"multiply", ShadowBlend::kMultiply, false},
                                               {"linear light", ShadowBlend::kNormal, true}}) {
        ShadowResult shadow;
        const SHADOWPARAM floor{sizeof(SHADOWPARAM), ST_FLOOR, 0, 0, 100, 0};
        err = MakeStyledShadow(mask, object.width, object.height, single, floor, 100, nullptr, shadow);
        // Picture computes the same layout from the same inputs, so wood made to this size covers
        // the cell exactly.
        const Layout layout = ComputeLayout(object.width, object.height, shadow.pos);
        const std::vector<uint8_t> wood = Wood(layout.width, layout.height);
        CompositePlan extra;
        extra.flatten = true;
        // Flattening needs an opaque ground: white shows in the linear light cell, while the other
        // two lay the wood over it.
        std::fill(extra.background, extra.background + 3, 255);
        extra.blend = blend;
        extra.linear = linear;
        if (!linear) extra.backdrop = wood.data();
        ShadowStyle dark = look;
        // On wood the shadow is a dark brown instead of the look's own colour, which the linear
        // light cell keeps; the opacity of 70 applies to all three.
        if (!linear) std::copy_n(std::array<uint8_t, 3>{40, 24, 10}.data(), 3, dark.rgb);
        dark.opacity = 70;
        if (err.empty()) err = Picture(object, shadow, dark, &extra, cell);
        if (!add(label, err, cell)) return kExitFailed;
    }
    return WriteSheet(cells, labels, options, "koshadow-looks.png", "looks");
}

}  // namespace kocli
