#include "style/round_blur.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "style/dither.h"
#include "style/style_bands.h"

namespace ko {
namespace {

// The rings, sums and zeros of the passes down strips of up to n columns
// and h rows whose passes reach at most `reach` rows, each from a 64-byte
// boundary: the rings' rows then lie on 32-byte ones, and no vector of
// them straddles two cache lines.
struct DownScratch {
    int32_t reach = 0, columns = 0, rows = 0;
    bool Take(int32_t n, int32_t h, int32_t passReach) {
        reach = passReach;
        columns = n;
        rows = h;
        if (!sums_.Take(size_t(n) * kBoxPasses + kAlign) || !zeros_.Take(size_t(n) + kAlign) ||
            !rings_.Take(BoxRingLevels(reach, n, h) + kAlign))
            return false;
        std::memset(Zeros(), 0, sizeof(int32_t) * size_t(n));
        return true;
    }
    int32_t* Rings() const { return Aligned(rings_); }
    int32_t* Sums() const { return Aligned(sums_); }
    int32_t* Zeros() const { return Aligned(zeros_); }

  private:
    static constexpr size_t kAlign = 64 / sizeof(int32_t);
    static int32_t* Aligned(const WorkArray<int32_t>& a) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(a.get());
        return a.get() + (((at + 63) & ~uintptr_t{63}) - at) / sizeof(int32_t);
    }
    WorkArray<int32_t> sums_, zeros_, rings_;
};

bool IsIdentity(const BoxPass& p) {
    return p.r == 0 && p.edge == 0;
}

// One strip: w columns and h rows within what the scratch was taken for.
void PassesDown(uint16_t* at, size_t stride, int32_t w, int32_t h, const BoxPass* passes, bool perRow,
                DownScratch& s) {
    KO_CHECK_BAND(0 < w && w <= s.columns && 0 < h && h <= s.rows);
    BoxPassesDown(at, stride, w, h, passes, perRow, s.reach, s.Rings(), s.Sums(), s.Zeros());
}

// The rings of a strip hold at most about this many levels (2.5 MB), so
// that wide blurs stay near the core; strips are 32 to `most` columns wide,
// as wide as that allows (wider rows make the loops' own cost small).
constexpr int64_t kRingLevels = 640 * 1024;

int32_t StripWidth(int32_t reach, int32_t h, int32_t most) {
    const int64_t fit = kRingLevels / (int64_t(BoxRingRows(reach, h)) * kBoxPasses);
    return int32_t(std::clamp<int64_t>(fit / 16 * 16, 32, most));
}

// The passes down the columns, a strip of columns at a time; the strips on
// `threads` threads, slot t's scratch at down(t). A band holds any number of
// strips of cw columns (the last one narrower), run one at a time in the
// scratch of one strip.
constexpr int32_t kStripColumns = 128;

template <typename Down>
bool SweepDown(Plane* plane, const BoxPass* passes, bool perRow, int32_t cw, int32_t threads, Down down,
               StyleProgress* progress) {
    const int32_t w = plane->width, h = plane->height;
    return RunPieces((w + cw - 1) / cw, threads, kBoxPasses, progress,
                     [&](int32_t begin, int32_t end, int32_t slot) {
                         for (int32_t i = begin; i < end; ++i) {
                             const int32_t x0 = i * cw, k = std::min(cw, w - x0);
                             PassesDown(plane->data.get() + x0, size_t(w), k, h, passes, perRow, down(slot));
                         }
                     });
}

struct BlurSlot {
    DownScratch down;
    WorkArray<uint16_t> strip;  // StripLevels(across, w, rows)
};

// The levels the passes along w-level rows take for k rows at a time: a
// few hundred columns in and out where the passes take their steady form,
// else the whole strip.
size_t StripLevels(const BoxPass& pass, int32_t w, int32_t k) {
    return BoxSteady(pass, w) ? BoxAlongLevels(pass, k) : size_t(w) * size_t(k);
}

// The passes along the rows, a strip of `rows` rows at a time as the
// columns of a small plane, which the same passes run down. A band holds
// any number of strips, run one at a time through the slot's one strip of
// w x rows levels.
bool SweepAcross(Plane* plane, const BoxPass& pass, int32_t rows, int32_t threads, Slots<BlurSlot>& slots,
                 StyleProgress* progress) {
    const int32_t w = plane->width, h = plane->height;
    return RunPieces(
        (h + rows - 1) / rows, threads, kBoxPasses, progress, [&](int32_t begin, int32_t end, int32_t slot) {
            BlurSlot& s = slots[size_t(slot)];
            for (int32_t i = begin; i < end; ++i) {
                const int32_t y0 = i * rows, k = std::min(rows, h - y0);
                KO_CHECK_BAND(0 < k && k <= rows && s.strip.size() >= StripLevels(pass, w, k));
                if (BoxSteady(pass, w)) {
                    KO_CHECK_BAND(k <= s.down.columns && w <= s.down.rows && pass.r <= s.down.reach);
                    BoxPassesAlong(plane->Row(y0), size_t(w), w, k, pass, s.strip.get(), s.down.Rings(),
                                   s.down.Sums(), s.down.Zeros());
                    continue;
                }
                RowsToStrip(plane->Row(y0), w, k, s.strip.get());
                PassesDown(s.strip.get(), size_t(k), k, w, &pass, false, s.down);
                StripToRows(s.strip.get(), w, k, plane->Row(y0));
            }
        });
}

}  // namespace

int32_t RoundBlurPlane(Plane* plane, const BoxPass& pass, StyleProgress* progress) {
    return RoundBlurPlane(plane, pass, pass, progress);
}

int32_t RoundBlurPlane(Plane* plane, const BoxPass& across, const BoxPass& down, StyleProgress* progress) {
    const bool still = IsIdentity(down), flat = IsIdentity(across);
    if (still && flat) return progress->Step(kRoundBlurUnits) ? 1 : 0;
    const int32_t w = plane->width, h = plane->height;
    // Strips of cw columns down, of rows rows across; one set of rings
    // serves both, and a set for each thread.
    const int32_t cw = std::min(w, StripWidth(down.r, h, kStripColumns));
    const int32_t rows = std::min(h, StripWidth(across.r, w, kStripRows));
    const int32_t pieces = std::max((w + cw - 1) / cw, (h + rows - 1) / rows);
    Slots<BlurSlot> slots;
    const int32_t threads = TakeSlots(PassThreads(int64_t{w} * h, pieces), [&](int32_t t) {
        BlurSlot& s = slots[size_t(t)];
        return s.down.Take(std::max(cw, rows), std::max(w, h), std::max(down.r, across.r)) &&
               s.strip.Take(StripLevels(across, w, rows));
    });
    if (threads == 0) return 0;
    if (still ? !progress->Step(kBoxPasses)
              : !SweepDown(
                    plane, &down, false, cw, threads,
                    [&](int32_t t) -> DownScratch& { return slots[size_t(t)].down; }, progress))
        return 0;
    if (flat) return progress->Step(kBoxPasses) ? 1 : 0;
    return SweepAcross(plane, across, rows, threads, slots, progress) ? 1 : 0;
}

int32_t GradedBlurPlane(Plane* plane, const BoxPass* passes, StyleProgress* progress) {
    const int32_t w = plane->width, h = plane->height;
    int32_t reach = 0;
    for (int32_t y = 0; y < h; ++y) reach = std::max(reach, passes[y].r);
    // Down: strips of columns; across: each row with its own pass, all the
    // passes of a row at once.
    struct GradedSlot {
        DownScratch down;
        WorkArray<uint16_t> row;
    };
    Slots<GradedSlot> slots;
    const int32_t cw = std::min(w, StripWidth(reach, h, kStripColumns));
    const int32_t pieces = std::max((w + cw - 1) / cw, h);
    const int32_t threads = TakeSlots(PassThreads(int64_t{w} * h, pieces), [&](int32_t t) {
        GradedSlot& s = slots[size_t(t)];
        return s.down.Take(cw, h, reach) && s.row.Take(size_t(w) + 2 * (size_t(reach) + 2));
    });
    if (threads == 0) return 0;
    if (!SweepDown(
            plane, passes, true, cw, threads,
            [&](int32_t t) -> DownScratch& { return slots[size_t(t)].down; }, progress))
        return 0;
    // Across: a band holds any number of rows, each passed along in the
    // slot's one row, as wide as the widest pass needs.
    return RunPieces(h, threads, kBoxPasses, progress,
                     [&](int32_t begin, int32_t end, int32_t slot) {
                         uint16_t* scratch = slots[size_t(slot)].row.get();
                         for (int32_t y = begin; y < end; ++y) {
                             if (IsIdentity(passes[y])) continue;
                             KO_CHECK_BAND(passes[y].r <= reach);
                             for (int32_t i = 0; i < kBoxPasses; ++i)
                                 BoxPassAlong(plane->Row(y), plane->Row(y), w, passes[y], scratch);
                         }
                     })
               ? 1
               : 0;
}

namespace {

// The padded mask's rows [ja, jb) and columns [x0, x0 + k) as levels, rows
// k apart at `to`: the rows PadMaskIntoPlane gives the plane.
void PadRows(const uint8_t* mask, int32_t w, int32_t h, int32_t mx, int32_t my, int64_t ja, int64_t jb,
             int32_t x0, int32_t k, uint16_t* to) {
    // The columns of the strip that lie on the mask.
    const int32_t a = std::clamp(mx - x0, 0, k), b = std::clamp(mx + w - x0, a, k);
    for (int64_t j = ja; j < jb; ++j, to += k) {
        const int64_t y = j - my;
        if (y < 0 || y >= h) {
            std::memset(to, 0, sizeof(uint16_t) * size_t(k));
            continue;
        }
        if (a > 0) std::memset(to, 0, sizeof(uint16_t) * size_t(a));
        if (a < b) {
            const uint8_t* in = mask + size_t(y) * size_t(w) + size_t(x0 + a - mx);
            for (int32_t x = a; x < b; ++x) to[x] = static_cast<uint16_t>(in[x - a] * kLevelOne);
        }
        if (b < k) std::memset(to + b, 0, sizeof(uint16_t) * size_t(k - b));
    }
}

// The strips of rows that RoundBlurRows passes across at a time: as many as
// the threads of a large machine take, and a band of 1024 rows at most,
// which with each thread's padded input is what the call holds beyond the
// mask and the result.
constexpr int32_t kShareStrips = 16;

// The most scratch RoundBlurRows leaves kept for the thread's next call.
constexpr size_t kKeptRowsBytes = size_t{32} << 20;

// The share of `units` that is done when `done` of `of` are.
int32_t UnitsAt(int64_t done, int64_t of, int32_t units) {
    return int32_t(done * units / of);
}

}  // namespace

bool RoundBlurRowsFits(int32_t pw, int32_t ph, const BoxPass& across, const BoxPass& down) {
    if (pw <= 0 || ph <= 0 || IsIdentity(across) || IsIdentity(down) || !BoxSteady(down, ph)) return false;
    const int32_t cw = std::min(pw, StripWidth(down.r, ph, kStripColumns));
    const int64_t strips = (pw + cw - 1) / cw;
    const int64_t rings = strips * int64_t(BoxRingLevels(down.r, cw, ph)) * int64_t(sizeof(int32_t));
    // Small rings hold little whatever the plane; larger ones pay while
    // they hold at most half the plane.
    return rings <= (int64_t{1} << 20) || rings <= int64_t{pw} * ph * int64_t(sizeof(uint16_t)) / 2;
}

int32_t RoundBlurRows(const uint8_t* mask, int32_t w, int32_t h, int32_t mx, int32_t my,
                      const BoxPass& across, const BoxPass& down, uint32_t gain, bool dither, uint8_t* out,
                      StyleProgress* progress) {
    const int64_t pw64 = int64_t{w} + 2 * int64_t{mx}, ph64 = int64_t{h} + 2 * int64_t{my};
    if (pw64 > INT32_MAX || ph64 > INT32_MAX || pw64 * ph64 > INT32_MAX) return 0;
    const int32_t pw = int32_t(pw64), ph = int32_t(ph64);
    KO_CHECK_BAND(RoundBlurRowsFits(pw, ph, across, down));
    // Down: strips of cw columns, each with its own rings and sums from
    // the first step to the last. Across: strips of `rows` rows of a band
    // of output rows, which the steps down give a share of the steps at a
    // time: kShareStrips strips of rows at any thread count, so that the
    // progress reports are the same at every one.
    const int32_t cw = std::min(pw, StripWidth(down.r, ph, kStripColumns));
    const int32_t strips = (pw + cw - 1) / cw;
    const int32_t rows = std::min(ph, StripWidth(across.r, pw, kStripRows));
    const int32_t lag = down.r + 1;
    const int64_t steps = BoxSteadySteps(down, ph), lead = int64_t{kBoxPasses - 1} * lag;
    const int32_t wanted = PassThreads(int64_t{pw} * ph, std::max(strips, (ph + rows - 1) / rows));
    const int32_t share = int32_t(std::min<int64_t>(int64_t{kShareStrips} * rows, steps));
    const size_t ringLevels = BoxRingLevels(down.r, cw, ph), sumLevels = size_t(kBoxPasses) * size_t(cw);
    // The rings, sums and zeros of the strips, the band, and each slot's
    // padded input and strip of rows, in the calling thread's kept scratch
    // where it can be had (fresh blocks of this size cost their page faults
    // on every call), else from the heap.
    auto align = [](size_t n) { return (n + 63) / 64 * 64; };
    const size_t inLevels = (size_t(share) + size_t(lag)) * size_t(cw),
                 stripLevels = StripLevels(across, pw, rows);
    const size_t slotBytes = align(inLevels * sizeof(uint16_t)) + align(stripLevels * sizeof(uint16_t));
    const size_t ringsAt = 0, sumsAt = ringsAt + size_t(strips) * ringLevels * sizeof(int32_t),
                 zerosAt = sumsAt + size_t(strips) * sumLevels * sizeof(int32_t),
                 bandAt = align(zerosAt + size_t(cw) * sizeof(int32_t)),
                 slotsAt = align(bandAt + size_t(share) * size_t(pw) * sizeof(uint16_t)),
                 bytes = slotsAt + size_t(wanted) * slotBytes;
    // A block larger than kKeptRowsBytes goes back when the call ends, so
    // that a host does not hold it while it goes on with the shadow.
    struct GiveBack {
        bool large;
        ~GiveBack() {
            if (large) ReleaseThreadScratch();
        }
    } const giveBack{bytes > kKeptRowsBytes};
    ScratchLease lease(bytes);
    WorkArray<unsigned char> heap;
    unsigned char* block = lease.get();
    if (!block) {
        if (!heap.Take(bytes)) return 0;
        block = heap.get();
    }
    int32_t* const rings = reinterpret_cast<int32_t*>(block + ringsAt);
    int32_t* const sums = reinterpret_cast<int32_t*>(block + sumsAt);
    int32_t* const zeros = reinterpret_cast<int32_t*>(block + zerosAt);
    uint16_t* const band = reinterpret_cast<uint16_t*>(block + bandAt);
    std::memset(zeros, 0, sizeof(int32_t) * size_t(cw));
    struct RowsSlot {
        uint16_t* in = nullptr;     // (share + lag) x cw padded levels
        uint16_t* strip = nullptr;  // stripLevels
        DownScratch across;
    };
    Slots<RowsSlot> slots;
    const int32_t threads = TakeSlots(wanted, [&](int32_t t) {
        RowsSlot& s = slots[size_t(t)];
        unsigned char* at = block + slotsAt + size_t(t) * slotBytes;
        s.in = reinterpret_cast<uint16_t*>(at);
        s.strip = reinterpret_cast<uint16_t*>(at + align(inLevels * sizeof(uint16_t)));
        return s.across.Take(rows, pw, across.r);
    });
    if (threads == 0) return 0;
    for (int64_t t0 = 0; t0 < steps; t0 += share) {
        const int64_t t1 = std::min(steps, t0 + share);
        // The input rows the steps read, and the output rows they give.
        const int64_t ja = t0 == 0 ? 0 : std::min<int64_t>(ph, t0 + lag),
                      jb = std::min<int64_t>(ph, t1 + lag);
        const int64_t y0 = std::clamp<int64_t>(t0 - lead, 0, ph), y1 = std::clamp<int64_t>(t1 - lead, 0, ph);
        const LevelRows given{band, y0, y1, size_t(pw)};
        if (!RunPieces(strips, threads, UnitsAt(t1, steps, kBoxPasses) - UnitsAt(t0, steps, kBoxPasses),
                       progress, [&](int32_t begin, int32_t end, int32_t slot) {
                           RowsSlot& s = slots[size_t(slot)];
                           for (int32_t i = begin; i < end; ++i) {
                               const int32_t x0 = i * cw, k = std::min(cw, pw - x0);
                               KO_CHECK_BAND(0 < k && (jb - ja) * k <= int64_t(inLevels));
                               PadRows(mask, w, h, mx, my, ja, jb, x0, k, s.in);
                               const LevelRows in{s.in, ja, jb, size_t(k)};
                               LevelRows to = given;
                               to.base += x0;
                               BoxStepsDown(in, to, k, ph, down, t0, t1, rings + size_t(i) * ringLevels,
                                            sums + size_t(i) * sumLevels, zeros);
                           }
                       }))
            return 0;
        if (y1 == y0) continue;
        // Across the band's rows, then scaled and packed into out.
        if (!RunPieces(int32_t((y1 - y0 + rows - 1) / rows), threads,
                       UnitsAt(y1, ph, kBoxPasses) - UnitsAt(y0, ph, kBoxPasses), progress,
                       [&](int32_t begin, int32_t end, int32_t slot) {
                           RowsSlot& s = slots[size_t(slot)];
                           for (int32_t i = begin; i < end; ++i) {
                               const int64_t ya = y0 + int64_t{i} * rows;
                               const int32_t k = int32_t(std::min<int64_t>(rows, y1 - ya));
                               KO_CHECK_BAND(0 < k && k <= rows);
                               uint16_t* at = given.Row(ya);
                               if (BoxSteady(across, pw)) {
                                   BoxPassesAlong(at, size_t(pw), pw, k, across, s.strip, s.across.Rings(),
                                                  s.across.Sums(), s.across.Zeros());
                               } else {
                                   RowsToStrip(at, pw, k, s.strip);
                                   PassesDown(s.strip, size_t(k), k, pw, &across, false, s.across);
                                   StripToRows(s.strip, pw, k, at);
                               }
                               for (int32_t j = 0; j < k; ++j) {
                                   uint16_t* row = at + size_t(j) * size_t(pw);
                                   const int32_t y = int32_t(ya) + j;
                                   ScaleLevels(row, pw, gain);
                                   PackLevels(row, out + size_t(y) * size_t(pw), pw,
                                              RoundingBiases(y, dither));
                               }
                           }
                       }))
            return 0;
    }
    return 1;
}

bool PadMaskIntoPlane(const uint8_t* mask, int32_t w, int32_t h, int32_t margin, Plane* plane) {
    return PadMaskIntoPlane(mask, w, h, margin, margin, plane);
}

bool PadMaskIntoPlane(const uint8_t* mask, int32_t w, int32_t h, int32_t mx, int32_t my, Plane* plane) {
    const int64_t pw = int64_t{w} + 2 * int64_t{mx}, ph = int64_t{h} + 2 * int64_t{my};
    if (pw > INT32_MAX || ph > INT32_MAX || pw * ph > INT32_MAX) return false;
    if (!plane->Take(int32_t(pw), int32_t(ph))) return false;
    const size_t stride = size_t(pw), m = size_t(mx);
    ForRowBands(pw * ph, int32_t(ph), [&](int32_t begin, int32_t end) {
        for (int32_t py = begin; py < end; ++py) {
            uint16_t* out = plane->Row(py);
            const int64_t y = int64_t{py} - my;
            if (y < 0 || y >= h) {
                std::memset(out, 0, sizeof(uint16_t) * stride);
                continue;
            }
            const uint8_t* in = mask + size_t(y) * size_t(w);
            std::memset(out, 0, sizeof(uint16_t) * m);
            for (int32_t x = 0; x < w; ++x) out[m + size_t(x)] = static_cast<uint16_t>(in[x] * kLevelOne);
            std::memset(out + m + size_t(w), 0, sizeof(uint16_t) * m);
        }
    });
    return true;
}

}  // namespace ko
