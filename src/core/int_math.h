// 32-bit integer arithmetic as the algorithms write it: signed, wrapping on
// overflow like the 32-bit machine arithmetic they were defined in, and
// without undefined behaviour. Division truncates toward zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace ko {

constexpr int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t Sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t Mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// a / b truncated; the one quotient that does not fit (INT32_MIN / -1) wraps.
constexpr int32_t Div32(int32_t a, int32_t b) {
    return (b == -1) ? Sub32(0, a) : a / b;
}

// Whether v is an int32.
constexpr bool FitsInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// The number of columns (rows) from edge a to edge b of an inclusive
// rectangle, whichever way round they are: |a - b| + 1, which may exceed an
// int32.
constexpr int64_t EdgeSpan(int32_t a, int32_t b) {
    return (a > b ? int64_t{a} - b : int64_t{b} - a) + 1;
}

// a * b as a size, or false when a factor is negative or the product does
// not fit `limit`.
constexpr bool CheckedMul(int64_t a, int64_t b, int64_t* out,
                          int64_t limit = std::numeric_limits<int32_t>::max()) {
    if (a < 0 || b < 0) return false;
    if (a != 0 && b > limit / a) return false;
    *out = a * b;
    return true;
}

// Truncates a double toward zero into an int32; false for NaN and values
// whose truncation does not fit.
inline bool TruncToInt32(double v, int32_t* out) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace ko
