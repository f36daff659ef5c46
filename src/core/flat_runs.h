// Scans for the flat runs that shadow masks are full of: bytes that are all
// one value, or all 0 or all 255. Eight bytes a step; the engines use them
// to fill whole runs without computing them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ko {

// Whether the n bytes at p all equal v.
inline bool AllBytesEqual(const uint8_t* p, size_t n, uint8_t v) {
    const uint64_t pattern = uint64_t{0x0101010101010101} * v;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t q;
        std::memcpy(&q, p + i, 8);
        if (q != pattern) return false;
    }
    for (; i < n; ++i)
        if (p[i] != v) return false;
    return true;
}

enum class FlatKind : int32_t { kMixed, kZero, kFull };

// Whether the n bytes at p are all 0, all 255 or neither: 64 bytes between
// looks, and done as soon as a byte other than 0 and one other than 255
// have shown.
inline FlatKind KindOfBytes(const uint8_t* p, size_t n) {
    uint64_t any = 0, all = ~uint64_t{0};
    size_t i = 0;
    while (i + 64 <= n) {
        for (size_t k = 0; k < 64; k += 8) {
            uint64_t v;
            std::memcpy(&v, p + i + k, 8);
            any |= v;
            all &= v;
        }
        i += 64;
        if (any && ~all) return FlatKind::kMixed;
    }
    for (; i < n; ++i) {
        any |= p[i];
        all &= uint64_t{p[i]} | ~uint64_t{0xFF};
    }
    return !any ? FlatKind::kZero : (!~all ? FlatKind::kFull : FlatKind::kMixed);
}

}  // namespace ko
