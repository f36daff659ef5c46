// The box mean filter, fast form: a running sum down the rows. One row of
// the work array holds, for the current window rows, the sums of the source
// from column 0 to each column; moving one row down adds the prefix sums of
// the row that enters the window and takes away those of the row that
// leaves it. A window's sum is then the difference of two cells of that row,
// which is the exact sum the full summed-area table gives, so the bytes are
// the same while only one row of the work array is ever touched. The
// division by the window's pixel count, the same for every column clear of
// the left and right borders, is an exact multiply.
#include "blur/box_mean.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KO_BOX_AVX2 1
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
// difference of two cells is still the exact window sum, which is far below
// 2^32 (at most 255 * 2^23).

// Where a vector loop stopped: the next column and the running total of
// (in - out) up to it.
struct Reached {
    size_t x = 0;
    uint32_t total = 0;
};

#if defined(__SSE2__)
// prefix[x] += sum of in[c] - out[c] for c = 0..x, sixteen columns a step:
// the differences (at most 8 * 255 in size) summed within each group of
// eight 16-bit lanes by three shifted adds, widened, and the running total
// carried on.
template <bool kIn, bool kOut>
Reached UpdateSse2(uint32_t* prefix, const uint8_t* in, const uint8_t* out, size_t w) {
    const __m128i zero = _mm_setzero_si128();
    __m128i carry = zero;
    size_t x = 0;
    auto widen = [](__m128i v, bool high) {
        const __m128i twice = high ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v);
        return _mm_srai_epi32(twice, 16);
    };
    auto scan = [](__m128i v) {
        v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
        return _mm_add_epi16(v, _mm_slli_si128(v, 8));
    };
    bool still = true;  // the carry is 0
    for (; x + 16 <= w; x += 16) {
        const __m128i a = kIn ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)) : zero;
        const __m128i b = kOut ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x)) : zero;
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF) {
            // What enters equals what leaves: only the carry to add.
            for (int k = 0; k < 4 && !still; ++k) {
                __m128i* cell = reinterpret_cast<__m128i*>(prefix + x + 4 * k);
                _mm_storeu_si128(cell, _mm_add_epi32(_mm_loadu_si128(cell), carry));
            }
            continue;
        }
        __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        lo = scan(lo);
        hi = scan(hi);
        const __m128i q1 = widen(lo, true);
        const __m128i mid = _mm_shuffle_epi32(q1, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128i q3 = _mm_add_epi32(widen(hi, true), mid);
        const __m128i q[4] = {_mm_add_epi32(widen(lo, false), carry), _mm_add_epi32(q1, carry),
                              _mm_add_epi32(_mm_add_epi32(widen(hi, false), mid), carry),
                              _mm_add_epi32(q3, carry)};
        carry = _mm_add_epi32(carry, _mm_shuffle_epi32(q3, _MM_SHUFFLE(3, 3, 3, 3)));
        still = _mm_movemask_epi8(_mm_cmpeq_epi32(carry, zero)) == 0xFFFF;
        for (int k = 0; k < 4; ++k) {
            __m128i* cell = reinterpret_cast<__m128i*>(prefix + x + 4 * k);
            _mm_storeu_si128(cell, _mm_add_epi32(_mm_loadu_si128(cell), q[k]));
        }
    }
    return {x, static_cast<uint32_t>(_mm_cvtsi128_si32(carry))};
}

// o[i] = the rounded-up mean of the window sum add[i] - sub[i] over
// `count` pixels, by the float multiply of BoxMeanQuotient, for as many
// columns as whole steps of sixteen cover.
size_t MeanSse2(const uint32_t* add, const uint32_t* sub, uint8_t* o, size_t n, uint32_t bias, float inv) {
    const __m128i b = _mm_set1_epi32(static_cast<int32_t>(bias));
    const __m128 half = _mm_set1_ps(0.5f), f = _mm_set1_ps(inv);
    size_t i = 0;
    auto mean = [&](size_t at) {
        const __m128i s = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(add + at)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + at)));
        const __m128 v = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(s, b)), half);
        return _mm_cvttps_epi32(_mm_mul_ps(v, f));
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i lo = _mm_packs_epi32(mean(i), mean(i + 4));
        const __m128i hi = _mm_packs_epi32(mean(i + 8), mean(i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(lo, hi));
    }
    return i;
}
#endif

#if defined(KO_BOX_AVX2)
// UpdateSse2 in 32-byte vectors. The total of each step of sixteen is found
// apart from the carry, so that the carry is one add a step.
template <bool kIn, bool kOut>
__attribute__((target("avx2"))) Reached UpdateAvx2(uint32_t* prefix, const uint8_t* in, const uint8_t* out,
                                                   size_t w) {
    const __m256i last = _mm256_set1_epi32(7);
    __m256i carry = _mm256_setzero_si256();
    bool still = true;  // the carry is 0
    size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m128i a =
            kIn ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)) : _mm_setzero_si128();
        const __m128i b =
            kOut ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x)) : _mm_setzero_si128();
        __m256i* c0 = reinterpret_cast<__m256i*>(prefix + x);
        __m256i* c1 = reinterpret_cast<__m256i*>(prefix + x + 8);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF) {
            // What enters equals what leaves (flat parts of a mask): only
            // the carry to add.
            if (!still) {
                _mm256_storeu_si256(c0, _mm256_add_epi32(_mm256_loadu_si256(c0), carry));
                _mm256_storeu_si256(c1, _mm256_add_epi32(_mm256_loadu_si256(c1), carry));
            }
            continue;
        }
        const __m256i v0 = _mm256_sub_epi16(_mm256_cvtepu8_epi16(a), _mm256_cvtepu8_epi16(b));
        // Prefix sums within each half of eight columns.
        __m256i v = _mm256_add_epi16(v0, _mm256_slli_si256(v0, 2));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 8));
        const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v));
        const __m256i hi = _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)),
                                            _mm256_permutevar8x32_epi32(lo, last));
        _mm256_storeu_si256(c0, _mm256_add_epi32(_mm256_loadu_si256(c0), _mm256_add_epi32(lo, carry)));
        _mm256_storeu_si256(c1, _mm256_add_epi32(_mm256_loadu_si256(c1), _mm256_add_epi32(hi, carry)));
        carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(hi, last));
        still = _mm256_testz_si256(carry, carry);
    }
    return {x, static_cast<uint32_t>(_mm256_cvtsi256_si32(carry))};
}

// Eight window sums of MeanAvx2.
__attribute__((target("avx2"))) inline __m256i SumOf8(const uint32_t* add, const uint32_t* sub) {
    return _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(add)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sub)));
}

// Their rounded-up means.
__attribute__((target("avx2"))) inline __m256i MeanOf8(__m256i sum, __m256i bias, __m256 half, __m256 inv) {
    const __m256 v = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(sum, bias)), half);
    return _mm256_cvttps_epi32(_mm256_mul_ps(v, inv));
}

// MeanSse2 in 32-byte vectors, 32 columns a step. Runs of windows that are
// all 0 or all 255 (the flat parts of a mask) are stored without dividing.
__attribute__((target("avx2"))) size_t MeanAvx2(const uint32_t* add, const uint32_t* sub, uint8_t* o,
                                                size_t n, uint32_t bias, float inv) {
    const __m256i b = _mm256_set1_epi32(static_cast<int32_t>(bias));
    const __m256 half = _mm256_set1_ps(0.5f), f = _mm256_set1_ps(inv);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi32(static_cast<int32_t>(255 * (bias + 1)));  // 255 * count
    const __m256i fullBytes = _mm256_set1_epi8(-1);
    // packs and packus work within 16-byte halves; this puts the bytes back
    // in column order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i s0 = SumOf8(add + i, sub + i), s1 = SumOf8(add + i + 8, sub + i + 8),
                      s2 = SumOf8(add + i + 16, sub + i + 16), s3 = SumOf8(add + i + 24, sub + i + 24);
        __m256i* at = reinterpret_cast<__m256i*>(o + i);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(s0, s1), _mm256_or_si256(s2, s3));
        if (_mm256_testz_si256(any, any)) {
            _mm256_storeu_si256(at, zero);
            continue;
        }
        const __m256i isFull =
            _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi32(s0, full), _mm256_cmpeq_epi32(s1, full)),
                             _mm256_and_si256(_mm256_cmpeq_epi32(s2, full), _mm256_cmpeq_epi32(s3, full)));
        if (_mm256_movemask_epi8(isFull) == -1) {
            _mm256_storeu_si256(at, fullBytes);
            continue;
        }
        const __m256i ab = _mm256_packs_epi32(MeanOf8(s0, b, half, f), MeanOf8(s1, b, half, f));
        const __m256i cd = _mm256_packs_epi32(MeanOf8(s2, b, half, f), MeanOf8(s3, b, half, f));
        _mm256_storeu_si256(at, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order));
    }
    return i;
}
#endif

// prefix[x] += sum of in[c] - out[c] for c = 0..x; in (the row entering the
// window) or out (the row leaving it) is absent when kIn or kOut is false.
template <bool kIn, bool kOut>
void Update(SoftVectors level, uint32_t* prefix, const uint8_t* in, const uint8_t* out, size_t w) {
    Reached r;
#if defined(KO_BOX_AVX2)
    if (level == SoftVectors::kAvx2) r = UpdateAvx2<kIn, kOut>(prefix, in, out, w);
#endif
#if defined(__SSE2__)
    if (level == SoftVectors::kSse2) r = UpdateSse2<kIn, kOut>(prefix, in, out, w);
#endif
    (void)level;
    uint32_t total = r.total;
    for (size_t x = r.x; x < w; ++x) {
        const int32_t d = (kIn ? int32_t{in[x]} : 0) - (kOut ? int32_t{out[x]} : 0);
        total += static_cast<uint32_t>(d);
        prefix[x] += total;
    }
}

// The interior of a row whose windows are too large for the float multiply.
void MeanRowLarge(const uint32_t* add, const uint32_t* sub, uint8_t* o, size_t n, uint32_t count) {
    const ExactDivisor div(count);
    const uint32_t bias = count - 1;
    for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(div.Divide(add[i] - sub[i] + bias));
}

void MeanRowFloat(SoftVectors level, const uint32_t* add, const uint32_t* sub, uint8_t* o, size_t n,
                  uint32_t count) {
    const float inv = 1.0f / static_cast<float>(count);
    const uint32_t bias = count - 1;
    size_t i = 0;
#if defined(KO_BOX_AVX2)
    if (level == SoftVectors::kAvx2) i = MeanAvx2(add, sub, o, n, bias, inv);
#endif
#if defined(__SSE2__)
    if (level == SoftVectors::kSse2) i = MeanSse2(add, sub, o, n, bias, inv);
#endif
    (void)level;
    for (; i < n; ++i) o[i] = static_cast<uint8_t>(BoxMeanQuotient(add[i] - sub[i] + bias, inv));
}

// The columns near the left and right borders, whose windows are clipped:
// their counts stay the same from row to row while the number of window rows
// does, so their rounding terms and reciprocals are kept.
constexpr int32_t kEdgeColumns = 256;
struct Edges {
    int32_t rows = 0;  // the number of window rows the tables are for, 0: none
    uint32_t bias[kEdgeColumns];
    float inv[kEdgeColumns];
};

// One output row from the prefix row of its window rows (`rows` of them).
void MeanRow(SoftVectors level, const uint32_t* prefix, uint8_t* out, int32_t width, int32_t radius,
             int32_t rows, Edges* edges) {
    // Columns whose window lies wholly inside the row: radius + 1 <= x <=
    // width - 1 - radius.
    const int32_t lo = static_cast<int32_t>(std::min<int64_t>(int64_t{radius} + 1, width));
    const int32_t hi = static_cast<int32_t>(std::max<int64_t>(int64_t{width} - radius, lo));
    const int32_t right = width - hi;
    if (lo >= hi || lo + right > kEdgeColumns ||
        static_cast<int64_t>(2 * radius + 1) * rows > static_cast<int64_t>(kBoxFloatMaxCount)) {
        // Narrow rows and very large windows: every clipped column on its own.
        for (int32_t x = 0; x < width; x = x + 1 == lo ? hi : x + 1) {
            int32_t x2, x1;
            WindowBounds(x, radius, width, &x2, &x1);
            const uint32_t sum = x1 < 0 ? prefix[x2] : prefix[x2] - prefix[x1];
            const uint32_t count = static_cast<uint32_t>(x2 - x1) * static_cast<uint32_t>(rows);
            out[x] = static_cast<uint8_t>((sum + count - 1) / count);
        }
    } else {
        // Left of the interior the window runs from column 0 to x + radius,
        // right of it from x - radius to the last column.
        if (edges->rows != rows) {
            for (int32_t k = 0; k < lo + right; ++k) {
                const int32_t span = k < lo ? k + radius + 1 : 2 * radius - (k - lo);
                const uint32_t count = static_cast<uint32_t>(span) * static_cast<uint32_t>(rows);
                edges->bias[k] = count - 1;
                edges->inv[k] = 1.0f / static_cast<float>(count);
            }
            edges->rows = rows;
        }
        const uint32_t* bias = edges->bias;
        const float* inv = edges->inv;
        const uint32_t* addLeft = prefix + radius;
        for (int32_t k = 0; k < lo; ++k)
            out[k] = static_cast<uint8_t>(BoxMeanQuotient(addLeft[k] + bias[k], inv[k]));
        const uint32_t whole = prefix[width - 1];
        const uint32_t* subRight = prefix + (hi - radius - 1);
        for (int32_t k = 0; k < right; ++k)
            out[hi + k] =
                static_cast<uint8_t>(BoxMeanQuotient(whole - subRight[k] + bias[lo + k], inv[lo + k]));
    }
    if (lo >= hi) return;
    const uint32_t count = static_cast<uint32_t>(2 * radius + 1) * static_cast<uint32_t>(rows);
    const size_t n = static_cast<size_t>(hi - lo);
    const uint32_t* add = prefix + (lo + radius);
    const uint32_t* sub = prefix + (lo - radius - 1);
    if (count <= kBoxFloatMaxCount) {
        MeanRowFloat(level, add, sub, out + lo, n, count);
    } else {
        MeanRowLarge(add, sub, out + lo, n, count);
    }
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
    const SoftVectors level = SoftVectorLevel();
    const size_t w = static_cast<size_t>(width);
    // The first row of the work array: prefix[x] is the sum of the source
    // over the window rows so far and columns 0 to x.
    uint32_t* prefix = work;
    std::fill(prefix, prefix + w, 0u);
    int32_t haveLast = -1, haveBefore = -1;  // the rows (haveBefore, haveLast] are summed
    Edges edges;
    RowAddresses rows(src, width, height), outRows(dst, width, height);
    // How many of the summed rows are all 0 and all 255: when all of them
    // are, so is every window of the row.
    RowKinds kinds;
    int32_t zeroRows = 0, fullRows = 0;
    auto count = [&](int32_t row, const uint8_t* at, int32_t sign) {
        const RowKinds::Kind kind = kinds.Of(row, at, w);
        zeroRows += kind == RowKinds::kZero ? sign : 0;
        fullRows += kind == RowKinds::kFull ? sign : 0;
    };
    for (int32_t y = 0; y < height; ++y) {
        if (!ReportProgress(progress, Add32(g_nProgressBase, y), g_nProgressTotal, &g_nLastPercent))
            return Fail(ERR_CANCELLED);
        int32_t y2, y1;
        WindowBounds(y, radius, height, &y2, &y1);
        // Moving down a row lets one row in and one out; the first row lets
        // the whole window in.
        while (haveLast < y2 || haveBefore < y1) {
            const uint8_t* in = nullptr;
            const uint8_t* out = nullptr;
            if (haveLast < y2 && !(in = rows.Row(++haveLast))) return Fail(ERR_FAIL);
            if (haveBefore < y1 && !(out = rows.Row(++haveBefore))) return Fail(ERR_FAIL);
            if (in) count(haveLast, in, 1);
            if (out) count(haveBefore, out, -1);
            if (in && out) {
                Update<true, true>(level, prefix, in, out, w);
            } else if (in) {
                Update<true, false>(level, prefix, in, nullptr, w);
            } else {
                Update<false, true>(level, prefix, nullptr, out, w);
            }
        }
        uint8_t* row = outRows.Row(y);
        if (!row) return Fail(ERR_FAIL);
        if (zeroRows == y2 - y1 || fullRows == y2 - y1) {
            std::fill(row, row + w, zeroRows == y2 - y1 ? uint8_t{0} : uint8_t{255});
            continue;
        }
        MeanRow(level, prefix, row, width, radius, y2 - y1, &edges);
    }
    return 0;
}

}  // namespace ko
