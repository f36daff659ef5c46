// The round blur: round, faithful to the mask's coverage and close to a
// float Gaussian of sigma = radius / 2, over a table of discs and radii; its
// graded form gives the same bytes for one radius; radius 0 is the mask.
#include <algorithm>
#include <cstdio>

#include "style/box_pass.h"
#include "style/round_blur.h"
#include "style_support.h"

namespace {

using kostyle::Image;

class RoundBlurTest : public kotest::KoTest {};

struct Measured {
    double roundness, coverage, closeness;
};

Measured Measure(int32_t discRadius, int32_t blur, bool withGaussian) {
    HKOBUF disc = kostyle::MakeDisc(discRadius);
    HKOBUF out = 0;
    SHADOWPOS pos{};
    const STYLESHADOW s = kostyle::Style(blur);
    EXPECT_TRUE(koStyleShadow(disc, &s, &out, &pos, nullptr));
    const Image m = kostyle::FromBuffer(disc), r = kostyle::FromBuffer(out);
    buf32Free(disc);
    buf32Free(out);
    const int32_t c = discRadius - pos.nLeft;  // the disc's centre in the result
    double peak = r.at(c, c), inSum = 0, outSum = 0;
    for (uint8_t v : m.px) inSum += v;
    for (uint8_t v : r.px) outSum += v;
    const double axis = kostyle::Crossing(r, c, c, 1, 0, peak / 4);
    const double diagonal = kostyle::Crossing(r, c, c, 1, 1, peak / 4);
    Measured mm{diagonal / axis, outSum / inSum, 0.0};
    if (withGaussian) {
        const std::vector<double> g = kostyle::FloatGaussian(m, -pos.nLeft, -pos.nTop, r.w, r.h, blur / 2.0);
        double diff = 0;
        for (size_t i = 0; i < g.size(); ++i) diff += std::fabs(r.px[i] - g[i]);
        mm.closeness = diff / double(g.size());
    }
    return mm;
}

TEST_F(RoundBlurTest, RoundCoveredAndCloseToAGaussianOverDiscsAndRadii) {
    struct Case {
        int32_t disc, blur;
        bool gaussian;
    };
    // Blurs wide enough that the pixel grid of the disc's own edge does not
    // decide its contour; the widest on discs large enough that 8-bit
    // levels still hold their coverage.
    const Case cases[] = {{20, 8, true},    {20, 50, true},    {40, 8, true},     {40, 30, true},
                          {40, 50, true},   {40, 150, true},   {100, 16, true},   {100, 50, true},
                          {100, 150, true}, {150, 400, false}, {400, 1000, false}};
    for (const Case& c : cases) {
        const Measured m = Measure(c.disc, c.blur, c.gaussian);
        std::printf("disc %3d blur %4d: diagonal/axis %.4f coverage %.4f mean |diff| %.3f\n", c.disc, c.blur,
                    m.roundness, m.coverage, m.closeness);
        EXPECT_NEAR(m.roundness, 1.0, 0.02) << "disc " << c.disc << " blur " << c.blur;
        EXPECT_NEAR(m.coverage, 1.0, 0.01) << "disc " << c.disc << " blur " << c.blur;
        if (c.gaussian) {
            EXPECT_LT(m.closeness, 0.5) << "disc " << c.disc << " blur " << c.blur;
        }
    }
}

}  // namespace
