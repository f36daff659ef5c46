// The box mean's vector bodies, one file per instruction set
// (box_mean_sse2.cpp, box_mean_avx2.cpp), called by box_mean.cpp at the
// active vector level. Declarations only: this header is compiled
// with each set's flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ko {

// Where a vector loop stopped: the next column and the running total of
// (in - out) up to it.
struct BoxReached {
    size_t x;
    uint32_t total;
};

// prefix[x] += sum of in[c] - out[c] for c = 0..x, as many columns as whole
// steps of sixteen cover; in or out is null when no row enters or leaves.
BoxReached BoxUpdateSse2(uint32_t* prefix, const uint8_t* in, const uint8_t* out, size_t w);
BoxReached BoxUpdateAvx2(uint32_t* prefix, const uint8_t* in, const uint8_t* out, size_t w);

// o[i] = the rounded-up mean of the window sum add[i] - sub[i], by the float
// multiply of BoxMeanQuotient (bias = count - 1, inv = 1 / count), for as
// many columns as whole vector steps cover; returns the columns done.
size_t BoxMeanSse2(const uint32_t* add, const uint32_t* sub, uint8_t* o, size_t n, uint32_t bias, float inv);
size_t BoxMeanAvx2(const uint32_t* add, const uint32_t* sub, uint8_t* o, size_t n, uint32_t bias, float inv);

// cols[x] += in[x] - out[x] in 16-bit cells (modulo 2^16), for as many
// columns as whole steps of sixteen cover; in or out is null when no row
// enters or leaves. Returns the columns done.
size_t BoxColumnsUpdateSse2(uint16_t* cols, const uint8_t* in, const uint8_t* out, size_t w);
size_t BoxColumnsUpdateAvx2(uint16_t* cols, const uint8_t* in, const uint8_t* out, size_t w);

// A 16-bit division floor(n / d) for every n up to a bound, as
// (mulhi(n, multiplier)) >> shift.
struct BoxMagic16 {
    uint16_t multiplier;
    uint16_t shift;
};

// o[i] = floor((sum of cols[i + k] for k = 0..taps-1, plus bias) / d) for the
// d of magic, in 16-bit lanes (the sum and bias below 2^16), for as many
// columns as whole vector steps cover; returns the columns done.
size_t BoxWindowMeanSse2(const uint16_t* cols, int32_t taps, uint8_t* o, size_t n, uint16_t bias,
                         BoxMagic16 magic);
size_t BoxWindowMeanAvx2(const uint16_t* cols, int32_t taps, uint8_t* o, size_t n, uint16_t bias,
                         BoxMagic16 magic);

}  // namespace ko
