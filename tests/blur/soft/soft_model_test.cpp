// The soft blur against a whole-image model written from the definition of
// its passes: the box mean over each clipped window, the 7 x 7 kernel
// sampled from the normal density at the taps' true distances, the spaced
// taps read from the nearest rows and columns, and the three passes (one box
// pass below softness 3). The model uses none of the library's code: only
// the engine under test is called through it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "blur/soft_blur.h"
#include "ko_test.h"
#include "soft_support.h"

namespace {

using Mask = std::vector<uint8_t>;

struct Image {
    int32_t w, h;
    Mask px;
    uint8_t at(int32_t x, int32_t y) const { return px[static_cast<size_t>(y) * size_t(w) + size_t(x)]; }
    uint8_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * size_t(w) + size_t(x)]; }
};

// Every pixel becomes the mean, rounded up, of the square window of radius r
// around it, clipped at the borders: what the summed-area table's four
// corners give, summed here pixel by pixel.
Image BoxMean(const Image& src, int32_t r) {
    Image out{src.w, src.h, Mask(src.px.size())};
    for (int32_t y = 0; y < src.h; ++y) {
        for (int32_t x = 0; x < src.w; ++x) {
            int32_t sum = 0, count = 0;
            for (int32_t wy = std::max(0, y - r); wy <= std::min(src.h - 1, y + r); ++wy) {
                for (int32_t wx = std::max(0, x - r); wx <= std::min(src.w - 1, x + r); ++wx) {
                    sum += src.at(wx, wy);
                    ++count;
                }
            }
            out.at(x, y) = static_cast<uint8_t>((sum + count - 1) / count);
        }
    }
    return out;
}

double Density(double a, double sigma) {
    const double pi = 4.0 * std::atan(1.0);
    return std::exp(-(a * a) / (sigma * sigma + sigma * sigma)) / (std::sqrt(pi + pi) * sigma);
}

// The passes' parameters for a softness.
struct Parameters {
    double spacing, sigma;
    int32_t boxRadius;
};

Parameters ParametersOf(int32_t softness) {
    const double s = softness;
    double spacing = s * 0.14285714285714285;
    if (softness > 8) {
        const double factor = softness <= 12    ? 1.1
                              : softness <= 20  ? 1.2
                              : softness <= 30  ? 1.4
                              : softness <= 50  ? 1.45
                              : softness <= 70  ? 1.55
                              : softness <= 100 ? 1.6
                                                : 1.7;
        spacing = (s * factor) * 0.14285714285714285;
    }
    return {spacing, s * 2.5, static_cast<int32_t>(std::ceil(spacing * 0.5)) + 1};
}

// The 7 x 7 integer weights: density samples at each tap's distance from the
// centre (taps `spacing` apart), as fractions of their sum in units of 2^-20,
// truncated.
struct Kernel {
    int32_t weight[7][7];
    int32_t total;
};

Kernel KernelOf(const Parameters& p) {
    double sample[7][7];
    double sum = 0.0;
    for (int32_t i = 0; i < 7; ++i) {
        for (int32_t j = 0; j < 7; ++j) {
            const double qi = i / 6.0, qj = j / 6.0;
            const double u = (qi + qi) - 1.0, v = (qj + qj) - 1.0;
            sample[i][j] = Density((3.0 * p.spacing) * std::sqrt(v * v + u * u), p.sigma);
            sum += sample[i][j];
        }
    }
    Kernel k{};
    for (int32_t i = 0; i < 7; ++i) {
        for (int32_t j = 0; j < 7; ++j) {
            k.weight[i][j] = static_cast<int32_t>((sample[i][j] / sum) * 1048576.0);
            k.total += k.weight[i][j];
        }
    }
    return k;
}

// Each output pixel is the weighted mean, rounded up, of the 49 source
// pixels at (x + (j - 3) * spacing, y + (i - 3) * spacing), each place
// truncated toward zero and held inside the image. Taps of equal weight form
// one class: the pixels of a class are added first and multiplied by its
// weight once.
Image SpacedGauss(const Image& src, const Parameters& p) {
    const Kernel k = KernelOf(p);
    std::vector<int32_t> classWeight;
    int32_t classOf[7][7];
    for (int32_t i = 0; i < 7; ++i) {
        for (int32_t j = 0; j < 7; ++j) {
            const auto it = std::find(classWeight.begin(), classWeight.end(), k.weight[i][j]);
            classOf[i][j] = static_cast<int32_t>(it - classWeight.begin());
            if (it == classWeight.end()) classWeight.push_back(k.weight[i][j]);
        }
    }
    auto place = [&](int32_t at, int32_t tap, int32_t size) {
        const int32_t t = static_cast<int32_t>(at + (tap - 3) * p.spacing);
        return std::clamp(t, 0, size - 1);
    };
    Image out{src.w, src.h, Mask(src.px.size())};
    for (int32_t y = 0; y < src.h; ++y) {
        for (int32_t x = 0; x < src.w; ++x) {
            std::vector<int32_t> classSum(classWeight.size(), 0);
            for (int32_t i = 0; i < 7; ++i)
                for (int32_t j = 0; j < 7; ++j)
                    classSum[size_t(classOf[i][j])] += src.at(place(x, j, src.w), place(y, i, src.h));
            int32_t sum = 0;
            for (size_t c = 0; c < classWeight.size(); ++c) sum += classWeight[c] * classSum[c];
            out.at(x, y) = static_cast<uint8_t>(std::clamp((sum + k.total - 1) / k.total, 0, 255));
        }
    }
    return out;
}

Image Model(const Image& src, int32_t softness) {
    if (softness < 3) return BoxMean(src, softness);
    const Parameters p = ParametersOf(softness);
    return BoxMean(SpacedGauss(BoxMean(src, p.boxRadius), p), p.boxRadius);
}

Image Engine(const Image& src, int32_t softness) {
    HKOBUF s = kotest::MakeBuffer(src.w, src.h, src.px);
    HKOBUF d = kotest::MakeBuffer(src.w, src.h, {});
    const int32_t ok = ko::SoftBlur(s, d, softness, nullptr);
    Image out{src.w, src.h, ok ? kotest::Pixels(d) : Mask{}};
    buf32Free(s);
    buf32Free(d);
    return out;
}

// Empty when the two agree, else where they first part.
std::string FirstDifference(const Image& want, const Image& got) {
    if (got.px.size() != want.px.size()) return "the engine failed";
    for (int32_t y = 0; y < want.h; ++y)
        for (int32_t x = 0; x < want.w; ++x)
            if (got.at(x, y) != want.at(x, y)) {
                std::ostringstream s;
                s << "pixel (" << x << ", " << y << "): engine " << int(got.at(x, y)) << ", model "
                  << int(want.at(x, y));
                return s.str();
            }
    return {};
}

class SoftModel : public kotest::KoTest {};

// The model's own parameters against worked values: its box radius at the
// band edges and a whole spacing.
TEST_F(SoftModel, ParametersOfTheModel) {
    const std::pair<int32_t, int32_t> radii[] = {{3, 2},    {12, 2},   {13, 3},   {20, 3},   {21, 4},
                                                 {31, 5},   {38, 5},   {39, 6},   {70, 9},   {71, 10},
                                                 {100, 13}, {101, 14}, {148, 19}, {149, 20}, {150, 20}};
    for (const auto& [s, r] : radii) EXPECT_EQ(ParametersOf(s).boxRadius, r) << "softness " << s;
    EXPECT_EQ(ParametersOf(30).spacing, 6.0);
    EXPECT_EQ(ParametersOf(140).spacing, 34.0);
    // Ten classes of weight, the centre heaviest, and a total short of 2^20
    // by less than the 49 truncations.
    const Kernel k = KernelOf(ParametersOf(40));
    int32_t distinct = 0;
    for (int32_t t = 0; t < 49; ++t) {
        bool seen = false;
        for (int32_t u = 0; u < t; ++u) seen = seen || k.weight[u / 7][u % 7] == k.weight[t / 7][t % 7];
        distinct += !seen;
        EXPECT_LE(k.weight[t / 7][t % 7], k.weight[3][3]);
    }
    EXPECT_EQ(distinct, 10);
    EXPECT_LT((1 << 20) - k.total, 49);
    EXPECT_GE((1 << 20) - k.total, 0);
    // One pixel of 255 at radius 1: its 3 x 3 neighbourhood becomes 29.
    Image dot{5, 5, Mask(25, 0)};
    dot.at(2, 2) = 255;
    const Image box = BoxMean(dot, 1);
    EXPECT_EQ(box.at(1, 1), 29);
    EXPECT_EQ(box.at(0, 0), 0);
}

// Sizes from 1 x 1 up, on both sides of the 8-, 16- and 32-column steps of
// the vector code, and long thin ones on which the taps of a large softness
// (up to 110 pixels out) still fall inside; every softness from 0 to 150
// meets two of them in turn, and the softnesses where the passes change
// meet all.
TEST_F(SoftModel, EngineGivesTheModelsBytes) {
    const std::pair<int32_t, int32_t> sizes[] = {
        {1, 1},  {2, 1},  {1, 5},  {3, 3},  {7, 2},  {8, 9},   {9, 4},  {15, 6}, {16, 3},  {17, 11},
        {5, 23}, {31, 5}, {32, 7}, {33, 8}, {40, 2}, {47, 13}, {64, 3}, {65, 6}, {250, 3}, {2, 240}};
    constexpr int32_t kSizes = static_cast<int32_t>(std::size(sizes));
    auto check = [&](int32_t softness, int32_t pick) {
        const auto [w, h] = sizes[pick];
        const uint32_t seed = static_cast<uint32_t>(softness * 100 + pick);
        const Image src{w, h, softtest::RandomPixels(w, h, seed)};
        const std::string diff = FirstDifference(Model(src, softness), Engine(src, softness));
        EXPECT_EQ(diff, "") << "softness " << softness << ", " << w << " x " << h << ", seed " << seed;
    };
    for (int32_t s = 0; s <= 150; ++s) {
        check(s, s % kSizes);
        check(s, (s * 7 + 5) % kSizes);
    }
    for (const int32_t s : {1, 2, 3, 4, 8, 9, 13, 21, 31, 51, 71, 101, 150})
        for (int32_t pick = 0; pick < kSizes; ++pick) check(s, pick);
    EXPECT_TRUE(kotest::Reports().empty());
}

}  // namespace
