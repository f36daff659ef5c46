// Rounding 16-bit levels (8.8 fixed point) to 8 bits, plainly or with an
// ordered dither whose 8 x 8 threshold pattern spreads the rounding error
// so that wide, slow gradients show no bands.
#pragma once

#include <cstdint>

namespace ko {

// The eight rounding biases (in 1/65536 of an output level) for row y:
// 32768 everywhere without dither, the 8 x 8 ordered pattern with it (its
// mean is 32768 too).
const uint32_t* RoundingBiases(int32_t y, bool dither);

// out[x] = min(255, (v[x] * 256 + bias[x & 7]) >> 16).
void PackLevels(const uint16_t* v, uint8_t* out, int32_t n, const uint32_t* bias);

// v[x] = (v[x] * gain + 32768) >> 16, gain 0..65536 (65536 keeps v).
void ScaleLevels(uint16_t* v, int32_t n, uint32_t gain);

// v[x] = (v[x] * mask[x] + 127) / 255: the levels cut to an 8-bit mask.
void ClipLevels(uint16_t* v, const uint8_t* mask, int32_t n);

}  // namespace ko
