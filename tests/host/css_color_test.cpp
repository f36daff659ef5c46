// CSS colours to 8-bit RGBA: known values of every form, and text that is
// not a colour refused with a reason.
#include <gtest/gtest.h>

#include <string>

#include "picture/css_color.h"

namespace {

using ko::host::ParseColor;
using ko::host::ReadCssColor;
using ko::host::Rgba;

// One accepted spelling and the channels it must give, in the order red, green, blue, alpha.
struct Known {
    const char* text;
    Rgba want;
};

TEST(CssColor, KnownValues) {
    // Fractions round to the nearest byte: alpha .5 is 127.5, so 128. Hues wrap, so 400grad is one
    // full turn and gives the red of hue 0. In hwb(200 20% 30%) the lowest channel is 0.2 * 255 =
    // 51 and the highest 0.7 * 255 = 178.5, so 179. Where whiteness and blackness pass 100%
    // together, whiteness is divided by their sum: 70 / 110 * 255 is about 162 in all three
    // channels.
    const Known cases[] = {
        {"red", {255, 0, 0, 255}},
        {" ReBeccaPurple\t", {0x66, 0x33, 0x99, 255}},
        {"transparent", {0, 0, 0, 0}},
        {"#abc", {0xaa, 0xbb, 0xcc, 255}},
        {"#ABCD", {0xaa, 0xbb, 0xcc, 0xdd}},
        {"#336699", {0x33, 0x66, 0x99, 255}},
        {"#33669980", {0x33, 0x66, 0x99, 0x80}},
        {"336699", {0x33, 0x66, 0x99, 255}},
        {"rgb(255, 0, 0)", {255, 0, 0, 255}},
        {"RGBA( 1 , 2 , 3 , .5 )", {1, 2, 3, 128}},
        {"rgb(0 0 0 / 50%)", {0, 0, 0, 128}},
        {"rgb(0 0 0 / 0.25)", {0, 0, 0, 64}},  // 63.75 rounds up
        {"rgba(10 20 30)", {10, 20, 30, 255}},
        {"rgb(100% 50% 0%)", {255, 128, 0, 255}},     // 127.5 rounds up
        {"rgb(300, -5, 127.5)", {255, 0, 128, 255}},  // clamped, then rounded
        {"rgb(1e2 2.5e1 +3)", {100, 25, 3, 255}},
        {"rgb(none 7 none / none)", {0, 7, 0, 0}},
        {"rgb(0 0 0 / 1.5)", {0, 0, 0, 255}},
        {"rgb(1e300 0 0)", {255, 0, 0, 255}},
        {"hsl(120, 100%, 50%)", {0, 255, 0, 255}},
        {"hsl(30 100% 50%)", {255, 128, 0, 255}},
        {"hsl(240,100%,25%)", {0, 0, 128, 255}},
        {"hsl(200, 60%, 40%)", {41, 122, 163, 255}},
        {"hsl(75.5 42.3% 61.7%)", {177, 199, 116, 255}},
        {"hsla(350, 90%, 33%, 0.5)", {160, 8, 34, 128}},
        {"hsl(120 100 50)", {0, 255, 0, 255}},
        {"hsl(0.5turn 100% 50%)", {0, 255, 255, 255}},
        {"hsl(-120deg 100% 50%)", {0, 0, 255, 255}},
        {"hsl(400grad 100% 50%)", {255, 0, 0, 255}},
        {"hsl(3.14159265358979rad 100% 50%)", {0, 255, 255, 255}},
        {"hsl(720 100% 50% / 25%)", {255, 0, 0, 64}},
        {"hsl(1e300 150% -20%)", {0, 0, 0, 255}},
        {"hwb(0 0% 0%)", {255, 0, 0, 255}},
        {"hwb(200 20% 30%)", {51, 136, 179, 255}},
        {"hwb(90 10% 10% / .5)", {128, 230, 26, 128}},
        {"hwb(300 0 40)", {153, 0, 153, 255}},
        {"hwb(45 70% 40%)", {162, 162, 162, 255}},  // whiteness + blackness > 100%: a grey
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        // No row expects 1, 2, 3, 4, so a reader that reports success without writing the colour
        // fails here.
        Rgba got{1, 2, 3, 4};
        // An empty string means success. A refusal ends the whole test at this row, while a wrong
        // channel below lets the later rows run.
        ASSERT_EQ(ReadCssColor(text, got), "");
        EXPECT_EQ((std::array{got.r, got.g, got.b, got.a}), (std::array{want.r, want.g, want.b, want.a}));
    }
}

TEST(CssColor, RefusesWithAReason) {
    // Each second value is only a piece of the expected complaint, so the wording around it may
    // change. Size alone does not refuse a number: 1e300 fits a double and is clamped to 255 in
    // the table above, while 1e999 overflows a double and is refused.
    const std::pair<std::string, const char*> cases[] = {
        {"", "empty"},
        {"   ", "empty"},
        {"reddish", "allowed a CSS name"},
        {"#12", "is not #rgb, #rgba"},
        {"#ggg", "is not #rgb, #rgba"},
        {"rgb(1, 2)", "takes 3 values"},
        {"rgb(1 2 3 4)", "takes 3 values"},
        {"rgb(1, 2 3)", "takes 3 values"},
        {"rgb(1 2 3, 4)", "takes 3 values"},
        {"rgb(1, 2, 3 / 4)", "takes 3 values"},
        {"rgb(1 2 3 /)", "takes 3 values"},
        {"rgb(1 2 3 4 5 6 7 8 9)", "takes 3 values"},
        {"rgb(1, 50%, 3)", "three numbers or three percentages"},
        {"rgb(none, 0, 0)", "'none' is not allowed"},
        {"rgb(1 2 3", "rgb( is not closed"},
        {"rgb((1) 2 3)", "stray"},
        {"rgb(nan 0 0)", "'nan' is not a number"},
        {"rgb(inf 0 0)", "'inf' is not a number"},
        {"rgb(1e999 0 0)", "too large"},
        {"rgb(0x10 0 0)", "unknown unit"},
        {"rgb(1deg 0 0)", "a number or a percentage"},
        {"hsl(10%, 50%, 50%)", "a hue"},
        {"hsl(10, 50, 50)", "a percentage"},
        {"hwb(1, 2%, 3%)", "spaces, not commas"},
        {"lab(50 0 0)", "lab() is not read"},
        {std::string(300, 'a'), "longer than 256"},
        {"1 2 3", "allowed a CSS name"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text);
        // Marker values, so that any write to the colour before a refusal shows up below.
        Rgba got{1, 2, 3, 4};
        const std::string err = ReadCssColor(text, got);
        EXPECT_NE(err.find(why), std::string::npos) << err;
        // The element type is spelled out because bare literals would deduce an array of int,
        // which does not compare with an array of bytes.
        EXPECT_EQ((std::array{got.r, got.g, got.b, got.a}), (std::array<uint8_t, 4>{1, 2, 3, 4}))
            << "unchanged";
    }
}

// The complaint names the option or parameter it was given, and quotes
// long text cut short.
TEST(CssColor, ComplaintNamesItsCaller) {
    uint8_t rgba[4] = {};
    EXPECT_EQ(ParseColor("hsl(0 0% 100%)", rgba, "key"), "");
    // A byte holds at most 255, so the sum reaches 1020 only when all four channels are 255:
    // opaque white.
    EXPECT_EQ(rgba[0] + rgba[1] + rgba[2] + rgba[3], 4 * 255);
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // message begins.
    EXPECT_EQ(ParseColor("plaid", rgba, "key").rfind("key 'plaid' is not a colour: allowed", 0), 0u);
    // At 104 characters this stays under the 256 limit, so it is refused for its form and not its
    // length.
    const std::string err = ParseColor("rgb(" + std::string(100, '1'), rgba, "color");
    EXPECT_LT(err.size(), 200u) << err;
    // The whole text could still fit in 200 characters, so the dots are what show that the quote
    // was cut.
    EXPECT_NE(err.find("..."), std::string::npos) << err;
}

}  // namespace
