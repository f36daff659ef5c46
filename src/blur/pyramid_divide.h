// Exact division of a weighted sum by its weight sum as a multiply and shift.
//
// A weight sum d is at most 25 x 128 = 3,200 and the sum of products n at
// most 255 d. With M = ceil(2^32 / d) = 2^32 / d + e / d, 0 <= e < d,
//
//   n M / 2^32 = n / d + n e / (d 2^32),
//
// and the error term stays below 1 / d (so the floor cannot pass the next
// multiple of 1 / d) as long as n e < 2^32: here n e < 255 d^2 <= 255 x
// 3,200^2 = 2.6 x 10^9 < 2^32 = 4.29 x 10^9. So floor(n M / 2^32) = n / d
// for every pair that can occur.
#pragma once

#include <array>
#include <cstdint>

namespace ko {

constexpr uint32_t kPyramidMaxWeightSum = 25 * 128;
constexpr uint32_t kPyramidMaxValue = 255;

namespace detail {
constexpr std::array<uint32_t, kPyramidMaxWeightSum + 1> MakePyramidReciprocals() {
    std::array<uint32_t, kPyramidMaxWeightSum + 1> t{};
    // ceil(2^32 / d), which fits 32 bits from d = 2 on; d = 0 and 1 never occur
    // (every weight sum holds the pixel's own block, at least 47).
    for (uint32_t d = 2; d <= kPyramidMaxWeightSum; ++d) t[d] = static_cast<uint32_t>(0xFFFFFFFFull / d + 1);
    return t;
}
inline constexpr std::array<uint32_t, kPyramidMaxWeightSum + 1> kPyramidReciprocals =
    MakePyramidReciprocals();
}  // namespace detail

// The reciprocal of a weight sum d, 2..3,200.
inline uint32_t PyramidReciprocal(uint32_t d) {
    return detail::kPyramidReciprocals[d];
}

// n / d for n <= 255 d, given M = PyramidReciprocal(d).
inline uint32_t PyramidDivide(uint32_t n, uint32_t m) {
    return static_cast<uint32_t>((static_cast<uint64_t>(n) * m) >> 32);
}

}  // namespace ko
