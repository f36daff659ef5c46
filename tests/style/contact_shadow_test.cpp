// koStyleContactShadow: the blur, measured across the shadow row by row,
// grows with the distance from the contact line and never shrinks; the
// darkness fades the same way, smoothly; the contact row lies on the
// content's bottom row; bad gradings fail with a parameter report.
#include <algorithm>
#include <cmath>
#include <vector>

#include "style/contact_floor.h"
#include "style_support.h"

namespace {

using kostyle::Image;
using kotest::Err;
using kotest::Param;

class ContactShadowTest : public kotest::KoTest {
  protected:
    void SetUp() override {
        KoTest::SetUp();
        // A 50 x 90 object standing 6 rows above the bottom of its mask.
        src_ = kotest::MakeMask(70, 100, [](int32_t x, int32_t y) {
            return uint8_t(x >= 10 && x < 60 && y >= 4 && y < 94 ? 255 : 0);
        });
    }
    void TearDown() override {
        buf32Free(src_);
        KoTest::TearDown();
    }
    HKOBUF src_ = 0;
};

CONTACTSTYLE Contact(int32_t nearBlur, int32_t farBlur, int32_t nearOpacity, int32_t farOpacity,
                     int32_t falloff) {
    return CONTACTSTYLE{
        static_cast<int32_t>(sizeof(CONTACTSTYLE)), nearBlur, farBlur, nearOpacity, farOpacity, falloff, 0};
}

// The width of the rise of a row's left edge, from 20 % to 80 % of the
// row's peak, interpolated between pixels.
double EdgeWidth(const Image& im, int32_t y, double* peak) {
    uint8_t top = 0;
    for (int32_t x = 0; x < im.w; ++x) top = std::max(top, im.at(x, y));
    *peak = top;
    auto cross = [&](double level) {
        for (int32_t x = 1; x < im.w; ++x)
            if (im.at(x, y) >= level)
                return x - 1 + (level - im.at(x - 1, y)) / double(im.at(x, y) - im.at(x - 1, y));
        return double(im.w);
    };
    return cross(0.8 * top) - cross(0.2 * top);
}

TEST_F(ContactShadowTest, BlurGrowsAndDarknessFadesSmoothlyWithDistanceFromTheContactLine) {
    const SHADOWPARAM floor = Param(ST_FLOOR, 20, 0, 200, 0);
    for (int32_t falloff : {-100, 0, 100}) {
        const CONTACTSTYLE c = Contact(2, 30, 100, 35, falloff);
        HKOBUF out = 0;
        SHADOWPOS pos{};
        ASSERT_TRUE(koStyleContactShadow(src_, &floor, &c, 100, &out, &pos, nullptr));
        const Image im = kostyle::FromBuffer(out);
        buf32Free(out);
        // The contact row (the content's bottom row, 93) in the result.
        const int32_t margin = ko::ContactMargin(ko::ContactGrading{2, 30, 100, 35, falloff});
        EXPECT_EQ(pos.nTop + pos.nHeight - 1 - margin, 93);
        const int32_t contact = 93 - pos.nTop;
        // From above the contact line (below it the shadow ends, and the
        // blur of that edge darkens the first rows less) through most of the
        // shadow's length, leaving out the tip, where its shape narrows.
        constexpr int32_t kFirst = 8;
        std::vector<double> widths, peaks;
        const int32_t rows = (pos.nHeight - 2 * margin) * 6 / 10;
        for (int32_t d = kFirst; d < rows; ++d) {
            double peak = 0;
            widths.push_back(EdgeWidth(im, contact - d, &peak));
            peaks.push_back(peak);
        }
        ASSERT_GT(widths.size(), 30u);
        for (size_t i = 1; i < widths.size(); ++i) {
            SCOPED_TRACE(testing::Message()
                         << "falloff " << falloff << ", " << i + kFirst << " rows from the contact");
            EXPECT_GE(widths[i], widths[i - 1] - 0.1);  // to the 8-bit levels' resolution
            EXPECT_LE(peaks[i], peaks[i - 1]);
            // No steps: the darkness changes at a rate that itself changes
            // by no more than a few levels from row to row.
            if (i > 1) {
                EXPECT_LE(std::fabs(peaks[i] - 2 * peaks[i - 1] + peaks[i - 2]), 3.0);
            }
        }
        EXPECT_GT(widths.back(), 2.5 * widths.front()) << "the far shadow is much softer";
    }
}

// The falloff's sign sets which end changes first: against the linear
// grading (0), a positive falloff grows the blur and fades the darkness
// sooner after the contact line, a negative one later, at every row; a
// quarter of the way along, by far more than the 8-bit levels' resolution.
TEST_F(ContactShadowTest, APositiveFalloffChangesSoonerAndANegativeOneLater) {
    const SHADOWPARAM floor = Param(ST_FLOOR, 20, 0, 200, 0);
    struct Rows {
        std::vector<double> widths, peaks;
    };
    std::vector<Rows> by;  // falloff -100, 0, 100
    int32_t length = 0;
    constexpr int32_t kFirst = 8;
    for (int32_t falloff : {-100, 0, 100}) {
        const CONTACTSTYLE c = Contact(2, 30, 100, 35, falloff);
        HKOBUF out = 0;
        SHADOWPOS pos{};
        ASSERT_TRUE(koStyleContactShadow(src_, &floor, &c, 100, &out, &pos, nullptr));
        const Image im = kostyle::FromBuffer(out);
        buf32Free(out);
        const int32_t margin = ko::ContactMargin(ko::ContactGrading{2, 30, 100, 35, falloff});
        length = pos.nHeight - 2 * margin;
        const int32_t contact = 93 - pos.nTop;
        Rows r;
        for (int32_t d = kFirst; d < length * 6 / 10; ++d) {
            double peak = 0;
            r.widths.push_back(EdgeWidth(im, contact - d, &peak));
            r.peaks.push_back(peak);
        }
        by.push_back(std::move(r));
    }
    ASSERT_GT(by[0].widths.size(), 30u);
    for (size_t i = 0; i < by[0].widths.size(); ++i) {
        SCOPED_TRACE(testing::Message() << i + kFirst << " rows from the contact");
        for (size_t f = 1; f < 3; ++f) {
            EXPECT_LE(by[f - 1].widths[i], by[f].widths[i] + 0.1);
            EXPECT_GE(by[f - 1].peaks[i], by[f].peaks[i]);
        }
    }
    const size_t quarter = size_t(length / 4 - kFirst);
    for (size_t f = 1; f < 3; ++f) {
        EXPECT_GT(by[f].widths[quarter], by[f - 1].widths[quarter] + 1.0) << "falloff " << (f == 1 ? 0 : 100);
        EXPECT_LT(by[f].peaks[quarter], by[f - 1].peaks[quarter] - 10) << "falloff " << (f == 1 ? 0 : 100);
    }
}

TEST_F(ContactShadowTest, TheShareOfTheGradingNeverDecreasesAndSpansNearToFar) {
    for (int32_t falloff : {-100, -40, 0, 60, 100}) {
        double last = 0;
        for (int64_t d = -3; d <= 53; ++d) {
            const double k = ko::ContactShare(d, 50, falloff);
            EXPECT_GE(k, last);
            EXPECT_GE(k, 0.0);
            EXPECT_LE(k, 1.0);
            last = k;
        }
        EXPECT_EQ(ko::ContactShare(0, 50, falloff), 0.0);
        EXPECT_EQ(ko::ContactShare(50, 50, falloff), 1.0);
    }
}

TEST_F(ContactShadowTest, BadGradingsAndGeometriesFailWithAParameterReport) {
    const SHADOWPARAM floor = Param(ST_FLOOR, 20, 0, 100, 0);
    CONTACTSTYLE small = Contact(1, 5, 100, 50, 0);
    small.cbSize = 24;
    CONTACTSTYLE flags = Contact(1, 5, 100, 50, 0);
    flags.nFlags = KSF_INNER;
    const CONTACTSTYLE bad[] = {small,
                                flags,
                                Contact(-1, 5, 100, 50, 0),
                                Contact(1, KS_MAX_BLUR + 1, 100, 50, 0),
                                Contact(1, 5, 101, 50, 0),
                                Contact(1, 5, 100, -1, 0),
                                Contact(1, 5, 100, 50, 101)};
    for (const CONTACTSTYLE& c : bad) {
        c32ClearDLLErrInfo();
        HKOBUF out = 0;
        SHADOWPOS pos{};
        EXPECT_FALSE(koStyleContactShadow(src_, &floor, &c, 100, &out, &pos, nullptr));
        EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{Err(ERR_PARAM, 2001, 34)});
    }
    const CONTACTSTYLE good = Contact(1, 5, 100, 50, 0);
    const SHADOWPARAM geometries[] = {Param(ST_RIGHT_DOWN, 2, 2, 100, 0), Param(ST_FLOOR, 80, 0, 100, 0),
                                      Param(ST_FLOOR, 20, 101, 100, 0)};
    for (const SHADOWPARAM& g : geometries) {
        c32ClearDLLErrInfo();
        HKOBUF out = 0;
        SHADOWPOS pos{};
        EXPECT_FALSE(koStyleContactShadow(src_, &g, &good, 100, &out, &pos, nullptr));
        EXPECT_EQ(kotest::Reports(), std::vector<kotest::Report>{Err(ERR_PARAM, 2001, 34)});
    }
}

}  // namespace
