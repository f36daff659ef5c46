#include "picture/dithered_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace ko::host {
namespace {

// The library's 8 x 8 ordered (Bayer) pattern, each entry b as the
// threshold (4 b + 2) / 256 of one output level, here in 1/65535 of one:
// the 64 thresholds sit evenly inside the level and average a half.
constexpr std::array<std::array<uint32_t, 8>, 8> MakeThresholds() {
    constexpr int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    std::array<std::array<uint32_t, 8>, 8> out{};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) out[y][x] = uint32_t(kBayer[y][x] * 4 + 2) * 65535u / 256u;
    return out;
}

constexpr auto kThresholds = MakeThresholds();

}  // namespace

RowSource DitheredRows8(const RowSource& rows) {
    if (rows.depth != 16) return rows;
    RowSource out = rows;
    out.depth = 8;
    const auto source = rows.row;
    const size_t channels = static_cast<size_t>(rows.channels), width = static_cast<size_t>(rows.width);
    out.row = [source, channels, width](int32_t y, uint8_t* o) {
        // One row of 16-bit samples a thread, kept between its rows.
        thread_local std::vector<uint16_t> wide;
        wide.resize(width * channels);
        source(y, reinterpret_cast<uint8_t*>(wide.data()));
        const std::array<uint32_t, 8>& t = kThresholds[static_cast<size_t>(y) & 7];
        // A sample s stands for s * 255 / 65535 output levels; its level is
        // that plus the pixel's threshold, rounded down.
        for (size_t x = 0; x < width; ++x) {
            const uint32_t bias = t[x & 7];
            for (size_t c = 0; c < channels; ++c) {
                const size_t k = x * channels + c;
                o[k] = static_cast<uint8_t>(
                    std::min<uint32_t>((uint32_t{wide[k]} * 255u + bias) / 65535u, 255u));
            }
        }
    };
    return out;
}

}  // namespace ko::host
