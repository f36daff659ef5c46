// The fast rebuilder of the pyramid blur.
//
// Within one output row every rebuilt pixel with the same place px = x mod A
// inside its block uses the same 25 weights (they depend on px, on the row's
// place py inside its band and on which neighbours exist), so the row is
// worked out class by class: for a fixed px the weighted sum over blocks b
// is a 5 x 5 correlation of the reduced rows with one small kernel, run
// along b with contiguous loads and a constant weight per term. Terms whose
// weight is 0 are dropped. Only blocks whose x is even are needed: when A is
// odd they are every other block, so each reduced row is also held split
// into its even and odd blocks.
//
// The sums are exact integers held in floats: a sum is at most 25 terms of
// 128 x 255, that is 816,000 < 2^24, so every product and partial sum is
// represented exactly and the order of the additions cannot change a bit.
// The division by the weight sum, which is the same for every interior block
// of a class, is a multiply and shift by a reciprocal that is exact over the
// whole range of sums that can occur (pyramid_divide.h).
#include "blur/pyramid_blur.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "blur/pyramid_divide.h"
#include "blur/pyramid_pass.h"
#include "blur/pyramid_rebuild.h"

namespace ko {
namespace {

struct Term {
    float w;
    const float* src;  // reduced row half, at the offset of block 0 of this class
};

// acc[i] = sum over terms of w * src[i]. Sixteen lanes at a time all terms
// are summed in four independent registers, so each term costs one
// broadcast, and a load, a multiply and an addition per four lanes.
void AccumulateTerms(float* __restrict acc, int32_t n, const Term* terms, int32_t count) {
    int32_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    for (; i + 16 <= n; i += 16) {
        __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (int32_t t = 0; t < count; ++t) {
            const __m128 w = _mm_set1_ps(terms[t].w);
            const float* src = terms[t].src + i;
            s0 = _mm_add_ps(s0, _mm_mul_ps(w, _mm_loadu_ps(src)));
            s1 = _mm_add_ps(s1, _mm_mul_ps(w, _mm_loadu_ps(src + 4)));
            s2 = _mm_add_ps(s2, _mm_mul_ps(w, _mm_loadu_ps(src + 8)));
            s3 = _mm_add_ps(s3, _mm_mul_ps(w, _mm_loadu_ps(src + 12)));
        }
        _mm_storeu_ps(acc + i, s0);
        _mm_storeu_ps(acc + i + 4, s1);
        _mm_storeu_ps(acc + i + 8, s2);
        _mm_storeu_ps(acc + i + 12, s3);
    }
    for (; i + 4 <= n; i += 4) {
        __m128 sum = _mm_setzero_ps();
        for (int32_t t = 0; t < count; ++t)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(terms[t].w), _mm_loadu_ps(terms[t].src + i)));
        _mm_storeu_ps(acc + i, sum);
    }
#endif
    for (; i < n; ++i) {
        float sum = 0.0f;
        for (int32_t t = 0; t < count; ++t) sum += terms[t].w * terms[t].src[i];
        acc[i] = sum;
    }
}

class FastRebuilder {
  public:
    // Per reduced-row slot two halves (even and odd blocks) of ceil(W'/2)
    // values with one zero before and one after, and one row of sums.
    static bool ScratchBytes(int32_t f, int32_t width, size_t* bytes) {
        const int64_t a = PyramidBlock(f);
        const int64_t reducedWidth = (static_cast<int64_t>(width) + a - 1) / a;
        const int64_t half = (reducedWidth + 1) / 2 + 2;
        int64_t total = 0;
        constexpr int64_t kMaxBytes = sizeof(size_t) >= 8 ? int64_t{1} << 48 : int64_t{0x7FFFFFFF};
        if (!CheckedMul(11 * half, static_cast<int64_t>(sizeof(float)), &total, kMaxBytes)) return false;
        *bytes = static_cast<size_t>(total);
        return true;
    }

    void Begin(uint8_t* scratch, const PYRAMIDSTATE& st, int32_t width) {
        st_ = &st;
        width_ = width;
        a_ = st.nBlock;
        reducedWidth_ = st.nReducedWidth;
        lastWidth_ = width - (reducedWidth_ - 1) * a_;
        half_ = static_cast<size_t>((reducedWidth_ + 1) / 2 + 2);
        rowBytes_ = st.cwAcc / 2;
        halves_ = reinterpret_cast<float*>(scratch);
        acc_ = halves_ + 10 * half_;
    }

    // The rows that have just entered the window: rows 0..2 after the first
    // call, then the one at entry 4.
    void NewRows(uint8_t* const* window, bool first) {
        for (int e = first ? 2 : 4; e < 5; ++e) {
            if (!window[e]) continue;
            const uint8_t* row = window[e];
            const size_t slot = SlotOf(row);
            float* even = Half(slot, 0) + 1;
            float* odd = Half(slot, 1) + 1;
            const int32_t n = reducedWidth_;
            for (int32_t c = 0; c + 1 < n; c += 2) {
                even[c / 2] = row[c];
                odd[c / 2] = row[c + 1];
            }
            if (n % 2) even[n / 2] = row[n - 1];
        }
    }

    void Rebuild(const PyramidRowInput& in, uint8_t* out) {
        const PYRAMIDSTATE& st = *st_;
        const int32_t a = a_, s = st.nReach, wr = reducedWidth_;
        int32_t ady[5];
        const float* rowHalf[5][2] = {};
        bool exists[5];
        for (int m = 0; m < 5; ++m) {
            exists[m] = in.window[m] != nullptr;
            const int32_t dy = in.py + s - m * a;
            ady[m] = dy < 0 ? -dy : dy;
            if (exists[m]) {
                const size_t slot = SlotOf(in.window[m]);
                rowHalf[m][0] = Half(slot, 0) + 1;
                rowHalf[m][1] = Half(slot, 1) + 1;
            }
        }
        Term terms[25];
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
                        const uint32_t w = static_cast<uint32_t>(adx >= ady[m] ? st.apWeightRow[adx][ady[m]]
                                                                               : st.apWeightRow[ady[m]][adx]);
                        if (!w) continue;
                        colSum[k] += w;
                        terms[count++] = Term{static_cast<float>(w), rowHalf[m][shift & 1] + (shift >> 1)};
                    }
                }
                AccumulateTerms(acc_, ni, terms, count);

                const uint32_t den = colSum[0] + colSum[1] + colSum[2] + colSum[3] + colSum[4];
                const uint32_t magic = PyramidReciprocal(den);
                uint8_t* o = out + static_cast<size_t>(q) * static_cast<size_t>(a) + static_cast<size_t>(px);
                const size_t stride = 2 * static_cast<size_t>(a);
                for (int32_t i = 0; i < ni; ++i, o += stride)
                    *o = static_cast<uint8_t>(PyramidDivide(static_cast<uint32_t>(acc_[i]), magic));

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
                    out[static_cast<size_t>(b) * static_cast<size_t>(a) + static_cast<size_t>(px)] =
                        static_cast<uint8_t>(static_cast<uint32_t>(acc_[i]) / edgeDen);
                };
                edge(0);
                for (int32_t i = (wr - 1 - q) / 2 > 1 ? (wr - 1 - q) / 2 : 1; i < ni; ++i) edge(i);
            }
        }
        const int32_t w = width_;
        if (w % 2 == 0) out[w - 1] = PyramidRebuiltValue(in, w - 1);
        PyramidFillBetweenColumns(out, w);
    }

  private:
    size_t SlotOf(const uint8_t* row) const { return static_cast<size_t>(row - st_->apRow[0]) / rowBytes_; }
    float* Half(size_t slot, int parity) const {
        return halves_ + (2 * slot + static_cast<size_t>(parity)) * half_;
    }

    const PYRAMIDSTATE* st_ = nullptr;
    int32_t width_ = 0, a_ = 1, reducedWidth_ = 0, lastWidth_ = 0;
    size_t half_ = 0, rowBytes_ = 1;
    float* halves_ = nullptr;
    float* acc_ = nullptr;
};

}  // namespace

int32_t PyramidBlur(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress) {
    FastRebuilder rebuilder;
    return RunPyramidPass(src, dst, softness, progress, rebuilder);
}

}  // namespace ko
