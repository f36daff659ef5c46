/*
 * Computes the long shadow and the reflection in one thread with simple loops, as expected values
 * for the tests. The long shadow is walked along digital lines in a turned frame, so one loop
 * serves all directions, and Turn maps both mask reads and canvas writes back to real pixels. The
 * reflection first builds a summed-area table upwards from the contact row and then reads each
 * blur box from four corners. The functions share no state and expect steps and frame to be
 * resolved beforehand. Rounding and the order of the fixed-point operations are part of the
 * result.
 */
#include "looks_reference.h"

#include <algorithm>

namespace kolooks {
namespace {

// The canonical frame: the shadow falls towards larger x and larger y, at
// most one row down a column; line o visits (x, o + R(x)).
struct Turn {
    bool transpose, flipX, flipY;
    int32_t rw, rh;
    // Takes canonical coordinates and gives the index in the real image, which is rw wide. The
    // axes are swapped before the flips, so rw and rh are the real sizes, not the turned ones.
    size_t Index(int32_t x, int32_t y) const {
        int32_t X = transpose ? y : x, Y = transpose ? x : y;
        if (flipX) X = rw - 1 - X;
        if (flipY) Y = rh - 1 - Y;
        return size_t(Y) * size_t(rw) + size_t(X);
    }
};

}  // namespace

std::vector<uint8_t> PlainLongShadow(const uint8_t* mask, int32_t w, int32_t h, const ko::LongShadowSteps& s,
                                     const ko::LongShadowFrame& frame) {
    const int32_t cw = s.transpose ? h : w, ch = s.transpose ? w : h;
    const int32_t CW = s.transpose ? frame.height : frame.width,
                  CH = s.transpose ? frame.width : frame.height;
    std::vector<int32_t> R(static_cast<size_t>(CW));
    for (int32_t x = 0; x < CW; ++x) R[size_t(x)] = int32_t((int64_t{x} * s.slope + 32768) >> 16);
    // Two turns with the same orientation but different sizes: this one addresses the canvas, the
    // next one the mask.
    const Turn turn{s.transpose, s.flipX, s.flipY, frame.width, frame.height};
    const Turn source{s.transpose, s.flipX, s.flipY, w, h};
    std::vector<uint8_t> out(size_t(frame.width) * size_t(frame.height));
    const int32_t block = s.steps + 1;
    // Every line crossing the canvas, each cut into blocks of steps + 1
    // positions from where it enters: the largest faded value from the
    // block's start (head) and to its end (tail) cover any window.
    for (int32_t o = -R[size_t(CW - 1)]; o < CH; ++o) {
        std::vector<int32_t> level, tail;
        // First column and one past the last column where the line is on the canvas. R never
        // decreases, so these columns are contiguous.
        int32_t x0 = CW, x1 = 0;
        for (int32_t x = 0; x < CW; ++x)
            if (o + R[size_t(x)] >= 0 && o + R[size_t(x)] < CH) x0 = std::min(x0, x), x1 = x + 1;
        // Levels are taken only while the line is inside the mask. A line that meets just the
        // shadow area leaves this empty, and ns is then 0.
        for (int32_t x = x0; x < std::min(x1, cw) && o + R[size_t(x)] < ch; ++x)
            level.push_back(mask[source.Index(x, o + R[size_t(x)])]);
        const int32_t ns = int32_t(level.size());
        tail.resize(level.size());
        for (int32_t i = ns - 1; i >= 0; --i) {
            int32_t v = level[size_t(i)] * s.gain;
            // Looking ahead adds the fade, since a later pixel is nearer to the window's end and
            // loses less. The chain stops at block ends.
            if (i % block != block - 1 && i + 1 < ns) v = std::max(v, tail[size_t(i) + 1] + s.fade);
            tail[size_t(i)] = v;
        }
        int32_t head = 0;
        for (int32_t i = 0; i < x1 - x0; ++i) {
            const int32_t a = i < ns ? level[size_t(i)] * s.gain : 0;
            head = i % block ? std::max(a, head - s.fade) : a;
            int32_t v = head;
            const int32_t j = i - s.steps;
            // The window from j to i crosses at most one block border. With 2 steps and i = 4,
            // head covers 3 and 4 and tail[2] covers 2. Subtracting the full fade corrects what
            // tail added on the way.
            if (j >= 0 && j < ns) v = std::max(v, tail[size_t(j)] - s.steps * s.fade);
            out[turn.Index(x0 + i, o + R[size_t(x0 + i)])] = uint8_t(std::min(255, (v + 32768) >> 16));
        }
    }
    return out;
}

std::vector<uint8_t> PlainReflection(const uint8_t* bgra, int32_t w, const REFLECTION& r,
                                     const ko::ReflectionFrame& f) {
    std::vector<uint8_t> out(size_t(f.width) * size_t(f.rows) * 4, 0);
    // No contact row means an object without content: the canvas stays transparent.
    if (f.contact < 0) return out;
    // Sums of the premultiplied channels and of alpha times 255 over the
    // mirrored rows above and the columns left of each corner.
    const int32_t n = f.contact + 1;
    const size_t W = size_t(w) + 1;
    // The extra row and column of zeros let boxes at the edge use the same four-corner formula.
    std::vector<uint64_t> S(W * (size_t(n) + 1) * 4, 0);
    for (int32_t d = 0; d < n; ++d) {
        const uint8_t* src = bgra + size_t(f.contact - d) * size_t(w) * 4;
        uint64_t run[4] = {};
        for (int32_t x = 0; x < w; ++x) {
            const uint64_t a = src[4 * x + 3];
            for (int k = 0; k < 3; ++k) run[k] += uint64_t(src[4 * x + k]) * a;
            // Alpha is scaled by 255 to match the colour times alpha sums, so their ratio gives
            // back a colour.
            run[3] += a * 255;
            for (int k = 0; k < 4; ++k)
                S[((size_t(d) + 1) * W + size_t(x) + 1) * 4 + size_t(k)] =
                    S[(size_t(d) * W + size_t(x) + 1) * 4 + size_t(k)] + run[k];
        }
    }
    const int64_t L = r.nLength;
    for (int32_t d = 0; d < f.rows; ++d) {
        // The box grows with distance from the contact line: blur 12 and length 40 give radius 3
        // at d = 12 and 10 at d = 36.
        const int64_t radius = int64_t{r.nBlur} * d / L;
        // The full box area, even where the box is clamped below, so whatever lies outside the
        // object counts as transparent.
        const int64_t area = (2 * radius + 1) * (2 * radius + 1);
        const int64_t fade = int64_t{r.nOpacity} * (L - d) * 65536 / (100 * L);
        const int64_t divisor = area * 255 * 65536;
        const size_t y0 = size_t(std::max<int64_t>(0, d - radius));
        const size_t y1 = size_t(std::min<int64_t>(n, d + radius + 1));
        for (int32_t X = 0; X < f.width; ++X) {
            const int64_t cx = int64_t{X} - f.margin;
            const size_t x0 = size_t(std::clamp<int64_t>(cx - radius, 0, w));
            const size_t x1 = size_t(std::clamp<int64_t>(cx + radius + 1, 0, w));
            int64_t box[4];
            for (size_t k = 0; k < 4; ++k)
                box[k] = int64_t(S[(y1 * W + x1) * 4 + k] - S[(y1 * W + x0) * 4 + k] -
                                 S[(y0 * W + x1) * 4 + k] + S[(y0 * W + x0) * 4 + k]);
            const int64_t alpha = (box[3] * fade + divisor / 2) / divisor;
            uint8_t* px = out.data() + (size_t(d) * size_t(f.width) + size_t(X)) * 4;
            // Also guards the division below, as a box sum of 0 always gives alpha 0.
            if (alpha == 0) continue;
            for (int k = 0; k < 3; ++k)
                px[k] = uint8_t(std::min<int64_t>(255, (box[k] * 255 + box[3] / 2) / box[3]));
            px[3] = uint8_t(std::min<int64_t>(255, alpha));
        }
    }
    return out;
}

}  // namespace kolooks
