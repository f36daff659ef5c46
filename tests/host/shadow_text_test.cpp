// Shadow lists as CSS writes them, read into style records: both forms,
// the list, rounding of fractional lengths, and text that is not a shadow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/shadow_text.h"

namespace {

using ko::host::ParseShadowList;
using ko::host::ParseShadowText;

// An entry below that names no colour comes back as 0x0a141e, which is 10, 20, 30 in hex, with
// opacity 100. Were the 128 taken as alpha, it would read 50.
const uint8_t kGrey[4] = {10, 20, 30, 128};  // the fallback: its alpha is not the opacity

// What a case compares of a STYLESHADOW, with the flags reduced to one bool. The field order
// matters, since the tables fill it by position.
struct Want {
    int32_t x, y, blur, spread, color, opacity;
    bool inner;
};

// Parses into an empty list, so KS_MAX_STACK is the whole room. The records are converted even
// when there is an error, which lets the refusal test see that nothing was added.
std::vector<Want> Read(const std::string& text, std::string* err = nullptr) {
    std::vector<STYLESHADOW> out;
    const std::string e = ParseShadowList(text, kGrey, KS_MAX_STACK, out);
    if (err) *err = e;
    std::vector<Want> got;
    for (const STYLESHADOW& s : out) {
        // Checked here because Want does not carry the record's size.
        EXPECT_EQ(s.cbSize, int32_t(sizeof s));
        got.push_back({s.nX, s.nY, s.nBlur, s.nSpread, s.nColor, s.nOpacity, (s.nFlags & KSF_INNER) != 0});
    }
    return got;
}

// Lets EXPECT_EQ compare whole vectors of Want.
bool operator==(const Want& a, const Want& b) {
    return a.x == b.x && a.y == b.y && a.blur == b.blur && a.spread == b.spread && a.color == b.color &&
           a.opacity == b.opacity && a.inner == b.inner;
}

// GoogleTest finds this by argument lookup and uses it for failed comparisons. The stream goes
// back to decimal after the colour, or the opacity would print in hex.
void PrintTo(const Want& w, std::ostream* os) {
    *os << w.x << " " << w.y << " " << w.blur << " " << w.spread << " #" << std::hex << w.color << std::dec
        << " " << w.opacity << "%" << (w.inner ? " inset" : "");
}

TEST(ShadowText, KnownLists) {
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The drop-shadow form doubles its
    // third length, a deviation, to get the blur, and rounds after doubling: 1.25 becomes 2.5 and
    // then 3, where rounding first would give 2. An alpha of 80 in hex is 128 of 255, so 50
    // percent.
    const std::pair<const char*, std::vector<Want>> cases[] = {
        {"1 2", {{1, 2, 0, 0, 0x0a141e, 100, false}}},
        {"0 2px 4px rgba(0,0,0,.5)", {{0, 2, 4, 0, 0, 50, false}}},
        {"red 1px 2px", {{1, 2, 0, 0, 0xff0000, 100, false}}},
        {"inset 1 2 3 -4 #ff000080", {{1, 2, 3, -4, 0xff0000, 50, true}}},
        {"1 2 3 4 INSET Blue", {{1, 2, 3, 4, 0x0000ff, 100, true}}},
        {"2.5px -2.5px 0.4px 1.5", {{3, -3, 0, 2, 0x0a141e, 100, false}}},
        {"1e1px 0", {{10, 0, 0, 0, 0x0a141e, 100, false}}},
        {"1 2 3 4 336699", {{1, 2, 3, 4, 0x336699, 100, false}}},
        {"0 1px 2px red, 3px 4px hsl(120 100% 50% / 50%),inset 0 0 4px black",
         {{0, 1, 2, 0, 0xff0000, 100, false}, {3, 4, 0, 0, 0x00ff00, 50, false}, {0, 0, 4, 0, 0, 100, true}}},
        {"drop-shadow(12px 12px 10px rgba(0, 0, 0, 0.5))", {{12, 12, 20, 0, 0, 50, false}}},
        {"drop-shadow(1px 2px red) drop-shadow(3px 4px 1.25px), 5 6",
         {{1, 2, 0, 0, 0xff0000, 100, false},
          {3, 4, 3, 0, 0x0a141e, 100, false},
          {5, 6, 0, 0, 0x0a141e, 100, false}}},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        std::string err;
        EXPECT_EQ(Read(text, &err), want);
        EXPECT_EQ(err, "");
    }
}

TEST(ShadowText, RefusesWithAReason) {
    std::string sixteen;
    // Builds seventeen good entries, "0 1, 1 1" up to "16 1", so that only their number can be at
    // fault.
    for (int i = 0; i < 17; ++i) sixteen += (i ? ", " : "") + std::to_string(i) + " 1";
    const std::pair<std::string, const char*> cases[] = {
        {"", "needs at least an x and a y"},
        {"7", "needs at least an x and a y"},
        {"red", "needs at least an x and a y"},
        {"1 2 3 4 5", "more than 4 lengths"},
        {"1 2 red 3", "stand together"},
        {"1 2 red blue", "follows the colour"},
        {"1 2 3 nocolour", "'nocolour' is not a colour"},
        {"1 2 rgb(1 2 3", "rgb( is not closed"},
        {"1 2 3) red", "closes nothing"},
        {"drop-shadow(1 2 3", "drop-shadow( is not closed"},
        {"drop-shadow(1 2 -3)", "negative deviation"},
        {"drop-shadow(1 2) 3 4", "follows drop-shadow()"},
        {"drop-shadow(inset 1 2)", "'inset' is not a colour"},
        {"drop-shadow(1 2 3 4)", "more than 3 lengths"},
        {"inset inset 1 2", "twice"},
        {"1 2,", "an empty shadow"},
        {", 1 2", "an empty shadow"},
        {"1 2,,3 4", "an empty shadow"},
        {"2000000 0", "offset 2000000 is out of range"},
        {"1e400 0", "out of range"},
        {"0 0 -1", "blur -1 is out of range"},
        {"0 0 5000", "blur 5000 is out of range"},
        {"0 0 0 -5000", "spread -5000 is out of range"},
        {"1em 2em", "'1em' is not a length in px"},
        {"nan 0 0", "not a colour"},
        {sixteen, "at most 16 shadows"},
        {std::string(20000, ' ') + "1 2", "longer than 16384"},
    };
    for (const auto& [text, why] : cases) {
        // Cut to 80 characters, since one case is 20000 spaces long.
        SCOPED_TRACE(text.substr(0, 80));
        std::string err;
        // A refusal adds no record at all, even where a good entry comes before the bad one, as in
        // "1 2,".
        EXPECT_EQ(Read(text, &err).size(), 0u);
        // Only a part of the message is matched, so the words around it may change without
        // breaking the case.
        EXPECT_NE(err.find(why), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << "one line";
    }
}

// The list fills the room it is given and no more; a complaint names the
// caller's option or parameter, and out keeps what it held.
TEST(ShadowText, RoomAndName) {
    // Fifteen records are there already, so the room of 1 passed below counts what may be added,
    // not the total.
    std::vector<STYLESHADOW> out(15);
    EXPECT_EQ(ParseShadowList("1 1", kGrey, 1, out), "");
    EXPECT_EQ(out.size(), 16u);
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with the given name and the quoted text.
    EXPECT_NE(ParseShadowList("1 1, 2 2", kGrey, 1, out, "shadows[3]").rfind("shadows[3] '1 1, 2 2'", 0),
              std::string::npos);
    EXPECT_EQ(out.size(), 16u);
    STYLESHADOW one{};
    EXPECT_NE(ParseShadowText("1 1, 2 2", kGrey, one).find("more than one shadow"), std::string::npos);
    EXPECT_EQ(ParseShadowText("3 4 5 6 inset", kGrey, one), "");
    // The plain form keeps the blur as written; only drop-shadow() doubles it.
    EXPECT_EQ(one.nBlur, 5);
}

}  // namespace
