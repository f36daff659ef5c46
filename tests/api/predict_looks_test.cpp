// The looks' placement before the work: each prediction equals the
// placement its make call delivers, over a table of settings and objects
// standing anywhere in their frame, and refuses what the make call refuses
// without a report.
#include <string>
#include <vector>

#include "ko_test.h"
#include "koshadow_looks.h"

namespace {

using kotest::KoTest;
using kotest::MakeBuffer;
using kotest::MakeMask;

class PredictLooks : public KoTest {};

// Being in the unnamed namespace, this is found by a direct == in the tests but not by the lookup
// inside EXPECT_EQ, so placements are compared with EXPECT_TRUE(got == want) and printed through
// Text.
bool operator==(const SHADOWPOS& a, const SHADOWPOS& b) {
    return a.nLeft == b.nLeft && a.nTop == b.nTop && a.nWidth == b.nWidth && a.nHeight == b.nHeight;
}

// Gives left,top widthxheight, for example "-3,0 44x33".
std::string Text(const SHADOWPOS& p) {
    return std::to_string(p.nLeft) + "," + std::to_string(p.nTop) + " " + std::to_string(p.nWidth) + "x" +
           std::to_string(p.nHeight);
}

// Masks with content off every edge, against one edge, everywhere, one
// pixel, and none at all.
struct Object {
    const char* name;
    int32_t w, h;
    int32_t x0, y0, x1, y1;  // the content's rectangle, right and bottom exclusive
};
// The order matters to KeptShadowIsThePhotographsFrame, which takes entry 0. "at the bottom"
// touches the left side as well as the last row. "none" has an empty rectangle, so its mask is all
// zero.
const Object kObjects[] = {
    {"inside", 41, 33, 6, 4, 30, 25},   {"at the bottom", 23, 40, 0, 12, 9, 40},
    {"everywhere", 16, 9, 0, 0, 16, 9}, {"one pixel", 1, 1, 0, 0, 1, 1},
    {"none", 12, 7, 0, 0, 0, 0},
};

// The mask of an object: a ragged shape that touches every side of its
// rectangle.
HKOBUF MaskOf(const Object& o) {
    return MakeMask(o.w, o.h, [&](int32_t x, int32_t y) {
        if (x < o.x0 || x >= o.x1 || y < o.y0 || y >= o.y1) return uint8_t(0);
        // Border pixels are 90 or 255, never 0, so the bounds of the non-zero pixels are exactly
        // the rectangle. Inside it holes are allowed: (7, 7) gives 35 + 21 = 56, a multiple of 7,
        // and so 0.
        const bool edge = x == o.x0 || x == o.x1 - 1 || y == o.y0 || y == o.y1 - 1;
        return uint8_t(edge ? ((x + y) % 3 ? 90 : 255) : (x * 5 + y * 3) % 7 ? 255 : 0);
    });
}

// The object as 32-bit pixels, its alpha the mask.
HKOBUF ObjectOf(const Object& o) {
    HKOBUF mask = MaskOf(o);
    // The pixels are copied out, so the mask can be freed before the object is built.
    const std::vector<uint8_t> a = kotest::Pixels(mask);
    buf32Free(mask);
    std::vector<uint8_t> px(a.size() * 4);
    for (size_t i = 0; i < a.size(); ++i) {
        px[4 * i] = 30;
        // The pixel's index modulo 256, so neighbours differ in colour: pixel 300 gets 44.
        px[4 * i + 1] = uint8_t(i);
        px[4 * i + 2] = 200;
        px[4 * i + 3] = a[i];
    }
    return MakeBuffer(o.w, o.h, px, 32);
}

// For "none" this is an empty rectangle. koPredictReflection accepts that, but
// koPredictLightShadow refuses it.
RECT ContentOf(const Object& o) {
    return RECT{o.x0, o.y0, o.x1, o.y1};
}

TEST_F(PredictLooks, BlurredLongShadowEqualsTheMadePlacement) {
    for (const Object& o : kObjects) {
        HKOBUF mask = MaskOf(o);
        // -45 and 315 are the same direction, so angles below zero are covered too. The settings
        // run from no length and no blur up to the largest blur accepted.
        for (int32_t angle : {0, 37, 90, 135, 160, 200, 271, 315, -45})
            for (auto [length, blur] : {std::pair{0, 0}, {0, 4}, {50, 1}, {301, 25}, {7, KL_MAX_BLUR}}) {
                // The record nests a whole LONGSHADOW, and each of the two carries its own size
                // field.
                const LONGSHADOWBLUR s{
                    sizeof(LONGSHADOWBLUR), {sizeof(LONGSHADOW), angle, length, 80, 20, 0}, blur};
                HKOBUF made = 0;
                SHADOWPOS want{}, got{};
                ASSERT_TRUE(koLongShadowBlurred(mask, &s, &made, &want, nullptr));
                // The prediction sees only the record and the mask's size, never its pixels, so
                // the made placement may not depend on where the content lies.
                EXPECT_TRUE(koPredictLongShadowBlurred(&s, o.w, o.h, &got));
                EXPECT_TRUE(got == want) << o.name << ", angle " << angle << ", length " << length
                                         << ", blur " << blur << ": " << Text(got) << " for " << Text(want);
                buf32Free(made);
            }
        buf32Free(mask);
    }
    // What the make call refuses, the prediction refuses too.
    SHADOWPOS pos{};
    const LONGSHADOWBLUR over{sizeof(LONGSHADOWBLUR), {sizeof(LONGSHADOW), 0, 3, 80, 20, 0}, KL_MAX_BLUR + 1};
    // A valid record: the same blur passes in the loop above. Only the size makes it fail, as
    // 40000 x 60000 is 2.4 billion pixels, more than 2^31. With an 8 x 8 source it serves the null
    // placement and zero height cases.
    const LONGSHADOWBLUR huge{sizeof(LONGSHADOWBLUR), {sizeof(LONGSHADOW), 0, 3, 80, 20, 0}, KL_MAX_BLUR};
    EXPECT_FALSE(koPredictLongShadowBlurred(&over, 8, 8, &pos));
    EXPECT_FALSE(koPredictLongShadowBlurred(&huge, 40000, 60000, &pos));
    EXPECT_FALSE(koPredictLongShadowBlurred(nullptr, 8, 8, &pos));
    EXPECT_FALSE(koPredictLongShadowBlurred(&huge, 8, 8, nullptr));
    EXPECT_FALSE(koPredictLongShadowBlurred(&huge, 8, 0, &pos));
}

TEST_F(PredictLooks, LongShadowEqualsTheMadePlacement) {
    for (const Object& o : kObjects) {
        HKOBUF mask = MaskOf(o);
        // 405 is 45 degrees past a full turn, and must be placed as the make call places it.
        for (int32_t angle : {0, 37, 90, 135, 160, 200, 271, 315, -45, 405})
            for (int32_t length : {0, 1, 50, 301}) {
                const LONGSHADOW s{sizeof(LONGSHADOW), angle, length, 80, 20, 0};
                HKOBUF made = 0;
                SHADOWPOS want{}, got{};
                // ASSERT rather than EXPECT, since without a made placement there is nothing to
                // compare the prediction with.
                ASSERT_TRUE(koLongShadow(mask, &s, &made, &want, nullptr));
                EXPECT_TRUE(koPredictLongShadow(&s, o.w, o.h, &got));
                EXPECT_TRUE(got == want) << o.name << ", angle " << angle << ", length " << length << ": "
                                         << Text(got) << " for " << Text(want);
                buf32Free(made);
            }
        buf32Free(mask);
    }
}

TEST_F(PredictLooks, ReflectionEqualsTheMadePlacementFromTheContactLine) {
    for (const Object& o : kObjects) {
        HKOBUF object = ObjectOf(o);
        // Unlike the long shadow, a reflection starts from the content's contact line, so the
        // prediction has to be told where the content ends.
        const RECT content = ContentOf(o);
        for (int32_t length : {1, 5, 200})
            for (int32_t blur : {0, 7, KL_MAX_REFLECTION_BLUR}) {
                const REFLECTION r{sizeof(REFLECTION), 70, length, blur, 0};
                HKOBUF made = 0;
                SHADOWPOS want{}, got{};
                ASSERT_TRUE(koReflection(object, &r, &made, &want, nullptr));
                EXPECT_TRUE(koPredictReflection(&r, o.w, o.h, &content, &got));
                EXPECT_TRUE(got == want) << o.name << ", length " << length << ", blur " << blur << ": "
                                         << Text(got) << " for " << Text(want);
                // Without a content, an object that reaches its last row.
                if (o.y1 == o.h) {
                    // Passing null puts the contact line at the object's last row. "inside" ends
                    // at row 25 of 33 and "none" at 0 of 7, so both are left out of this check.
                    EXPECT_TRUE(koPredictReflection(&r, o.w, o.h, nullptr, &got));
                    EXPECT_TRUE(got == want) << o.name << " without a content";
                }
                buf32Free(made);
            }
        buf32Free(object);
    }
}

TEST_F(PredictLooks, LightShadowEqualsTheMadePlacementFromTheContent) {
    struct Setting {
        // Tilts 1 and 90 and elevations 1 and 89 sit at or near the ends of their ranges; the
        // refusal test below shows tilt 91 and elevation 90 turned down.
        int32_t tilt, count;
        LIGHT lights[3];
    } const settings[] = {
        {90, 1, {{0, 45, 0, 100}}},                                       // straight back, from above
        {35, 1, {{180, 20, 10, 80}}},                                     // towards the camera, long
        {1, 1, {{90, 89, 45, 60}}},                                       // flat camera, light overhead
        {50, 1, {{270, 1, 3, 100}}},                                      // grazing from the left
        {40, 3, {{25, 40, 6, 80}, {190, 55, 2, 60}, {300, 10, 45, 30}}},  // several lights
        {60, 2, {{-30, 30, 0, 100}, {725, 70, 20, 100}}},                 // angles past a turn
    };
    for (const Object& o : kObjects) {
        HKOBUF mask = MaskOf(o);
        int32_t cw = 0, ch = 0, cl = 0, ct = 0;
        // The content is measured rather than taken from ContentOf, because an all-zero mask
        // counts as all content: "none" gives 0, 0, 12, 7 here, where ContentOf would give an
        // empty rectangle that the prediction refuses.
        ASSERT_TRUE(koGetRealBufWHOffset(mask, &cw, &ch, &cl, &ct));
        const RECT content{cl, ct, cl + cw, ct + ch};
        for (const Setting& st : settings) {
            // Zeroed first, so the lights past nCount hold no stray values.
            LIGHTSHADOW s{};
            s.cbSize = sizeof s;
            s.nTilt = st.tilt;
            s.nFarOpacity = 30;
            s.nCount = st.count;
            for (int32_t i = 0; i < st.count; ++i) s.aLights[i] = st.lights[i];
            HKOBUF made = 0;
            SHADOWPOS want{}, got{};
            ASSERT_TRUE(koLightShadow(mask, &s, &made, &want, nullptr));
            EXPECT_TRUE(koPredictLightShadow(&s, o.w, o.h, &content, &got));
            EXPECT_TRUE(got == want) << o.name << ", tilt " << st.tilt << ", first azimuth "
                                     << st.lights[0].nAzimuth << ": " << Text(got) << " for " << Text(want);
            // Without a content, the whole mask, as a mask without content is.
            if (cw == o.w && ch == o.h) {
                // Reached for "everywhere", "one pixel" and "none", whose measured content is the
                // whole mask; null has to mean the same.
                EXPECT_TRUE(koPredictLightShadow(&s, o.w, o.h, nullptr, &got));
                EXPECT_TRUE(got == want) << o.name << " without a content";
            }
            buf32Free(made);
        }
        buf32Free(mask);
    }
}

TEST_F(PredictLooks, KeptShadowIsThePhotographsFrame) {
    // Content well inside the frame, so a placement cut to the content would differ from one
    // covering the whole photograph.
    const Object& o = kObjects[0];
    HKOBUF mask = MaskOf(o);
    // Three bytes a pixel, 41 x 33 x 3 = 4059 in all, in one even grey.
    HKOBUF photo = MakeBuffer(o.w, o.h, std::vector<uint8_t>(size_t(o.w) * o.h * 3, 200), 24);
    const KEPTSHADOW k{sizeof(KEPTSHADOW), 0xFFFFFF, 10, 5, 0};
    HKOBUF made = 0;
    SHADOWPOS want{}, got{};
    ASSERT_TRUE(koKeptShadow(photo, mask, &k, &made, &want, nullptr));
    EXPECT_TRUE(koPredictKeptShadow(&k, o.w, o.h, &got));
    EXPECT_TRUE(got == want) << Text(got) << " for " << Text(want);
    buf32Free(made);
    buf32Free(photo);
    buf32Free(mask);
}

TEST_F(PredictLooks, RefuseWhatTheMakeCallsRefuseWithoutWritingOrReporting) {
    // One placement is handed to every refused call and compared once at the end. No call before
    // that comparison may succeed, or the sevens would be overwritten.
    const SHADOWPOS untouched{7, 7, 7, 7};
    SHADOWPOS pos = untouched;
    const LONGSHADOW longOk{sizeof(LONGSHADOW), 135, 20, 80, 0, 0};
    const REFLECTION reflOk{sizeof(REFLECTION), 60, 30, 4, 0};
    LIGHTSHADOW lightOk{};
    lightOk.cbSize = sizeof lightOk;
    lightOk.nTilt = 40;
    lightOk.nCount = 1;
    lightOk.aLights[0] = LIGHT{30, 40, 4, 60};
    const KEPTSHADOW keptOk{sizeof(KEPTSHADOW), 0xFFFFFF, 12, 0, 0};
    const RECT inside{1, 1, 5, 5};

    // Each helper edits a copy of an accepted record, so a bad record differs from a good one in a
    // single field and the refusal can be put down to that field.
    auto longWith = [&](auto edit) {
        LONGSHADOW s = longOk;
        edit(s);
        return s;
    };
    auto reflWith = [&](auto edit) {
        REFLECTION r = reflOk;
        edit(r);
        return r;
    };
    auto lightWith = [&](auto edit) {
        LIGHTSHADOW s = lightOk;
        edit(s);
        return s;
    };
    auto keptWith = [&](auto edit) {
        KEPTSHADOW k = keptOk;
        edit(k);
        return k;
    };
    // The end opacity case is relative: 81 is refused because the opacity is 80, not because 81 is
    // out of range by itself.
    const LONGSHADOW longBad[] = {
        longWith([](LONGSHADOW& s) { s.cbSize = sizeof(LONGSHADOW) - 4; }),
        longWith([](LONGSHADOW& s) { s.nLength = KL_MAX_LENGTH + 1; }),
        longWith([](LONGSHADOW& s) { s.nLength = -1; }),
        longWith([](LONGSHADOW& s) { s.nEndOpacity = s.nOpacity + 1; }),
        longWith([](LONGSHADOW& s) { s.nFlags = 1; }),
    };
    for (const LONGSHADOW& s : longBad) EXPECT_FALSE(koPredictLongShadow(&s, 8, 8, &pos)) << s.nLength;
    // A canvas beyond 2^31 pixels, which koLongShadow refuses too.
    const LONGSHADOW longest = longWith([](LONGSHADOW& s) { s.nLength = KL_MAX_LENGTH; });
    // 40000 x 40000 is 1.6 billion pixels and would fit by itself; it is the length added to the
    // canvas that takes it past the limit.
    EXPECT_FALSE(koPredictLongShadow(&longest, 40000, 40000, &pos));
    const REFLECTION reflBad[] = {
        reflWith([](REFLECTION& r) { r.cbSize = 0; }),
        reflWith([](REFLECTION& r) { r.nLength = 0; }),
        reflWith([](REFLECTION& r) { r.nBlur = KL_MAX_REFLECTION_BLUR + 1; }),
        reflWith([](REFLECTION& r) { r.nOpacity = 101; }),
    };
    for (const REFLECTION& r : reflBad) EXPECT_FALSE(koPredictReflection(&r, 8, 8, nullptr, &pos));
    const LIGHTSHADOW lightBad[] = {
        lightWith([](LIGHTSHADOW& s) { s.cbSize = sizeof(LIGHTSHADOW) - 16; }),
        lightWith([](LIGHTSHADOW& s) { s.nCount = 0; }),
        lightWith([](LIGHTSHADOW& s) { s.nCount = KL_MAX_LIGHTS + 1; }),
        lightWith([](LIGHTSHADOW& s) { s.nTilt = 91; }),
        lightWith([](LIGHTSHADOW& s) { s.aLights[0].nElevation = 90; }),
        lightWith([](LIGHTSHADOW& s) { s.aLights[0].nSize = KL_MAX_LIGHT_SIZE + 1; }),
    };
    // The content is null here, so a refusal cannot come from a bad rectangle.
    for (const LIGHTSHADOW& s : lightBad) EXPECT_FALSE(koPredictLightShadow(&s, 8, 8, nullptr, &pos));
    const KEPTSHADOW keptBad[] = {
        keptWith([](KEPTSHADOW& k) { k.cbSize = 4; }),
        keptWith([](KEPTSHADOW& k) { k.nThreshold = 255; }),
        keptWith([](KEPTSHADOW& k) { k.nReach = -1; }),
    };
    for (const KEPTSHADOW& k : keptBad) EXPECT_FALSE(koPredictKeptShadow(&k, 8, 8, &pos));

    // Null records and placements, and sizes below 1.
    EXPECT_FALSE(koPredictLongShadow(nullptr, 8, 8, &pos));
    // The record is valid in this call and the next, which leaves the null placement or the zero
    // width as the sole reason to refuse.
    EXPECT_FALSE(koPredictLongShadow(&longOk, 8, 8, nullptr));
    EXPECT_FALSE(koPredictLongShadow(&longOk, 0, 8, &pos));
    EXPECT_FALSE(koPredictReflection(nullptr, 8, 8, &inside, &pos));
    EXPECT_FALSE(koPredictReflection(&reflOk, 8, 8, &inside, nullptr));
    EXPECT_FALSE(koPredictReflection(&reflOk, 8, -1, &inside, &pos));
    EXPECT_FALSE(koPredictLightShadow(nullptr, 8, 8, &inside, &pos));
    EXPECT_FALSE(koPredictLightShadow(&lightOk, 8, 8, &inside, nullptr));
    EXPECT_FALSE(koPredictLightShadow(&lightOk, 8, 0, &inside, &pos));
    EXPECT_FALSE(koPredictKeptShadow(nullptr, 8, 8, &pos));
    EXPECT_FALSE(koPredictKeptShadow(&keptOk, 8, 8, nullptr));
    EXPECT_FALSE(koPredictKeptShadow(&keptOk, -3, 8, &pos));
    // Content outside the source, and a light shadow's empty content.
    for (const RECT& r : {RECT{-1, 0, 4, 4}, RECT{0, 0, 9, 4}, RECT{0, 2, 4, 9}}) {
        // In the 8 x 8 source the three rectangles go over on the left (-1), the right (9) and the
        // bottom (9). Since right and bottom are exclusive, 8 would still be inside.
        EXPECT_FALSE(koPredictReflection(&reflOk, 8, 8, &r, &pos));
        EXPECT_FALSE(koPredictLightShadow(&lightOk, 8, 8, &r, &pos));
    }
    // Zero width but three rows high, and within the source, so only its emptiness can be refused.
    // The reflection is not tried with it, as it accepts empty content.
    const RECT empty{3, 3, 3, 6};
    EXPECT_FALSE(koPredictLightShadow(&lightOk, 8, 8, &empty, &pos));

    EXPECT_TRUE(pos == untouched) << Text(pos);
    // Covers every refusal above at once: a prediction answers false without adding to the error
    // count.
    EXPECT_EQ(c32GetDLLErrCount(), 0);
}

}  // namespace
