// The passes' parameters from the softness, the Gaussian kernel and the
// numbering of its distinct weights.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "blur/gauss_kernel.h"
#include "blur/soft_blur.h"
#include "blur/soft_blur_state.h"

namespace {

using ko::t_weight;

// The radii follow ceil(spacing / 2) + 1: softness 50 has spacing 10.357, half of that is 5.18, so
// the radius is 6 + 1 = 7. The bands join without gaps from 3 to 150, and the last radius, 20,
// gives a window 41 pixels wide.
TEST(SoftParameters, BoxRadiusBySoftness) {
    struct Band {
        int32_t from, to, radius;
    };
    const Band bands[] = {{3, 12, 2},     {13, 20, 3},    {21, 30, 4},    {31, 38, 5},    {39, 48, 6},
                          {49, 54, 7},    {55, 63, 8},    {64, 70, 9},    {71, 78, 10},   {79, 87, 11},
                          {88, 96, 12},   {97, 100, 13},  {101, 107, 14}, {108, 115, 15}, {116, 123, 16},
                          {124, 131, 17}, {132, 140, 18}, {141, 148, 19}, {149, 150, 20}};
    for (const Band& b : bands)
        for (int32_t s = b.from; s <= b.to; ++s)
            EXPECT_EQ(ko::SoftBoxRadius(s), b.radius) << "softness " << s;
}

TEST(SoftParameters, SpacingAndSigmaAtTheBandEdges) {
    // Whole spacings come out exact: ceil(3.0) + 1 and ceil(17.0) + 1.
    EXPECT_EQ(ko::SoftSpacing(30), 6.0);
    // Rounding matters here: a spacing a hair above 6.0 would lift ceil(3.0) to 4 and the radius
    // to 5.
    EXPECT_EQ(ko::SoftBoxRadius(30), 4);
    EXPECT_EQ(ko::SoftSpacing(140), 34.0);
    EXPECT_EQ(ko::SoftBoxRadius(140), 18);
    struct Edge {
        int32_t softness;
        double spacing, sigma;
    };
    // The spacings are cut, not rounded, to six decimals, which stays inside the 1e-6 tolerance.
    // Sigma is 2.5 times the softness and exact in a double, so it is compared with EXPECT_EQ.
    const Edge edges[] = {{3, 0.428571, 7.5},    {8, 1.142857, 20},    {9, 1.414285, 22.5},
                          {20, 3.428571, 50},    {50, 10.357142, 125}, {70, 15.5, 175},
                          {100, 22.857142, 250}, {150, 36.428571, 375}};
    for (const Edge& e : edges) {
        EXPECT_NEAR(ko::SoftSpacing(e.softness), e.spacing, 1e-6) << e.softness;
        EXPECT_EQ(ko::SoftSigma(e.softness), e.sigma) << e.softness;
    }
    // Up to 8 the factor step is skipped: s / 7 with the double nearest 1/7.
    EXPECT_EQ(ko::SoftSpacing(8), 8 * 0.14285714285714285);
    // The exact comparison fixes the order of the products, factor first and then the seventh;
    // another grouping may differ in the last bit.
    EXPECT_EQ(ko::SoftSpacing(9), (9 * 1.1) * 0.14285714285714285);
}

TEST(GaussKernel, NormalDensity) {
    EXPECT_DOUBLE_EQ(ko::NormalDensity(0.0, 1.0), 0.3989422804014327);
    // At one sigma from the centre the exponent is -(2 * 2) / (2 * 2 * 2) = -0.5, and the peak is
    // halved because sigma is 2.
    EXPECT_DOUBLE_EQ(ko::NormalDensity(2.0, 2.0), 0.3989422804014327 / 2.0 * std::exp(-0.5));
    EXPECT_EQ(ko::NormalDensity(-1.5, 3.0), ko::NormalDensity(1.5, 3.0));
}

// For every softness of the Gaussian pass: the symmetries, ten distinct
// weights, centre largest and corners smallest, and a total short of 2^20
// by less than the 49 truncations.
TEST(GaussKernel, WeightsOfEverySoftness) {
    for (int32_t s = 3; s <= 150; ++s) {
        SCOPED_TRACE(s);
        ko::BuildGaussKernel(3, ko::SoftSigma(s), ko::SoftSpacing(s));
        std::set<int32_t> distinct;
        int64_t sum = 0;
        double samples = 0;
        for (int32_t i = 0; i < 7; ++i) {
            for (int32_t j = 0; j < 7; ++j) {
                const int32_t w = t_weight[i][j];
                // Mirroring across the diagonal, top to bottom and left to right leaves a weight
                // dependent only on the unordered pair of distances from the centre, each 0 to 3.
                // That makes 4 * 5 / 2 = 10 possible values.
                ASSERT_EQ(w, t_weight[j][i]);
                ASSERT_EQ(w, t_weight[6 - i][j]);
                ASSERT_EQ(w, t_weight[i][6 - j]);
                ASSERT_LE(w, t_weight[3][3]);
                ASSERT_GE(w, t_weight[0][0]);
                distinct.insert(w);
                sum += w;
                samples += ko::t_kernel[i][j];
            }
        }
        // Floating-point sums depend on their order, so this equality holds only while the
        // builder's sum rounds as this row-by-row one does.
        EXPECT_EQ(samples, ko::t_kernelSum);
        EXPECT_EQ(distinct.size(), 10u);
        EXPECT_EQ(sum, ko::t_weightTotal);
        EXPECT_LE(ko::t_weightTotal, 1 << 20);
        EXPECT_LT((1 << 20) - ko::t_weightTotal, 49);

        int32_t flat[49];
        // Both arrays have room for 49 entries, the worst case in which no two weights are equal.
        uint8_t classOf[49], firstOf[49];
        for (int32_t t = 0; t < 49; ++t) flat[t] = t_weight[t / 7][t % 7];
        EXPECT_EQ(ko::GroupEqualWeights(flat, classOf, firstOf, 49), 10);
    }
}

// Spacing and sigma grow in proportion within a factor band, so the weights
// are the same for every softness of the band.
TEST(GaussKernel, SameWeightsWithinAFactorBand) {
    // Within a band spacing / sigma is constant: 0.428571 / 7.5 and 1.142857 / 20 are both about
    // 0.0571. At softness 9 it jumps to 1.414285 / 22.5, about 0.0629, so a new band starts.
    const std::pair<int32_t, int32_t> bands[] = {{3, 8},   {9, 12},  {13, 20},  {21, 30},
                                                 {31, 50}, {51, 70}, {71, 100}, {101, 150}};
    for (const auto& [from, to] : bands) {
        ko::BuildGaussKernel(3, ko::SoftSigma(from), ko::SoftSpacing(from));
        // Copied out because the next build overwrites the shared table.
        std::vector<int32_t> first(&t_weight[0][0], &t_weight[0][0] + 49);
        for (int32_t s = from + 1; s <= to; ++s) {
            ko::BuildGaussKernel(3, ko::SoftSigma(s), ko::SoftSpacing(s));
            EXPECT_EQ(std::vector<int32_t>(&t_weight[0][0], &t_weight[0][0] + 49), first) << "softness " << s;
        }
    }
}

TEST(GaussKernel, SmallerKernelsLeaveTheRestAndBadRadiiChangeNothing) {
    ko::BuildGaussKernel(3, 10.0, 1.0);
    const int32_t corner = t_weight[6][6];
    // Centre 1 fills only the top left 3 x 3 cells, with its middle at [1][1], so [6][6] keeps the
    // weight of the 7 x 7 kernel and the new total covers nine cells.
    ko::BuildGaussKernel(1, 10.0, 1.0);
    EXPECT_EQ(t_weight[6][6], corner);
    int64_t sum = 0;
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j) sum += t_weight[i][j];
    EXPECT_EQ(sum, ko::t_weightTotal);
    EXPECT_EQ(t_weight[1][1],
              static_cast<int32_t>(ko::NormalDensity(0.0, 10.0) / ko::t_kernelSum * 1048576.0));
    const int32_t total = ko::t_weightTotal;
    // Centres outside 1 to 3 are refused and the last total stays; 4 would need a 9 x 9 kernel.
    ko::BuildGaussKernel(0, 10.0, 1.0);
    ko::BuildGaussKernel(4, 10.0, 1.0);
    EXPECT_EQ(ko::t_weightTotal, total);
    // A zero sigma gives no number; the weights become 0 rather than garbage.
    ko::BuildGaussKernel(3, 0.0, 1.0);
    // Casting a NaN straight to int32_t is undefined in C++ and on x86 usually gives the most
    // negative value, which this would catch.
    for (int32_t t = 0; t < 49; ++t) EXPECT_GE(t_weight[t / 7][t % 7], 0);
}

TEST(GroupEqualWeights, ClassesInOrderOfFirstAppearance) {
    struct Case {
        std::vector<int32_t> weights;
        int32_t k;
        std::vector<uint8_t> classOf, firstOf;
    };
    // In the second case 5, 3 and 7 first appear at indices 0, 1 and 3, so they become classes 0,
    // 1 and 2, and firstOf leads from a class back to its weight.
    const Case cases[] = {
        {{5}, 1, {0}, {0}},
        {{5, 3, 5, 7, 3}, 3, {0, 1, 0, 2, 1}, {0, 1, 3}},
        {{4, 4, 4, 4}, 1, {0, 0, 0, 0}, {0}},
        {{1, 2, 3}, 3, {0, 1, 2}, {0, 1, 2}},
        {{-1, 0, -1, 0}, 2, {0, 1, 0, 1}, {0, 1}},
    };
    for (const Case& c : cases) {
        const int32_t n = static_cast<int32_t>(c.weights.size());
        std::vector<uint8_t> classOf(c.weights.size()), firstOf(c.weights.size());
        EXPECT_EQ(ko::GroupEqualWeights(c.weights.data(), classOf.data(), firstOf.data(), n), c.k);
        EXPECT_EQ(classOf, c.classOf);
        // Only the first k entries of firstOf carry a class, so the rest are not compared.
        EXPECT_EQ(std::vector<uint8_t>(firstOf.begin(), firstOf.begin() + c.k), c.firstOf);
    }
    int32_t w[2] = {1, 2};
    uint8_t a[2], b[2];
    // An empty list or a null array gives 0 classes, a count that no non-empty list can have.
    EXPECT_EQ(ko::GroupEqualWeights(w, a, b, 0), 0);
    EXPECT_EQ(ko::GroupEqualWeights(nullptr, a, b, 2), 0);
    EXPECT_EQ(ko::GroupEqualWeights(w, a, nullptr, 2), 0);
}

}  // namespace
