// The box mean filter, fast form: whole rows through row addresses, the
// window's column sums as differences of two table rows, and the division by
// the window's pixel count, which is the same for every column clear of the
// left and right borders, done as an exact multiply.
#include "blur/box_mean.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "blur/soft_blur_divide.h"
#include "blur/soft_blur_state.h"
#include "core/int_math.h"
#include "core/progress.h"
#include "services/error_service.h"

namespace ko {

namespace box_detail {

int32_t CheckArguments(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radius,
                       const uint32_t* work) {
    if (width < 1 || height < 1 || radius < 0 || !work) return ERR_FAIL;
    // The largest window that fits inside the buffer.
    const int64_t side = 2 * int64_t{radius} + 1;
    if (std::min<int64_t>(side, width) * std::min<int64_t>(side, height) > kBoxMaxWindow) return ERR_FAIL;
    int32_t w = 0, h = 0;
    if (!buf32GetWHU(src, &w, &h, nullptr) || w != width || h != height) return ERR_FAIL;
    if (!buf32GetWHU(dst, &w, &h, nullptr) || w != width || h != height) return ERR_FAIL;
    return 0;
}

}  // namespace box_detail

namespace {

using box_detail::WindowBounds;

// Cell arithmetic is modulo 2^32: a cell may wrap on a large buffer, but the
// difference of four cells is still the exact window sum, which is far
// below 2^32 (at most 255 * 2^23).
bool BuildTable(HKOBUF src, int32_t width, int32_t height, uint32_t* work) {
    const size_t w = static_cast<size_t>(width);
    uint32_t* above = nullptr;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = buf32PointAddr(src, 0, y);
        if (!p) return false;
        uint32_t* row = work + static_cast<size_t>(y) * w;
        uint32_t run = 0;
        size_t x0 = 0;
#if defined(__SSE2__)
        // Sixteen pixels at a time: prefix sums within each group of four
        // lanes by two shifted adds, then the running total carried on.
        const __m128i zero = _mm_setzero_si128();
        __m128i carry = _mm_setzero_si128();
        for (; x0 + 16 <= w; x0 += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x0));
            const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
            __m128i q[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                            _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
            for (int k = 0; k < 4; ++k) {
                q[k] = _mm_add_epi32(q[k], _mm_slli_si128(q[k], 4));
                q[k] = _mm_add_epi32(q[k], _mm_slli_si128(q[k], 8));
                q[k] = _mm_add_epi32(q[k], carry);
                carry = _mm_shuffle_epi32(q[k], _MM_SHUFFLE(3, 3, 3, 3));
                __m128i* out = reinterpret_cast<__m128i*>(row + x0 + 4 * k);
                if (above) {
                    const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x0 + 4 * k));
                    _mm_storeu_si128(out, _mm_add_epi32(q[k], up));
                } else {
                    _mm_storeu_si128(out, q[k]);
                }
            }
        }
        run = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
#endif
        if (above) {
            for (size_t x = x0; x < w; ++x) {
                run += p[x];
                row[x] = above[x] + run;
            }
        } else {
            for (size_t x = x0; x < w; ++x) {
                run += p[x];
                row[x] = run;
            }
        }
        above = row;
    }
    return true;
}

// The interior of a row whose windows are too large for the float multiply.
void MeanRowLarge(const uint32_t* addLast, const uint32_t* subLast, const uint32_t* addFirst,
                  const uint32_t* subFirst, uint8_t* o, size_t n, uint32_t count) {
    const ExactDivisor div(count);
    const uint32_t bias = count - 1;
    for (size_t i = 0; i < n; ++i) {
        uint32_t sum = addLast[i] - subLast[i];
        if (addFirst) sum -= addFirst[i] - subFirst[i];
        o[i] = static_cast<uint8_t>(div.Divide(sum + bias));
    }
}

// One output row. `last` and `first` are the window's rows of the summed-area
// table (first is the row just above the window, null when the window starts
// at row 0); rows is the number of window rows inside the buffer.
void MeanRow(const uint32_t* last, const uint32_t* first, uint8_t* out, int32_t width, int32_t radius,
             int32_t rows) {
    // Column sums over the window's rows, from column 0 to c.
    auto band = [&](int32_t c) -> uint32_t { return first ? last[c] - first[c] : last[c]; };
    auto plain = [&](int32_t x) {
        int32_t x2, x1;
        WindowBounds(x, radius, width, &x2, &x1);
        const uint32_t sum = x1 < 0 ? band(x2) : band(x2) - band(x1);
        const uint32_t count = static_cast<uint32_t>(x2 - x1) * static_cast<uint32_t>(rows);
        out[x] = static_cast<uint8_t>((sum + count - 1) / count);
    };
    // Columns whose window lies wholly inside the row: radius + 1 <= x <=
    // width - 1 - radius.
    const int64_t lo64 = int64_t{radius} + 1;
    const int64_t hi64 = int64_t{width} - radius;  // exclusive
    if (lo64 >= hi64) {
        for (int32_t x = 0; x < width; ++x) plain(x);
        return;
    }
    const int32_t lo = static_cast<int32_t>(lo64), hi = static_cast<int32_t>(hi64);
    for (int32_t x = 0; x < lo; ++x) plain(x);
    const uint32_t count = static_cast<uint32_t>(2 * radius + 1) * static_cast<uint32_t>(rows);
    const uint32_t bias = count - 1;
    const size_t n = static_cast<size_t>(hi - lo);
    const uint32_t* addLast = last + (lo + radius);
    const uint32_t* subLast = last + (lo - radius - 1);
    uint8_t* o = out + lo;
    if (count <= kBoxFloatMaxCount) {
        const float inv = 1.0f / static_cast<float>(count);
        if (first) {
            const uint32_t* addFirst = first + (lo + radius);
            const uint32_t* subFirst = first + (lo - radius - 1);
            for (size_t i = 0; i < n; ++i) {
                const uint32_t sum = (addLast[i] - addFirst[i]) - (subLast[i] - subFirst[i]);
                o[i] = static_cast<uint8_t>(BoxMeanQuotient(sum + bias, inv));
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                const uint32_t sum = addLast[i] - subLast[i];
                o[i] = static_cast<uint8_t>(BoxMeanQuotient(sum + bias, inv));
            }
        }
    } else {
        MeanRowLarge(addLast, subLast, first ? first + (lo + radius) : nullptr,
                     first ? first + (lo - radius - 1) : nullptr, o, n, count);
    }
    for (int32_t x = hi; x < width; ++x) plain(x);
}

int32_t Fail(int32_t code) {
    ReportError(code, kGroupInternal, 4);
    return code;
}

}  // namespace

int32_t BoxMeanFilter(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t radius, uint32_t* work,
                      const PROGRESSINFO* progress) {
    if (box_detail::CheckArguments(src, dst, width, height, radius, work)) return Fail(ERR_FAIL);
    // A radius beyond the buffer's size gives the same windows as the size.
    radius = std::min(radius, std::max(width, height));
    if (!BuildTable(src, width, height, work)) return Fail(ERR_FAIL);
    const size_t w = static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        if (!ReportProgress(progress, Add32(g_nProgressBase, y), g_nProgressTotal, &g_nLastPercent))
            return Fail(ERR_CANCELLED);
        int32_t y2, y1;
        WindowBounds(y, radius, height, &y2, &y1);
        uint8_t* out = buf32PointAddr(dst, 0, y);
        if (!out) return Fail(ERR_FAIL);
        const uint32_t* last = work + static_cast<size_t>(y2) * w;
        const uint32_t* first = y1 < 0 ? nullptr : work + static_cast<size_t>(y1) * w;
        MeanRow(last, first, out, width, radius, y2 - y1);
    }
    return 0;
}

}  // namespace ko
