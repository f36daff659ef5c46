// The fast rebuilder of the pyramid blur.
//
// Only even columns are rebuilt by weighted sums; their values go to a
// compact row (entry x / 2) that is finally spread over the output row with
// the in-between columns filled. Two ways to the compact row:
//
// Small blocks, by class. Within one output row every rebuilt pixel with the
// same place px = x mod A inside its block uses the same 25 weights (they
// depend on px, on the row's place py inside its band and on which
// neighbours exist), so the row is worked out class by class: for a fixed
// px the weighted sum over blocks b is a 5 x 5 correlation of the reduced
// rows with one small kernel, run along b with contiguous loads and a
// constant weight per term. Only blocks whose x is even are needed: when A
// is odd they are every other block, so each reduced row is also held split
// into its even and odd blocks. Each class's quotients form one row, and the
// rows are woven into the compact row at the end.
//
// Large blocks, block by block. Then a class holds few blocks, and instead
// the rebuilt pixels of one block are the vector lanes: each of the 25
// reduced values around the block is broadcast and multiplied by a vector of
// per-pixel weights. Those vectors are slices of a table of the weights
// w(dx, dy) laid out along dx, split by the parity of dx, that is filled
// once and kept per thread, so a row only picks pointers.
//
// No softening across (a scale of 0: blocks one column wide, and only
// dx = 0 weighs) rebuilds every column, each the mean of the reduced rows
// at its column with one weight a row.
//
// Masks are mostly flat, and a weighted mean of equal values is that value:
// a row whose five reduced rows all hold one value throughout is filled
// with it, and so is a block whose 25 terms all read one value.
//
// The sums are exact integers held in floats: a sum is at most 25 terms of
// 128 x 255, that is 816,000 < 2^24, so every product and partial sum is
// represented exactly and the order of the additions cannot change a bit.
// The divisions by the weight sums are float divisions, exact after
// truncation for every sum that can occur (see pyramid_kernel.inc).
#include "blur/pyramid_blur.h"

#include <cstring>
#include <memory>
#include <new>

#include "blur/pyramid_blur_vectors.h"
#include "blur/pyramid_pass.h"
#include "blur/pyramid_rebuild.h"
#include "core/flat_runs.h"
#include "core/simd_level.h"
#include "core/thread_kept.h"

namespace ko {
namespace {

namespace portable {
using Vf = float;
constexpr int32_t kLanes = 1;
inline Vf VZero() {
    return 0.0f;
}
inline Vf VSet1(float x) {
    return x;
}
inline Vf VLoad(const float* p) {
    return *p;
}
inline void VStore(float* p, Vf v) {
    *p = v;
}
inline Vf VAdd(Vf a, Vf b) {
    return a + b;
}
inline Vf VFma(Vf acc, Vf a, Vf b) {
    return acc + a * b;
}
inline void VStoreQuot(int32_t* p, Vf num, Vf den) {
    // In integers, so that no excess precision of the x87 unit can matter.
    *p = static_cast<int32_t>(static_cast<uint32_t>(num) / static_cast<uint32_t>(den));
}
#include "blur/pyramid_kernel.inc"
}  // namespace portable

const PyramidKernels& KernelsFor(SimdLevel level) {
#if KO_SIMD_X86
    if (level == SimdLevel::kAvx2) return kPyramidAvx2;
    if (level == SimdLevel::kSse2) return kPyramidSse2;
#endif
    (void)level;
    return kPyramidPortable;
}

// From this block size on, rows are rebuilt block by block.
constexpr int32_t kBlockByBlockFrom = 16;

// The weight sums of one row place py in the block-by-block rebuild, for
// both parity classes: five neighbour columns, then all of them.
constexpr int64_t kDenFloats = 2 * 6 * kPyramidMaxLanes;

// Where each piece of the rebuilder's scratch lies, in bytes from its start
// (every piece 64-byte aligned), and the sizes behind them.
struct FastLayout {
    int32_t a, reach, tableSize, reducedWidth;
    int32_t tableRows;  // offsets |dy| of the weight table: tableSize but for a scale down of its own
    bool blocks;        // rebuilt block by block
    size_t half;        // floats in one reduced-row half (by class)
    size_t rowStride;   // floats in one padded reduced row (block by block)
    int32_t dxLo;       // dx of entry 0 of a weight line (even)
    size_t lineFloats;  // floats in one weight line
    size_t halves, acc, quot, compact, rows, colDen, interiorDen, denCache, total;
};

// a32: block width; ay: block height.
bool MakeLayout(int32_t a32, int32_t ay, int32_t width, FastLayout* lay) {
    if (a32 < 1 || a32 > PyramidBlock(100) || ay < 1 || ay > PyramidBlock(100) || width < 1) return false;
    FastLayout l{};
    l.a = a32;
    l.reach = PyramidReach(l.a);
    l.tableSize = PyramidTableSize(l.a);
    l.tableRows = PyramidTableSize(ay);
    const int64_t a = l.a;
    const int64_t wr = (static_cast<int64_t>(width) + a - 1) / a;
    l.reducedWidth = static_cast<int32_t>(wr);
    l.blocks = l.a >= kBlockByBlockFrom;
    int64_t at = 0;
    auto piece = [&at](int64_t bytes) {
        const int64_t start = at;
        at += (bytes + 63) / 64 * 64;
        return static_cast<size_t>(start);
    };
    // Widths are below 2^31, so none of these can overflow 64 bits.
    const int64_t half = (wr + 1) / 2 + 16;
    const int64_t compact = (wr * a + 1) / 2 + 2 * kPyramidMaxLanes;
    l.half = static_cast<size_t>(half);
    l.compact = piece(4 * compact);
    if (!l.blocks) {
        l.halves = piece(4 * 10 * half);
        l.acc = piece(4 * half);
        l.quot = piece(4 * a * half);  // one row per class
    } else {
        const int64_t stride = wr + 4 + 16;
        l.rowStride = static_cast<size_t>(stride);
        l.rows = piece(4 * 5 * stride);
        // Lane dx runs from reach - 4A (pixel 0, column b + 2) up to below
        // reach + A + 16 (the last lane of a whole vector, column b - 2).
        const int32_t lo = l.reach - 4 * l.a - 2;
        l.dxLo = lo - (lo & 1);
        l.lineFloats = static_cast<size_t>((l.reach + l.a + 20 - l.dxLo) / 2 + 2);
        l.colDen = piece(4 * 2 * 5 * kPyramidMaxLanes);
        l.interiorDen = piece(4 * 2 * kPyramidMaxLanes);
        l.denCache = piece(4 * static_cast<int64_t>(ay) * kDenFloats);
    }
    constexpr int64_t kMaxBytes = sizeof(size_t) >= 8 ? int64_t{1} << 48 : int64_t{0x7FFFFFFF};
    if (at > kMaxBytes) return false;
    l.total = static_cast<size_t>(at);
    *lay = l;
    return true;
}

thread_local bool t_rowAddresses = true;

// The value that every byte of row[0..n) holds, or -1 when they differ.
int32_t FlatValue(const uint8_t* row, int32_t n) {
    return AllBytesEqual(row, static_cast<size_t>(n), row[0]) ? row[0] : -1;
}

// The weight lines of the block-by-block rebuild last made on this thread
// (at most 2 x 201 lines of 213 floats, 342 KB), with the block sizes and the
// weight table (triangle or grid) they were made from.
struct WeightLineCache {
    int32_t block = 0, blockY = 0;
    size_t floats = 0, tableBytes = 0;
    std::unique_ptr<float[]> lines;
    std::unique_ptr<int32_t[]> reachOf;
    std::unique_ptr<uint8_t[]> table;
};

class FastRebuilder {
  public:
    FastRebuilder(const FastRebuilder&) = delete;
    FastRebuilder& operator=(const FastRebuilder&) = delete;
    ~FastRebuilder() {
        if (!held_.table) return;
        if (WeightLineCache* kept = ThreadKept<WeightLineCache>()) *kept = std::move(held_);
    }

    explicit FastRebuilder(SimdLevel level) : k_(KernelsFor(level)), level_(level) {}

    // Runs on several threads, each band with a rebuilder of its own.
    static constexpr bool kBands = true;
    SimdLevel Level() const { return level_; }

    static bool RowAddresses() { return t_rowAddresses; }
    void Between(const uint8_t* above, const uint8_t* below, uint8_t* out, int32_t n) const {
        k_.between(above, below, out, n);
    }

    static bool ScratchBytes(int32_t fx, int32_t fy, int32_t width, size_t* bytes) {
        FastLayout lay;
        if (fx < 0 || fx > 100 || fy < 0 || fy > 100 ||
            !MakeLayout(PyramidBlock(fx), PyramidBlock(fy), width, &lay))
            return false;
        *bytes = lay.total;
        return true;
    }

    // False when the weight lines of the block-by-block rebuild cannot be
    // had.
    bool Begin(uint8_t* scratch, const PyramidState& st, int32_t width) {
        st_ = &st;
        width_ = width;
        MakeLayout(st.block, st.blockY, width, &lay_);
        a_ = st.block;
        reducedWidth_ = st.reducedWidth;
        lastWidth_ = width - (reducedWidth_ - 1) * a_;
        rowBytes_ = st.accUnits / 2;
        base_ = scratch;
        compact_ = At<int32_t>(lay_.compact);
        std::memset(denValid_, 0, sizeof denValid_);
        return !lay_.blocks || TakeWeightLines();
    }

    // The rows that have just entered the window: rows 0..2 after the first
    // call, then the one at entry 4.
    void NewRows(uint8_t* const* window, bool first) {
        for (int e = first ? 2 : 4; e < 5; ++e) {
            if (!window[e]) continue;
            const uint8_t* row = window[e];
            const size_t slot = SlotOf(row);
            const int32_t n = reducedWidth_;
            flat_[slot] = FlatValue(row, n);
            if (lay_.blocks) {
                float* r = PaddedRow(slot) + 2;
                for (int32_t c = 0; c < n; ++c) r[c] = row[c];
                continue;
            }
            k_.split(row, Half(slot, 0) + 1, Half(slot, 1) + 1, n);
        }
    }

    void Rebuild(const PyramidRowInput& in, uint8_t* out) {
        // Where every reduced row around holds one value v throughout, each
        // rebuilt pixel is v (v times the weight sum over the weight sum),
        // and so is every mean of two of them: common in masks, whose
        // margins are empty.
        const int32_t v = flat_[SlotOf(in.window[2])];
        bool flat = v >= 0;
        for (int m = 0; m < 5 && flat; ++m)
            if (in.window[m]) flat = flat_[SlotOf(in.window[m])] == v;
        if (flat) {
            std::memset(out, v, static_cast<size_t>(width_));
            return;
        }
        if (st_->everyColumn) {
            RebuildEveryColumn(in, out);
            return;
        }
        if (lay_.blocks)
            RebuildByBlock(in);
        else
            RebuildByClass(in);
        const int32_t w = width_;
        k_.expand(out, compact_, w % 2 ? w : w - 1);
        if (w % 2 == 0) {
            out[w - 1] = PyramidRebuiltValue(in, w - 1);
            if (w >= 4)
                out[w - 2] = static_cast<uint8_t>((static_cast<uint32_t>(out[w - 2]) + out[w - 1]) >> 1);
        }
    }

  private:
    template <class T>
    T* At(size_t offset) const {
        return reinterpret_cast<T*>(base_ + offset);
    }

    // The weight lines depend on the block sizes and the weight table
    // alone, and filling them costs much of a pass over a small mask, so the
    // last ones made on this thread are kept with the table they came
    // from and used again while both match.
    //
    // The pass holds the kept lines while it runs and gives them back to
    // the thread at its end, so that a pass started from within a progress
    // callback on the same thread cannot free them under it.
    bool TakeWeightLines() {
        WeightLineCache c;
        if (WeightLineCache* kept = ThreadKept<WeightLineCache>()) {
            c = std::move(*kept);
            *kept = WeightLineCache{};
        }
        const PyramidState& st = *st_;
        const size_t n = static_cast<size_t>(lay_.tableSize);
        const size_t ny = static_cast<size_t>(lay_.tableRows);
        const size_t tableBytes = st.gridWidth ? n * ny : n * (n + 1) / 2;
        const size_t floats = 2 * ny * lay_.lineFloats;
        if (!(c.table && c.block == a_ && c.blockY == st.blockY && c.floats == floats &&
              c.tableBytes == tableBytes && std::memcmp(c.table.get(), st.weightRows[0], tableBytes) == 0)) {
            c = WeightLineCache{};
            c.lines.reset(new (std::nothrow) float[floats]);
            c.reachOf.reset(new (std::nothrow) int32_t[ny]);
            c.table.reset(new (std::nothrow) uint8_t[tableBytes]);
            if (!c.lines || !c.reachOf || !c.table) return false;
            FillWeightLines(c.lines.get(), c.reachOf.get());
            std::memcpy(c.table.get(), st.weightRows[0], tableBytes);
            c.block = a_;
            c.blockY = st.blockY;
            c.floats = floats;
            c.tableBytes = tableBytes;
        }
        held_ = std::move(c);
        lines_ = held_.lines.get();
        reachOf_ = held_.reachOf.get();
        return true;
    }

    // Line (p, |dy|) of the weight table: entry i is w(dxLo + p + 2i, dy),
    // 0 beyond the table. reachOf[|dy|] is the largest |dx| whose weight
    // is not 0 (-1 when none is), as weights fall with |dx|.
    void FillWeightLines(float* lines, int32_t* reachOf) {
        const int32_t n = lay_.tableSize, ny = lay_.tableRows;
        // The weights of |dx| = 0..n - 1 (n <= 201) read from the table
        // once per line.
        float row[256];
        for (int32_t ady = 0; ady < ny; ++ady) {
            reachOf[ady] = -1;
            for (int32_t adx = 0; adx < n; ++adx) {
                const int32_t w = PyramidWeight(*st_, adx, ady);
                row[adx] = static_cast<float>(w);
                if (w) reachOf[ady] = adx;
            }
            // For an even A every lane dx has the parity of the reach.
            for (int32_t p = 0; p < 2; ++p) {
                if (a_ % 2 == 0 && p != (lay_.reach & 1)) continue;
                float* line =
                    lines + (static_cast<size_t>(p) * static_cast<size_t>(ny) + static_cast<size_t>(ady)) *
                                lay_.lineFloats;
                for (size_t i = 0; i < lay_.lineFloats; ++i) {
                    const int32_t dx = lay_.dxLo + p + 2 * static_cast<int32_t>(i);
                    const int32_t adx = dx < 0 ? -dx : dx;
                    line[i] = adx < n ? row[adx] : 0.0f;
                }
            }
        }
    }

    void RebuildByBlock(const PyramidRowInput& in) {
        const int32_t a = a_, s = lay_.reach, n = lay_.tableRows;
        const float* lines = lines_;
        const int32_t* reachOf = reachOf_;
        PyramidBlockJob job{};
        job.reducedWidth = reducedWidth_;
        job.block = a;
        job.oddBlock = a % 2 != 0;
        const float* rows[5] = {};
        int32_t ady[5] = {};
        for (int m = 0; m < 5; ++m) {
            if (in.window[m]) rows[m] = PaddedRow(SlotOf(in.window[m]));
            const int32_t dy = in.py + st_->reachY - m * st_->blockY;
            ady[m] = dy < 0 ? -dy : dy;
        }
        const int32_t lanes = k_.lanes;
        // With all five rows present the weight sums depend on py alone, so
        // they are worked out once per py and pass.
        const bool allRows = rows[0] && rows[1] && rows[2] && rows[3] && rows[4];
        const bool haveDen = allRows && denValid_[in.py];
        for (int32_t q = 0; q < (job.oddBlock ? 2 : 1); ++q) {
            PyramidBlockClass& cls = job.cls[q];
            const int32_t nLanes = job.oddBlock && q == 1 ? a / 2 : (a + 1) / 2;
            cls.nVec = (nLanes + lanes - 1) / lanes;
            float* colDen;
            float* interior;
            if (allRows) {
                colDen = At<float>(lay_.denCache) + static_cast<size_t>(in.py) * kDenFloats +
                         static_cast<size_t>(q) * 6 * kPyramidMaxLanes;
                interior = colDen + 5 * kPyramidMaxLanes;
            } else {
                colDen = At<float>(lay_.colDen) + static_cast<size_t>(q) * 5 * kPyramidMaxLanes;
                interior = At<float>(lay_.interiorDen) + static_cast<size_t>(q) * kPyramidMaxLanes;
            }
            if (!haveDen) {
                const size_t used = sizeof(float) * static_cast<size_t>(cls.nVec * lanes);
                for (int32_t k = 0; k < 5; ++k) std::memset(colDen + k * kPyramidMaxLanes, 0, used);
                std::memset(interior, 0, used);
            }
            cls.count = 0;
            for (int32_t k = 0; k < 5; ++k) {
                float* den = colDen + static_cast<size_t>(k) * kPyramidMaxLanes;
                cls.colDen[k] = den;
                const int32_t dx0 = q + s - k * a;  // lane i is dx0 + 2i
                const int32_t dx1 = dx0 + 2 * (nLanes - 1);
                const int32_t p = dx0 & 1;
                for (int m = 0; m < 5; ++m) {
                    if (!rows[m]) continue;
                    const int32_t r = reachOf[ady[m]];
                    if (r < 0 || dx1 < -r || dx0 > r) continue;  // all lanes weigh 0
                    const float* w =
                        lines +
                        (static_cast<size_t>(p) * static_cast<size_t>(n) + static_cast<size_t>(ady[m])) *
                            lay_.lineFloats +
                        static_cast<size_t>((dx0 - p - lay_.dxLo) / 2);
                    cls.row[cls.count] = rows[m] + k;
                    cls.weight[cls.count] = w;
                    ++cls.count;
                    if (!haveDen) k_.addVectors(den, w, cls.nVec);
                }
                if (!haveDen) k_.addVectors(interior, den, cls.nVec);
            }
            cls.interiorDen = interior;
        }
        if (allRows) denValid_[in.py] = 1;
        k_.rebuildBlocks(compact_, job);
    }

    // No softening across: blocks are one column wide and only offset
    // dx = 0 weighs, so every pixel is the weighted mean of the reduced
    // rows at its own column, with one weight a row and one weight sum.
    // Even and odd columns come from the halves of the reduced rows.
    void RebuildEveryColumn(const PyramidRowInput& in, uint8_t* out) {
        const PyramidState& st = *st_;
        PyramidTerm terms[2][5];
        int32_t count = 0;
        uint32_t den = 0;
        for (int m = 0; m < 5; ++m) {
            if (!in.window[m]) continue;
            const uint32_t w = static_cast<uint32_t>(PyramidWeight(st, 0, in.py + st.reachY - m * st.blockY));
            if (!w) continue;
            den += w;
            const size_t slot = SlotOf(in.window[m]);
            terms[0][count] = PyramidTerm{static_cast<float>(w), Half(slot, 0) + 1};
            terms[1][count] = PyramidTerm{static_cast<float>(w), Half(slot, 1) + 1};
            ++count;
        }
        // Both quotient rows fit the class rows' space: one class of half
        // floats, and the compact row, which is longer.
        const int32_t n = width_;
        float* acc = At<float>(lay_.acc);
        int32_t* even = At<int32_t>(lay_.quot);
        int32_t* odd = compact_;
        k_.accumulate(acc, (n + 1) / 2, terms[0], count);
        k_.divide(even, acc, (n + 1) / 2, static_cast<float>(den));
        k_.accumulate(acc, n / 2, terms[1], count);
        k_.divide(odd, acc, n / 2, static_cast<float>(den));
        for (int32_t i = 0; 2 * i + 1 < n; ++i) {
            out[2 * i] = static_cast<uint8_t>(even[i]);
            out[2 * i + 1] = static_cast<uint8_t>(odd[i]);
        }
        if (n % 2) out[n - 1] = static_cast<uint8_t>(even[n / 2]);
    }

    void RebuildByClass(const PyramidRowInput& in) {
        const PyramidState& st = *st_;
        const int32_t a = a_, s = st.reach, wr = reducedWidth_;
        int32_t ady[5];
        const float* rowHalf[5][2] = {};
        bool exists[5];
        for (int m = 0; m < 5; ++m) {
            exists[m] = in.window[m] != nullptr;
            const int32_t dy = in.py + st.reachY - m * st.blockY;
            ady[m] = dy < 0 ? -dy : dy;
            if (exists[m]) {
                const size_t slot = SlotOf(in.window[m]);
                rowHalf[m][0] = Half(slot, 0) + 1;
                rowHalf[m][1] = Half(slot, 1) + 1;
            }
        }
        float* acc = At<float>(lay_.acc);
        int32_t* compact = compact_;
        PyramidTerm terms[25];
        for (int32_t q = 0; q < 2; ++q) {
            const int32_t nq = (wr - q + 1) / 2;  // blocks b = 2i + q
            if (nq <= 0) continue;
            const bool lastInClass = (wr - 1) % 2 == q;
            for (int32_t px = (q * a) & 1; px < a; px += 2) {
                // Only the last block can be narrower than A.
                const int32_t ni = lastInClass && px >= lastWidth_ ? nq - 1 : nq;
                if (ni <= 0) continue;
                int32_t count = 0;
                uint32_t colSum[5] = {};
                for (int32_t k = 0; k < 5; ++k) {
                    const int32_t dx = px + s - k * a;
                    const int32_t adx = dx < 0 ? -dx : dx;
                    const int32_t shift = q + k - 2;
                    for (int m = 0; m < 5; ++m) {
                        if (!exists[m]) continue;
                        const uint32_t w = static_cast<uint32_t>(PyramidWeight(st, adx, ady[m]));
                        if (!w) continue;
                        colSum[k] += w;
                        terms[count++] =
                            PyramidTerm{static_cast<float>(w), rowHalf[m][shift & 1] + (shift >> 1)};
                    }
                }
                k_.accumulate(acc, ni, terms, count);

                const uint32_t den = colSum[0] + colSum[1] + colSum[2] + colSum[3] + colSum[4];
                // Block b = 2i + q, pixel x = b A + px, compact entry x / 2 =
                // i A + k with k = (q A + px) / 2: row k of the quotients.
                // With blocks of one pixel there is one class, and its row
                // is the compact row.
                int32_t* quot =
                    a == 1 ? compact
                           : At<int32_t>(lay_.quot) + static_cast<size_t>((q * a + px) / 2) * lay_.half;
                k_.divide(quot, acc, ni, static_cast<float>(den));

                // Blocks near either edge miss neighbour columns, and with
                // them part of the weight sum; the missing columns added
                // zeros to the sum of products. Block q (i = 0) is always
                // one of them, then those from b = W' - 2 on.
                auto edge = [&](int32_t i) {
                    const int32_t b = 2 * i + q;
                    uint32_t edgeDen = 0;
                    for (int32_t k = 0; k < 5; ++k) {
                        const int32_t c = b - 2 + k;
                        if (c >= 0 && c < wr) edgeDen += colSum[k];
                    }
                    quot[i] = static_cast<int32_t>(static_cast<uint32_t>(acc[i]) / edgeDen);
                };
                edge(0);
                for (int32_t i = (wr - 1 - q) / 2 > 1 ? (wr - 1 - q) / 2 : 1; i < ni; ++i) edge(i);
            }
        }
        // Entries of blocks or pixels past the row's end are left as they
        // were; nothing reads them.
        if (a > 1) k_.interleave(compact, At<int32_t>(lay_.quot), lay_.half, a, (wr + 1) / 2);
    }

    size_t SlotOf(const uint8_t* row) const { return static_cast<size_t>(row - st_->rows[0]) / rowBytes_; }
    float* Half(size_t slot, int parity) const {
        return At<float>(lay_.halves) + (2 * slot + static_cast<size_t>(parity)) * lay_.half;
    }
    float* PaddedRow(size_t slot) const { return At<float>(lay_.rows) + slot * lay_.rowStride; }

    const PyramidKernels& k_;
    SimdLevel level_;
    FastLayout lay_{};
    const PyramidState* st_ = nullptr;
    int32_t width_ = 0, a_ = 1, reducedWidth_ = 0, lastWidth_ = 0;
    size_t rowBytes_ = 1;
    uint8_t* base_ = nullptr;
    int32_t* compact_ = nullptr;
    const float* lines_ = nullptr;
    const int32_t* reachOf_ = nullptr;
    WeightLineCache held_;                      // the kept weight lines, while the pass runs
    uint8_t denValid_[PyramidBlock(100)] = {};  // per py: its weight sums are in the cache
    int32_t flat_[5] = {-1, -1, -1, -1, -1};    // per row slot: the one value of the row, -1 when it has more
};

}  // namespace

// compact[i a + k] = rows[k stride + i] for k < a, i < n: the quotient rows
// of the classes woven into one compact row.
void PyramidInterleavePortable(int32_t* compact, const int32_t* rows, size_t stride, int32_t a, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        int32_t* o = compact + static_cast<size_t>(i) * static_cast<size_t>(a);
        for (int32_t k = 0; k < a; ++k) o[k] = rows[static_cast<size_t>(k) * stride + static_cast<size_t>(i)];
    }
}

void PyramidSplitPortable(const uint8_t* row, float* even, float* odd, int32_t n) {
    for (int32_t c = 0; c + 1 < n; c += 2) {
        even[c / 2] = row[c];
        odd[c / 2] = row[c + 1];
    }
    if (n % 2) even[n / 2] = row[n - 1];
}

void PyramidBetweenPortable(const uint8_t* above, const uint8_t* below, uint8_t* out, int32_t n) {
    PyramidBetweenRow(above, below, out, n);
}

// out[2j] = c[j] and out[2j + 1] = (c[j] + c[j + 1]) >> 1 for the first n
// bytes of a row (n odd).
void PyramidExpandPortable(uint8_t* out, const int32_t* c, int32_t n) {
    for (int32_t x = 0; x < n; x += 2) out[x] = static_cast<uint8_t>(c[x / 2]);
    for (int32_t x = 1; x < n; x += 2) out[x] = static_cast<uint8_t>((c[x / 2] + c[x / 2 + 1]) >> 1);
}

extern const PyramidKernels kPyramidPortable{
    &portable::AccumulateTerms, &portable::DivideAll,   &portable::AddVectors,
    &portable::RebuildBlocks,   &PyramidExpandPortable, &PyramidBetweenPortable,
    &PyramidInterleavePortable, &PyramidSplitPortable,  portable::kLanes};

bool PyramidUseRowAddresses(bool use) {
    const bool before = t_rowAddresses;
    t_rowAddresses = use;
    return before;
}

int32_t PyramidBlur(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress) {
    FastRebuilder rebuilder(ActiveSimdLevel());
    return RunPyramidPass(src, dst, softness, progress, rebuilder, softness);
}

int32_t PyramidBlurXY(HKOBUF src, HKOBUF dst, int32_t softnessX, int32_t softnessY,
                      const PROGRESSINFO* progress) {
    FastRebuilder rebuilder(ActiveSimdLevel());
    return RunPyramidPass(src, dst, softnessX, progress, rebuilder, softnessY);
}

}  // namespace ko
