#include "style/long_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "style/style_bands.h"
#include "style/style_geometry.h"

namespace ko {
namespace {

// The work runs in a canonical frame where the shadow falls towards larger
// x and larger y, at most one row down for each column across: the source
// is turned into it and the result turned back. In that frame the digital
// line of offset o visits (x, o + R(x)), R(x) the minor position of x, so
// every pixel lies on one line and the lines do not touch each other: the
// pool runs them in bands, each line walked by one thread in its slot's
// scratch, and the bytes are the same at every thread count.
//
// The value at x of a line is the largest A(k) - (x - k) * fade over the k
// in [x - steps, x], A the coverage times the gain (0 off the source). The
// line is cut into blocks of steps + 1 positions; the largest value from
// the block's start up to x (head) and from k to the block's end (tail,
// shifted by the fade) then cover any window of steps + 1 positions with
// two lookups, whatever the length. A term of coverage 0 is at most 0 and
// every value is at least the pixel's own coverage, so the line is walked
// only inside the canvas and its tail only over the source.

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
    WorkArray<int32_t> minor(size_t(c.CW));
    if (!minor.ok()) return false;
    int32_t* R = minor.get();
    for (int32_t x = 0; x < c.CW; ++x) R[x] = int32_t(MinorAt(x, s.slope));
    // Lines of offset -rise .. CH - 1 cross the canvas; R rises by at most
    // one a column, so each of them has at least one pixel on it.
    const int32_t rise = R[c.CW - 1];
    const int32_t lines = int32_t(std::min<int64_t>(int64_t{c.CH} + rise, INT32_MAX));

    // One canonical step along x, and one along y, in the real frames.
    auto stepsOf = [&](int32_t rw) {
        const ptrdiff_t across = s.flipX ? -1 : 1, down = s.flipY ? -ptrdiff_t(rw) : ptrdiff_t(rw);
        return std::pair{s.transpose ? down : across, s.transpose ? across : down};
    };
    const Turn turn{s.transpose, s.flipX, s.flipY, frame.width, frame.height};
    const Turn source{s.transpose, s.flipX, s.flipY, w, h};
    const auto [outMajor, outMinor] = stepsOf(frame.width);
    const auto [srcMajor, srcMinor] = stepsOf(w);

    struct LineSlot {
        WorkArray<int32_t> tail;
        WorkArray<uint8_t> level;
    };
    Slots<LineSlot> slots;
    const int32_t threads = TakeSlots(PassThreads(int64_t{c.CW} * c.CH, lines), [&](int32_t t) {
        LineSlot& slot = slots[size_t(t)];
        return slot.tail.Take(size_t(c.CW)) && slot.level.Take(size_t(c.CW));
    });
    if (threads == 0) return false;
    const int32_t block = s.steps + 1, fade = s.fade, reach = s.steps * s.fade, gain = s.gain;

    // The line's constants are copied in: its byte stores may alias
    // anything, which would have every captured value read again after each.
    auto line = [&, block, fade, reach, gain, outMajor = outMajor, outMinor = outMinor, srcMajor = srcMajor,
                 srcMinor = srcMinor, steps = s.steps, R = static_cast<const int32_t*>(R), CW = c.CW,
                 CH = c.CH, cw = c.cw, ch = c.ch](int32_t index, int32_t* tail, uint8_t* level) {
        const int32_t o = index - rise;
        // The line's columns on the canvas [x0, x1), and on the source [x0, xs).
        const int32_t x0 = int32_t(std::lower_bound(R, R + CW, -o) - R);
        const int32_t x1 = int32_t(std::lower_bound(R + x0, R + CW, CH - o) - R);
        const int32_t xs = std::min(cw, int32_t(std::lower_bound(R + x0, R + x1, ch - o) - R));
        const int32_t n = x1 - x0, ns = std::max(0, xs - x0);
        KO_CHECK_BAND(0 <= x0 && x0 < x1 && x1 <= CW);
        // The source's levels along the line, then the tails, last first.
        if (ns > 0) {
            const uint8_t* p = mask + source.Index(x0, o + R[x0]);
            for (int32_t i = 0;; ++i) {
                level[i] = *p;
                if (i + 1 == ns) break;
                p += srcMajor + ptrdiff_t(R[x0 + i + 1] - R[x0 + i]) * srcMinor;
            }
            for (int32_t i = ns - 1, inBlock = i % block; i >= 0; --i) {
                int32_t v = int32_t(level[i]) * gain;
                if (inBlock != block - 1 && i + 1 < ns) v = std::max(v, tail[i + 1] + fade);
                tail[i] = v;
                inBlock = inBlock == 0 ? block - 1 : inBlock - 1;
            }
        }
        // The heads and the result: the head at i, or the tail `steps`
        // positions back less the fade of that reach.
        uint8_t* q = out + turn.Index(x0, o + R[x0]);
        int32_t head = 0;
        for (int32_t i = 0, inBlock = 0;; ++i) {
            const int32_t a = i < ns ? int32_t(level[i]) * gain : 0;
            head = inBlock != 0 ? std::max(a, head - fade) : a;
            int32_t v = head;
            const int32_t j = i - steps;
            if (j >= 0 && j < ns) v = std::max(v, tail[j] - reach);
            *q = uint8_t(std::min(255, (v + 32768) >> 16));
            if (i + 1 == n) break;
            inBlock = inBlock + 1 == block ? 0 : inBlock + 1;
            q += outMajor + ptrdiff_t(R[x0 + i + 1] - R[x0 + i]) * outMinor;
        }
    };
    return RunPieces(lines, threads, kLongShadowUnits, progress,
                     [&](int32_t begin, int32_t end, int32_t slot) {
                         LineSlot& scratch = slots[size_t(slot)];
                         for (int32_t i = begin; i < end; ++i)
                             line(i, scratch.tail.get(), scratch.level.get());
                     });
}

}  // namespace ko
