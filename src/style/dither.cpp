/*
 * Works on rows of 16-bit levels: ScaleLevels and ClipLevels change a row in place, PackLevels
 * rounds it to bytes. RoundingBiases supplies the eight biases that PackLevels adds before
 * dropping the low 16 bits, so the same loop serves plain rounding and dither. The biases repeat
 * by position within the run, not by picture column.
 */
#include "style/dither.h"

#include <array>
#include <cstddef>

namespace ko {
namespace {

// The 8 x 8 ordered (Bayer) pattern, 0..63, each entry as the bias
// (4 b + 2) * 256 so that the 64 thresholds sit evenly inside one level.
constexpr std::array<std::array<uint32_t, 8>, 8> MakeBiases() {
    constexpr int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    std::array<std::array<uint32_t, 8>, 8> out{};
    // The biases run from 512 to 65024, below 65536, so a level that is already whole, such as
    // 512, packs to 2 at every pixel.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) out[y][x] = uint32_t(kBayer[y][x] * 4 + 2) * 256u;
    return out;
}

constexpr auto kOrdered = MakeBiases();
constexpr uint32_t kPlain[8] = {32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768};

}  // namespace

const uint32_t* RoundingBiases(int32_t y, bool dither) {
    return dither ? kOrdered[size_t(y & 7)].data() : kPlain;
}

void PackLevels(const uint16_t* v, uint8_t* out, int32_t n, const uint32_t* bias) {
    // Whole groups of eight, one bias each, so that the loop vectorises.
    uint32_t b[8];
    // Bytes stored through out may alias bias; the local copy spares reloading it after each
    // store.
    for (int i = 0; i < 8; ++i) b[i] = bias[i];
    const int32_t n8 = n / 8 * 8;
    for (int32_t x = 0; x < n8; x += 8)
        for (int32_t i = 0; i < 8; ++i) {
            // The cut is needed near the top: 65408 with the plain bias comes to exactly 256.
            const uint32_t q = (uint32_t(v[x + i]) * 256u + b[i]) >> 16;
            out[x + i] = static_cast<uint8_t>(q < 255u ? q : 255u);
        }
    for (int32_t x = n8; x < n; ++x) {
        const uint32_t q = (uint32_t(v[x]) * 256u + b[x & 7]) >> 16;
        out[x] = static_cast<uint8_t>(q < 255u ? q : 255u);
    }
}

void ScaleLevels(uint16_t* __restrict v, int32_t n, uint32_t gain) {
    // Larger gains also leave v unchanged, which keeps the product below within 32 bits.
    if (gain >= 65536u) return;
    for (int32_t x = 0; x < n; ++x) v[x] = static_cast<uint16_t>((uint32_t(v[x]) * gain + 32768u) >> 16);
}

void ClipLevels(uint16_t* v, const uint8_t* mask, int32_t n) {
    for (int32_t x = 0; x < n; ++x) v[x] = static_cast<uint16_t>((uint32_t(v[x]) * mask[x] + 127u) / 255u);
}

}  // namespace ko
