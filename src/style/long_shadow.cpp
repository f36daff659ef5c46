#include "style/long_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "style/style_geometry.h"

namespace ko {
namespace {

// The work runs in a canonical frame where the shadow falls towards larger
// x and larger y, at most one row down for each column across: the source
// is turned into it and the result turned back. In that frame the digital
// line through (x, y) visits (x - 1, y - delta[x]), so every pass is a
// recurrence between neighbouring rows.
//
// The value at x of a line is the largest A(k) - (x - k) * fade over the k
// in [x - steps, x], A the coverage times the gain. The lines are cut into
// blocks of steps + 1 columns; the largest value from the block's start up
// to x (head) and from k to the block's end (tail, shifted by the fade) then
// cover any window of steps + 1 columns with two lookups, whatever the
// length.

// The minor position of the major position x.
inline int64_t MinorAt(int64_t x, int32_t slope) {
    return (x * slope + 32768) >> 16;
}

// The canonical frame's sizes: the source's and the canvas's.
struct Canonical {
    int32_t cw, ch;  // the source
    int32_t CW, CH;  // the canvas
    int32_t above;   // rows of tail kept above the canvas
};

Canonical CanonicalOf(const LongShadowSteps& s, int32_t w, int32_t h) {
    Canonical c{};
    c.cw = s.transpose ? h : w;
    c.ch = s.transpose ? w : h;
    const int64_t drop = (int64_t{s.steps} * s.slope >> 16) + (s.slope ? 1 : 0);
    c.CW = int32_t(std::min<int64_t>(int64_t{c.cw} + s.steps, INT32_MAX));
    c.CH = int32_t(std::min<int64_t>(int64_t{c.ch} + drop, INT32_MAX));
    c.above = int32_t(drop);
    return c;
}

// Maps canonical (x, y) of a canvas whose real size is rw x rh.
struct Turn {
    bool transpose, flipX, flipY;
    int32_t rw, rh;
    size_t Index(int32_t x, int32_t y) const {
        int32_t X = transpose ? y : x, Y = transpose ? x : y;
        if (flipX) X = rw - 1 - X;
        if (flipY) Y = rh - 1 - Y;
        return size_t(Y) * size_t(rw) + size_t(X);
    }
};

}  // namespace

bool ResolveLongShadow(const LONGSHADOW& s, LongShadowSteps* out) {
    if (s.cbSize < int32_t(sizeof(LONGSHADOW)) || s.nFlags != 0 || s.nLength < 0 ||
        s.nLength > KL_MAX_LENGTH || s.nOpacity < 0 || s.nOpacity > 100 || s.nEndOpacity < 0 ||
        s.nEndOpacity > s.nOpacity)
        return false;
    LongShadowSteps r;
    const double sx = -CosDegrees(s.nAngle), sy = SinDegrees(s.nAngle);
    r.flipX = sx < 0;
    r.flipY = sy < 0;
    const double ax = std::fabs(sx), ay = std::fabs(sy);
    r.transpose = ay > ax;
    const double major = r.transpose ? ay : ax, minor = r.transpose ? ax : ay;
    r.steps = int32_t(RoundAway(double(s.nLength) * major));
    r.slope = int32_t(std::min<int64_t>(RoundAway(minor / major * 65536.0), 65536));
    r.gain = s.nOpacity * 65536 / 100;
    r.fade =
        r.steps ? int32_t(int64_t{s.nOpacity - s.nEndOpacity} * 255 * 65536 / (100 * int64_t{r.steps})) : 0;
    *out = r;
    return true;
}

bool LongShadowFrameOf(const LongShadowSteps& s, int32_t w, int32_t h, LongShadowFrame* out) {
    if (w <= 0 || h <= 0) return false;
    const Canonical c = CanonicalOf(s, w, h);
    const int64_t rows = int64_t{c.CH} + c.above;
    if (int64_t{c.CW} * c.CH > INT32_MAX ||
        uint64_t(c.CW) * uint64_t(rows) > std::numeric_limits<size_t>::max() / sizeof(int32_t))
        return false;
    LongShadowFrame f;
    f.width = s.transpose ? c.CH : c.CW;
    f.height = s.transpose ? c.CW : c.CH;
    f.srcLeft = s.flipX ? f.width - w : 0;
    f.srcTop = s.flipY ? f.height - h : 0;
    *out = f;
    return true;
}

bool PaintLongShadow(const uint8_t* mask, int32_t w, int32_t h, const LongShadowSteps& s,
                     const LongShadowFrame& frame, uint8_t* out, StyleProgress* progress) {
    const Canonical c = CanonicalOf(s, w, h);
    const Turn turn{s.transpose, s.flipX, s.flipY, frame.width, frame.height};
    const Turn source{s.transpose, s.flipX, s.flipY, w, h};
    const size_t CW = size_t(c.CW);
    // heads: the heads of two rows, then a row of results.
    WorkArray<int32_t> level(size_t(c.cw) * size_t(c.ch)), minor(CW),
        tail(CW * (size_t(c.CH) + size_t(c.above))), heads(3 * CW);
    if (!level.ok() || !minor.ok() || !tail.ok() || !heads.ok()) return false;

    // The source's coverage times the gain, in the canonical frame.
    for (int32_t y = 0; y < c.ch; ++y) {
        int32_t* row = level.get() + size_t(y) * size_t(c.cw);
        for (int32_t x = 0; x < c.cw; ++x) row[x] = int32_t(mask[source.Index(x, y)]) * s.gain;
    }
    int32_t* R = minor.get();
    for (int32_t x = 0; x < c.CW; ++x) R[x] = int32_t(MinorAt(x, s.slope));
    const int32_t block = s.steps + 1, fade = s.fade, reach = s.steps * s.fade;
    // Row y of the levels, null outside the source; its columns end at cw.
    auto levels = [&](int32_t y) -> const int32_t* {
        return y >= 0 && y < c.ch ? level.get() + size_t(y) * size_t(c.cw) : nullptr;
    };
    const int32_t total = c.CH + c.above;
    int32_t reported = 0;
    auto step = [&](int64_t done) {
        const int32_t units = int32_t(done * kLongShadowUnits / (2 * int64_t{total}));
        if (units <= reported) return true;
        const bool go = progress->Step(units - reported);
        reported = units;
        return go;
    };

    // Tails, last row first (row r of the array is canvas row r - above):
    // the largest A(k) + (k - x) * fade from x to its block's end.
    for (int32_t r = total - 1; r >= 0; --r) {
        const int32_t* lv = levels(r - c.above);
        int32_t* t = tail.get() + size_t(r) * CW;
        // The row below, where a line steps down (none below the last).
        const int32_t* below = r + 1 < total ? t + CW : nullptr;
        for (int32_t x = c.CW - 1, inBlock = x % block; x >= 0; --x) {
            int32_t v = lv && x < c.cw ? lv[x] : 0;
            // x + 1 continues the block unless x ends it or the canvas.
            if (inBlock != block - 1 && x + 1 < c.CW) {
                const int32_t* next = R[x + 1] != R[x] ? below : t;
                if (next) v = std::max(v, next[x + 1] + fade);
            }
            t[x] = v;
            inBlock = inBlock == 0 ? block - 1 : inBlock - 1;
        }
        if (!step(total - r)) return false;
    }

    // Heads, first row first, and the result: the head at x, or the tail
    // `steps` columns back along the line less the fade of that reach.
    int32_t* prev = heads.get();
    int32_t* cur = heads.get() + CW;
    uint8_t* row = reinterpret_cast<uint8_t*>(heads.get() + 2 * CW);
    for (int32_t y = 0; y < c.CH; ++y) {
        const int32_t* lv = levels(y);
        const int32_t* tails = tail.get() + size_t(y + c.above) * CW;
        for (int32_t x = 0, inBlock = 0; x < c.CW; ++x) {
            int32_t v = lv && x < c.cw ? lv[x] : 0;
            if (inBlock != 0) {
                const int32_t d = R[x] - R[x - 1];
                if (y - d >= 0) v = std::max(v, (d ? prev : cur)[x - 1] - fade);
            }
            cur[x] = v;
            const int32_t j = x - s.steps;
            if (j >= 0) v = std::max(v, tails[ptrdiff_t(j) - ptrdiff_t(R[x] - R[j]) * ptrdiff_t(CW)] - reach);
            row[x] = uint8_t(std::min(255, (v + 32768) >> 16));
            inBlock = inBlock + 1 == block ? 0 : inBlock + 1;
        }
        // The row into the real frame: a row (maybe reversed) or a column.
        if (!s.transpose) {
            uint8_t* o = out + turn.Index(0, y);
            if (s.flipX)
                for (int32_t x = 0; x < c.CW; ++x) o[-ptrdiff_t(x)] = row[x];
            else
                std::memcpy(o, row, CW);
        } else {
            for (int32_t x = 0; x < c.CW; ++x) out[turn.Index(x, y)] = row[x];
        }
        std::swap(prev, cur);
        if (!step(int64_t{total} + int64_t{total} * (y + 1) / c.CH)) return false;
    }
    return true;
}

}  // namespace ko
