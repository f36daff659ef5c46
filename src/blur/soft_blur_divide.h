// Exact integer division by a divisor that stays fixed along a row, as one
// 32 x 32 -> 64-bit multiply and a shift, so that the row loops vectorise.
//
// For a divisor d with 2^(L-1) < d <= 2^L, take s = 31 + L and
// m = ceil(2^s / d), so that m * d = 2^s + e with 0 <= e < d, and m < 2^32.
// For 0 <= n < 2^31 write n = q * d + r with 0 <= r < d. Then
//   n * m / 2^s = n / d + n * e / (d * 2^s)
//              < q + (d - 1) / d + 2^31 / 2^s   (e / d < 1)
//              = q + (d - 1) / d + 2^-L <= q + 1 (2^L >= d),
// and it is at least q, so floor(n * m / 2^s) = q for every such n.
#pragma once

#include <cstdint>

namespace ko {

class ExactDivisor {
  public:
    // d from 1 to 2^31 - 1.
    explicit ExactDivisor(uint32_t d) {
        uint32_t bits = 0;
        while (bits < 31 && (uint32_t{1} << bits) < d) ++bits;
        shift_ = 31 + bits;
        multiplier_ = static_cast<uint32_t>(((uint64_t{1} << shift_) + d - 1) / d);
    }
    // floor(n / d) for n from 0 to 2^31 - 1.
    uint32_t Divide(uint32_t n) const {
        return static_cast<uint32_t>((static_cast<uint64_t>(n) * multiplier_) >> shift_);
    }
    uint32_t multiplier() const { return multiplier_; }
    uint32_t shift() const { return shift_; }

  private:
    uint32_t multiplier_;
    uint32_t shift_;
};

}  // namespace ko
