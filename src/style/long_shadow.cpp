#include "style/long_shadow.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/simd_level.h"
#include "style/byte_transpose.h"
#include "style/long_shadow_vectors.h"
#include "style/style_bands.h"
#include "style/style_geometry.h"

namespace ko {
namespace {

// The work runs in a canonical frame where the shadow falls towards larger
// x and larger y, at most one row down for each column across. In that
// frame the digital line of offset o visits (x, o + R(x)), R(x) the minor
// position of x, and the value at x of a line is the largest A(k) - (x - k)
// * fade over the k in [x - steps, x], A the coverage times the gain (0 off
// the source), rounded to a byte. Cut into blocks of steps + 1 positions,
// the largest value from the block's start up to x (head) and from k to the
// block's end (tail, shifted by the fade) cover any window of steps + 1
// positions with two terms, whatever the length; the sweep below takes
// them for every line at once.

// The minor position of the major position x.
inline int64_t MinorAt(int64_t x, int32_t slope) {
    return (x * slope + 32768) >> 16;
}

// The canonical frame's sizes: the source's, the sharp shadow's canvas and
// the blurred one's, which holds the sharp one `blur` positions along and
// `rise` rows down, as much again on the far sides.
struct Canonical {
    int32_t cw, ch;  // the source
    int32_t CW, CH;  // the sharp canvas
    int32_t above;   // the most rows a line drops over the length
    int32_t rise;    // the most rows a line moves over the blur
    int32_t BW, BH;  // the blurred canvas
};

Canonical CanonicalOf(const LongShadowSteps& s, int32_t w, int32_t h) {
    Canonical c{};
    c.cw = s.transpose ? h : w;
    c.ch = s.transpose ? w : h;
    const int64_t drop = (int64_t{s.steps} * s.slope >> 16) + (s.slope ? 1 : 0);
    c.CW = int32_t(std::min<int64_t>(int64_t{c.cw} + s.steps, INT32_MAX));
    c.CH = int32_t(std::min<int64_t>(int64_t{c.ch} + drop, INT32_MAX));
    c.above = int32_t(drop);
    // R(x + k) - R(x) is at most the ceiling of k times the slope.
    c.rise = int32_t((int64_t{s.blur} * s.slope + 65535) >> 16);
    c.BW = int32_t(std::min<int64_t>(int64_t{c.CW} + 2 * int64_t{s.blur}, INT32_MAX));
    c.BH = int32_t(std::min<int64_t>(int64_t{c.CH} + 2 * int64_t{c.rise}, INT32_MAX));
    return c;
}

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

bool ResolveLongShadowBlurred(const LONGSHADOWBLUR& s, LongShadowSteps* out) {
    LongShadowSteps r;
    if (s.cbSize < int32_t(sizeof(LONGSHADOWBLUR)) || s.nBlur < 0 || s.nBlur > KL_MAX_BLUR ||
        !ResolveLongShadow(s.shadow, &r))
        return false;
    r.blur = s.nBlur;
    *out = r;
    return true;
}

bool LongShadowFrameOf(const LongShadowSteps& s, int32_t w, int32_t h, LongShadowFrame* out) {
    if (w <= 0 || h <= 0) return false;
    const Canonical c = CanonicalOf(s, w, h);
    const int64_t rows = int64_t{c.CH} + c.above;
    if (int64_t{c.BW} * c.BH > INT32_MAX ||
        uint64_t(c.CW) * uint64_t(rows) > std::numeric_limits<size_t>::max() / sizeof(int32_t))
        return false;
    LongShadowFrame f;
    f.width = s.transpose ? c.BH : c.BW;
    f.height = s.transpose ? c.BW : c.BH;
    // The source lies `blur` positions along and `rise` rows down the
    // blurred canvas, from the side the shadow falls away from.
    const int32_t alongX = s.transpose ? c.rise : s.blur, alongY = s.transpose ? s.blur : c.rise;
    f.srcLeft = s.flipX ? f.width - w - alongX : alongX;
    f.srcTop = s.flipY ? f.height - h - alongY : alongY;
    *out = f;
    return true;
}

namespace {

// The sweep over the canonical frame. A slice is the canvas at one major
// position x: CH values along the minor axis, contiguous in memory, its
// index r running with the canonical minor position y (u = 1) or against it
// (u = -1, r = CH - 1 - y). The source's slice x (x < cw) is ch bytes at
// slice index srcOff onwards.
//
// Blocks of steps + 1 positions start at x = 0, so the heads and tails of
// every line reset together and each block is a sweep of whole slices: the
// head at (x, y) is the larger of A(x, y) and the head at (x - 1, y - s(x))
// less the fade, s(x) = R(x) - R(x - 1) in {0, 1}; the tail at (x, y) the
// larger of A(x, y) and the tail at (x + 1, y + s(x + 1)) plus the fade.
// The result rounds monotonically, so it is the larger of the rounded head
// and the rounded tail `steps` positions back less the reach: the tails'
// pass writes that rounded term into the slice that takes it (x + steps, at
// y + R(x + steps) - R(x)), and the heads' pass merges its own into it.
// Terms of coverage 0 never reach above 0, so heads off the canvas and
// tails below it are taken as 0, a pad of 0 at either end of a slice; a
// tail that starts above the canvas may still reach down into it.
//
// Pieces are a block and a band of rows. A band starts its heads that many
// rows higher than the block drops, and keeps one row fewer for each row
// the lines drop (its tails likewise lower), so the rows it writes see
// every term; the bands are the same at every thread count.
struct Sweep {
    int32_t CW, CH, cw, ch;
    int32_t steps, block, fade, reach, gain;
    int32_t u, srcOff;
    const int32_t* R;
    const uint8_t* src;  // slice x at src + x * srcStep
    ptrdiff_t srcStep;
    uint8_t* out;  // slice x at out + x * outStep
    ptrdiff_t outStep;
    SimdLevel simd;

    const uint8_t* Source(int32_t x) const { return src + ptrdiff_t(x) * srcStep; }
    uint8_t* Out(int32_t x) const { return out + ptrdiff_t(x) * outStep; }
    // The slice indices [r0, r1) of the canonical rows [y0, y1).
    void Local(int32_t y0, int32_t y1, int32_t* r0, int32_t* r1) const {
        *r0 = u > 0 ? y0 : CH - y1;
        *r1 = u > 0 ? y1 : CH - y0;
    }
};

inline uint8_t Rounded(int32_t v) {
    return uint8_t(std::clamp((v + 32768) >> 16, 0, 255));
}

// next[i] = the larger of level[i] * gain (0 where level is null) and
// prev[i] + add, or level[i] * gain alone where prev is null, over [0, n).
void SweepRun(int32_t* next, const int32_t* prev, int32_t add, const uint8_t* level, int32_t gain, int32_t n,
              SimdLevel simd) {
    int32_t i = 0;
#if KO_SIMD_X86
    if (simd == SimdLevel::kAvx2) i = LongShadowSweepAvx2(next, prev, add, level, gain, n);
#endif
    (void)simd;
    if (!prev) {
        for (; i < n; ++i) next[i] = level ? int32_t(level[i]) * gain : 0;
    } else if (level) {
        for (; i < n; ++i) next[i] = std::max(int32_t(level[i]) * gain, prev[i] + add);
    } else {
        for (; i < n; ++i) next[i] = std::max(0, prev[i] + add);
    }
}

// The slice indices [r0, r1) of next from prev (null: a block starts) at
// `shift`, the source's levels lying at [s0, s1).
void SweepSlice(int32_t* next, const int32_t* prev, ptrdiff_t shift, int32_t add, const uint8_t* level,
                int32_t s0, int32_t s1, int32_t gain, int32_t r0, int32_t r1, SimdLevel simd) {
    const int32_t a = std::clamp(s0, r0, r1), b = std::clamp(s1, r0, r1);
    const int32_t* p = prev ? prev + shift : nullptr;
    SweepRun(next + r0, p ? p + r0 : nullptr, add, nullptr, gain, a - r0, simd);
    if (b > a) SweepRun(next + a, p ? p + a : nullptr, add, level + (a - s0), gain, b - a, simd);
    SweepRun(next + b, p ? p + b : nullptr, add, nullptr, gain, r1 - b, simd);
}

// out[i] = v[i] - less rounded and cut to a byte, or the larger of that and
// out[i] when `merge`, over [0, n).
void RoundRun(uint8_t* out, const int32_t* v, int32_t less, bool merge, int32_t n, SimdLevel simd) {
    int32_t i = 0;
#if KO_SIMD_X86
    if (simd == SimdLevel::kAvx2) i = LongShadowRoundAvx2(out, v, less, merge, n);
#endif
    (void)simd;
    if (merge)
        for (; i < n; ++i) out[i] = std::max(out[i], Rounded(v[i] - less));
    else
        for (; i < n; ++i) out[i] = Rounded(v[i] - less);
}

// The heads of one block and band: the rounded head of every row it owns,
// merged into the tails' term where one was written.
void Heads(const Sweep& w, int32_t bs, int32_t be, int32_t y0, int32_t y1, int32_t* h0, int32_t* h1) {
    const int32_t drop = w.R[be - 1] - w.R[bs];
    int32_t *prev = nullptr, *next = h0;
    int32_t o0, o1;
    w.Local(y0, y1, &o0, &o1);
    for (int32_t x = bs; x < be; ++x) {
        int32_t r0, r1;
        w.Local(std::max(0, y0 - drop + w.R[x] - w.R[bs]), y1, &r0, &r1);
        const ptrdiff_t shift = prev ? -ptrdiff_t(w.u) * (w.R[x] - w.R[x - 1]) : 0;
        const bool on = x < w.cw;
        SweepSlice(next, prev, shift, -w.fade, on ? w.Source(x) : nullptr, on ? w.srcOff : 0,
                   on ? w.srcOff + w.ch : 0, w.gain, r0, r1, w.simd);
        RoundRun(w.Out(x) + o0, next + o0, 0, x >= w.steps && x - w.steps < w.cw, o1 - o0, w.simd);
        prev = next;
        next = next == h0 ? h1 : h0;
    }
}

// The tails of one block and band over the source, each written rounded,
// less the reach, into the slice `steps` positions on: row y lands on row
// y + d there, so the first band's tails start d rows above the canvas,
// where a line's tail reaches down into it.
void Tails(const Sweep& w, int32_t bs, int32_t be, int32_t y0, int32_t y1, int32_t* t0, int32_t* t1) {
    const int32_t last = std::min(be, w.cw) - 1;
    int32_t *prev = nullptr, *next = t0;
    for (int32_t j = last; j >= bs; --j) {
        const int32_t x = j + w.steps, d = w.R[x] - w.R[j];
        const int32_t top = y0 == 0 ? -d : y0;
        int32_t r0, r1;
        w.Local(top, std::min(w.CH, y1 + w.R[j] - w.R[bs]), &r0, &r1);
        const ptrdiff_t shift = prev ? ptrdiff_t(w.u) * (w.R[j + 1] - w.R[j]) : 0;
        SweepSlice(next, prev, shift, w.fade, w.Source(j), w.srcOff, w.srcOff + w.ch, w.gain, r0, r1, w.simd);
        uint8_t* o = w.Out(x);
        int32_t q0, q1;
        w.Local(top, std::min(y1, w.CH - d), &q0, &q1);
        const ptrdiff_t to = ptrdiff_t(w.u) * d;
        if (q1 > q0) RoundRun(o + q0 + to, next + q0, w.reach, false, q1 - q0, w.simd);
        prev = next;
        next = next == t0 ? t1 : t0;
    }
}

// The box along the lines. In the blurred canvas the line of index p
// visits slice index p + u * R(x) at x, x from -blur on (R the minor
// position, negative before 0); the sharp canvas's slice j, index r, lies
// at x = j, index r + rise. The sum over a line's window moves one position
// with the slice that enters and the one that leaves, whatever the blur,
// and lines of a band of indices never meet another band's.
struct LineBlur {
    const uint8_t* in;  // sharp slice j at in + j * CH
    int32_t CW, CH, blur, rise, BH, u;
    const int32_t* R;  // R(x) at R[x + blur]
    uint8_t* out;      // blurred slice of x at out + (x + blur) * outStep
    ptrdiff_t outStep;
    int32_t pMin;      // the least line index
    int32_t n, half;   // the box, and half of it for the rounding
    uint32_t inverse;  // 2^32 / n rounded up: (v * inverse) >> 32 is v / n for v < 256 n
};

// The largest box keeps the quotient by multiplication exact.
static_assert(int64_t{256} * (2 * KL_MAX_BLUR + 1) * (2 * KL_MAX_BLUR + 1) < (int64_t{1} << 32));

// sum[i] += v[i] (sign 1) or -= v[i] (sign -1) over [0, n).
void Accumulate(int32_t* sum, const uint8_t* v, int32_t n, bool add) {
    if (add)
        for (int32_t i = 0; i < n; ++i) sum[i] += v[i];
    else
        for (int32_t i = 0; i < n; ++i) sum[i] -= v[i];
}

// The sharp slice j into the sums of the lines [q0, q1) (indices less pMin).
void Take(const LineBlur& b, int32_t* sum, int32_t q0, int32_t q1, int32_t j, bool add) {
    const int32_t off = b.rise - b.u * b.R[j + b.blur] - b.pMin;
    const int32_t r0 = std::max(0, q0 - off), r1 = std::min(b.CH, q1 - off);
    if (r1 > r0) Accumulate(sum + (r0 + off - q0), b.in + ptrdiff_t(j) * b.CH + r0, r1 - r0, add);
}

void BlurLines(const LineBlur& b, int32_t q0, int32_t q1, int32_t* sum) {
    std::fill(sum, sum + (q1 - q0), 0);
    for (int32_t x = -b.blur; x < b.CW + b.blur; ++x) {
        if (x + b.blur < b.CW) Take(b, sum, q0, q1, x + b.blur, true);
        if (x - b.blur - 1 >= 0) Take(b, sum, q0, q1, x - b.blur - 1, false);
        const int32_t off = -b.u * b.R[x + b.blur] - b.pMin;
        const int32_t r0 = std::max(0, q0 - off), r1 = std::min(b.BH, q1 - off);
        uint8_t* o = b.out + ptrdiff_t(x + b.blur) * b.outStep;
        const int32_t* v = sum + (off - q0);
        for (int32_t r = r0; r < r1; ++r)
            o[r] = uint8_t((uint64_t(uint32_t(v[r] + b.half)) * uint64_t(b.inverse)) >> 32);
    }
}

// Blurs the sharp canvas into the blurred one's slices, in bands of lines.
bool BlurAlongLines(const LineBlur& base, StyleProgress* progress, int32_t units) {
    LineBlur b = base;
    const int32_t last = b.R[b.CW + 2 * b.blur - 1], first = b.R[0];
    b.pMin = b.u > 0 ? -last : first;
    const int32_t pEnd = b.u > 0 ? b.BH - first : b.BH + last;
    const int32_t lines = pEnd - b.pMin;
    const int32_t band = std::max(256, int32_t((int64_t{lines} + 4 * kMaxThreads - 1) / (4 * kMaxThreads)));
    const int32_t pieces = int32_t((int64_t{lines} + band - 1) / band);
    Slots<WorkArray<int32_t>> slots;
    const int32_t threads =
        TakeSlots(PassThreads(int64_t{b.BH} * (int64_t{b.CW} + 2 * b.blur), pieces),
                  [&](int32_t t) { return slots[size_t(t)].Take(size_t(std::min(band, lines))); });
    if (threads == 0) return false;
    return RunPieces(pieces, threads, units, progress, [&](int32_t begin, int32_t end, int32_t slot) {
        for (int32_t i = begin; i < end; ++i) {
            const int32_t q0 = i * band, q1 = int32_t(std::min<int64_t>(lines, int64_t{q0} + band));
            KO_CHECK_BAND(0 <= q0 && q0 < q1 && q1 - q0 <= band);
            BlurLines(b, q0, q1, slots[size_t(slot)].get());
        }
    });
}

}  // namespace

bool PaintLongShadow(const uint8_t* mask, int32_t w, int32_t h, const LongShadowSteps& s,
                     const LongShadowFrame& frame, uint8_t* out, StyleProgress* progress) {
    const Canonical c = CanonicalOf(s, w, h);
    WorkArray<int32_t> minor(size_t(c.CW));
    if (!minor.ok()) return false;
    int32_t* R = minor.get();
    for (int32_t x = 0; x < c.CW; ++x) R[x] = int32_t(MinorAt(x, s.slope));

    // Along x the slices are the canvas's columns: the source and the
    // canvas are swept transposed, the canvas turned back at the end. The
    // source's transpose lies in the result's own bytes where it fits, as
    // it does but for the shortest shadows: the last turn writes over it
    // once nothing reads it. A blurred shadow is swept sharp into slices of
    // its own, in canonical order, and blurred into the canvas's.
    const bool blurred = s.blur > 0;
    WorkArray<uint8_t> srcT, outT, sharp;
    WorkArray<int32_t> blurMinor;
    if (blurred) {
        const uint64_t sharpBytes = uint64_t(c.CW) * uint64_t(c.CH);
        if (sharpBytes > std::numeric_limits<size_t>::max() || !sharp.Take(size_t(sharpBytes)) ||
            !blurMinor.Take(size_t(c.CW) + 2 * size_t(s.blur)))
            return false;
    }
    const int32_t slices = blurred ? c.BW : c.CW, sliceLen = blurred ? c.BH : c.CH;
    size_t srcPitch = s.transpose ? size_t(w) : TransposePitch(size_t(h));
    const size_t outPitch = s.transpose ? size_t(frame.width) : TransposePitch(size_t(sliceLen));
    uint8_t* srcSpace = nullptr;
    if (!s.transpose) {
        const uint64_t canvas = uint64_t(c.CW) * uint64_t(c.CH), outBytes = uint64_t(slices) * outPitch;
        if (uint64_t(w) * srcPitch > canvas) srcPitch = size_t(h);
        const uint64_t srcBytes = uint64_t(w) * srcPitch;
        if (outBytes > std::numeric_limits<size_t>::max() || !outT.Take(size_t(outBytes))) return false;
        if (srcBytes <= canvas)
            srcSpace = out;
        else if (srcBytes <= std::numeric_limits<size_t>::max() && srcT.Take(size_t(srcBytes)))
            srcSpace = srcT.get();
        else
            return false;
    }
    Sweep sw{c.CW, c.CH, c.cw, c.ch,    s.steps, s.steps + 1, s.fade, s.steps * s.fade, s.gain,
             1,    0,    R,    nullptr, 0,       nullptr,     0,      ActiveSimdLevel()};
    // Canonical x is the real row (or column) x, or the last but x.
    const bool flipMajor = s.transpose ? s.flipY : s.flipX;
    sw.u = (s.transpose ? s.flipX : s.flipY) ? -1 : 1;
    sw.srcOff = sw.u < 0 ? c.CH - c.ch : 0;
    const uint8_t* srcSlices = mask;
    uint8_t* outSlices = out;
    if (!s.transpose) {
        TransposeBytes(mask, size_t(w), w, h, srcSpace, srcPitch);
        srcSlices = srcSpace;
        outSlices = outT.get();
    }
    sw.srcStep = flipMajor ? -ptrdiff_t(srcPitch) : ptrdiff_t(srcPitch);
    sw.src = srcSlices + (flipMajor ? ptrdiff_t(c.cw - 1) * ptrdiff_t(srcPitch) : 0);
    const ptrdiff_t outStep = flipMajor ? -ptrdiff_t(outPitch) : ptrdiff_t(outPitch);
    uint8_t* const outFirst = outSlices + (flipMajor ? ptrdiff_t(slices - 1) * ptrdiff_t(outPitch) : 0);
    sw.outStep = blurred ? ptrdiff_t(c.CH) : outStep;
    sw.out = blurred ? sharp.get() : outFirst;

    // Bands of rows some times the drop of a block high, enough of them for
    // a few pieces a thread when the blocks are few.
    const int32_t blocks = int32_t((int64_t{c.CW} + s.steps) / (int64_t{s.steps} + 1));
    const int32_t tall = std::max(64, 4 * (c.above + 1));
    const int32_t bands =
        std::clamp(int32_t((int64_t{kMaxThreads} * 2 + blocks - 1) / blocks), 1, std::max(1, c.CH / tall));
    const int32_t bandRows = (c.CH + bands - 1) / bands;
    const int32_t pieces = blocks * bands;

    struct SweepSlot {
        WorkArray<int32_t> a, b;
    };
    Slots<SweepSlot> slots;
    const int32_t threads = TakeSlots(PassThreads(int64_t{c.CW} * c.CH, pieces), [&](int32_t t) {
        SweepSlot& slot = slots[size_t(t)];
        const size_t n = size_t(c.CH) + size_t(c.above) + 2;
        return slot.a.Take(n) && slot.b.Take(n);
    });
    if (threads == 0) return false;
    // Slot arrays hold the slice indices -1 .. CH and the tails' rows above
    // the canvas: below index -1 (u = 1) or past CH (u = -1).
    const ptrdiff_t base = sw.u > 0 ? ptrdiff_t(c.above) + 1 : 1;
    auto piece = [&](int32_t i, int32_t* slotA, int32_t* slotB, bool tails) {
        slotA += base;
        slotB += base;
        slotA[-1] = slotA[c.CH] = slotB[-1] = slotB[c.CH] = 0;
        const int32_t b = i / bands, band = i % bands;
        const int64_t start = int64_t{b} * (int64_t{s.steps} + 1);
        const int32_t bs = int32_t(start), be = int32_t(std::min<int64_t>(c.CW, start + s.steps + 1));
        const int32_t y0 = band * bandRows, y1 = std::min(c.CH, y0 + bandRows);
        KO_CHECK_BAND(0 <= bs && bs < be && y0 < y1);
        if (tails)
            Tails(sw, bs, be, y0, y1, slotA, slotB);
        else
            Heads(sw, bs, be, y0, y1, slotA, slotB);
    };
    const int32_t passUnits = kLongShadowUnits / (blurred ? 3 : 2);
    for (const bool tails : {true, false})
        if (!RunPieces(pieces, threads, passUnits, progress, [&](int32_t begin, int32_t end, int32_t slot) {
                SweepSlot& scratch = slots[size_t(slot)];
                for (int32_t i = begin; i < end; ++i) piece(i, scratch.a.get(), scratch.b.get(), tails);
            }))
            return false;
    if (blurred) {
        int32_t* Rb = blurMinor.get();
        for (int32_t x = -s.blur; x < c.CW + s.blur; ++x) Rb[x + s.blur] = int32_t(MinorAt(x, s.slope));
        LineBlur b{};
        b.in = sharp.get();
        b.CW = c.CW;
        b.CH = c.CH;
        b.blur = s.blur;
        b.rise = c.rise;
        b.BH = c.BH;
        b.u = sw.u;
        b.R = Rb;
        b.out = outFirst;
        b.outStep = outStep;
        b.n = 2 * s.blur + 1;
        b.half = s.blur;
        b.inverse = uint32_t(((uint64_t{1} << 32) + uint64_t(b.n) - 1) / uint64_t(b.n));
        if (!BlurAlongLines(b, progress, kLongShadowUnits - 2 * passUnits)) return false;
    }
    if (!s.transpose) TransposeBytes(outT.get(), outPitch, sliceLen, slices, out, size_t(slices));
    return true;
}

}  // namespace ko
