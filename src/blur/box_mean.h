// The box mean filter: every pixel of an 8-bit mask becomes the rounded-up
// mean of the square window centred on it, clipped at the borders, in
// constant time per pixel through sums of the source from its first row and
// column (a summed-area table, or in the fast form its running row).
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// The largest window, in pixels inside the buffer, whose rounded-up mean is
// worked out in signed 32-bit arithmetic: 256 * 2^23 = 2^31.
constexpr int64_t kBoxMaxWindow = int64_t{1} << 23;

// Replaces every pixel of dst by the mean, rounded up, of the window of
// side 2 * radius + 1 around the same pixel of src, clipped at the borders.
// src and dst are two different 8-bit buffers of width x height pixels,
// both locked by the caller for the whole call; src is only read. work holds
// width x height cells owned by the caller; its contents on entry do not
// matter, and this form uses only its first row. Progress is reported once
// per row at t_progressBase + y of t_progressTotal.
//
// Returns 0 on success; ERR_CANCELLED when the progress step says stop
// (reported at site 4 of group 999; rows above the cancelled one are
// written); ERR_FAIL, reported at site 4, when the arguments do not describe
// two such buffers (sizes below 1, a negative radius, a window larger than
// kBoxMaxWindow pixels, a null work array, a row address the buffer service
// refuses).
int32_t BoxMeanFilter(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radius, uint32_t* work,
                      const PROGRESSINFO* progress);

// The filter over windows of 2 * radiusX + 1 columns by 2 * radiusY + 1
// rows; with equal radii the bytes of BoxMeanFilter.
int32_t BoxMeanFilterXY(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radiusX,
                        int32_t radiusY, uint32_t* work, const PROGRESSINFO* progress);

// The same filter in its reference form: every pixel read and written through
// buf32PointAddr and divided on its own. Gives the same bytes, more slowly;
// the reference the fast form is tested against.
int32_t BoxMeanFilterReference(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radius,
                               uint32_t* work, const PROGRESSINFO* progress);
int32_t BoxMeanFilterReferenceXY(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radiusX,
                                 int32_t radiusY, uint32_t* work, const PROGRESSINFO* progress);

// floor(n / count) for a window of at most kBoxFloatMaxCount pixels and a
// numerator n = sum + count - 1 with sum at most 255 * count, by a multiply
// with inv, the float nearest 1 / count. floor(n / count) equals
// floor((n + 0.5) / count), and (n + 0.5) / count lies at least 0.5 / count
// from every whole number. n + 0.5 is exact in a float (below 2^23), and the
// two roundings (of 1 / count and of the product) of a quotient below 256
// are off by at most 2 * 256 * 2^-24 = 2^-15 together: well inside 0.5 /
// count = 2^-13 for every count up to 2^12.
constexpr uint32_t kBoxFloatMaxCount = 4096;
inline int32_t BoxMeanQuotient(uint32_t n, float inv) {
    return static_cast<int32_t>((static_cast<float>(static_cast<int32_t>(n)) + 0.5f) * inv);
}

namespace box_detail {
// ERR_FAIL when the arguments cannot be filtered, else 0; shared by both forms.
int32_t CheckArguments(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radius,
                       const uint32_t* work);
int32_t CheckArguments(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radiusX,
                       int32_t radiusY, const uint32_t* work);
// Reports code at the box mean's site and returns it; shared by both forms.
int32_t Fail(int32_t code);
// The row's window bounds: the last row (or column) of the window and the
// one just before its first, -1 when the window starts at 0.
inline void WindowBounds(int32_t at, int32_t radius, int32_t size, int32_t* last, int32_t* beforeFirst) {
    const int64_t hi = int64_t{at} + radius;
    const int64_t lo = int64_t{at} - radius - 1;
    *last = static_cast<int32_t>(hi < size - 1 ? hi : size - 1);
    *beforeFirst = static_cast<int32_t>(lo > -1 ? lo : -1);
}
}  // namespace box_detail

}  // namespace ko
