// Drives the exports with fuzzed records, flags, floor limits, sizes, mask
// contents, injected service failures and cancels. Besides the sanitizers'
// own checks, every run must give back every buffer, block and lock.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "ko32base.h"
#include "ko32base_test.h"
#include "ko32comm.h"
#include "ko_platform_test.h"
#include "koshadow.h"
#include "koshadow_style.h"
#include "koshadow_threads.h"

namespace {

// How long a thin source may grow: 2^shift pixels along its long side. And
// how long one may be for a whole shadow: the blurs pad it on every side,
// and in the fuzzer's build a 1 x 240,000 mask at softness 20 takes half a
// minute.
#if defined(KOSHADOW_FUZZING)
constexpr int kShrunkShift = 24;
constexpr int kEnlargedShift = 22;
constexpr int32_t kWholeSide = 1 << 12;
#else
constexpr int kShrunkShift = 27;
constexpr int kEnlargedShift = 27;
constexpr int32_t kWholeSide = 1 << 18;
#endif

class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    int32_t Int() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return static_cast<int32_t>(v);
    }
    // Mostly small values in [lo, hi], sometimes anything at all.
    int32_t Ranged(int32_t lo, int32_t hi) {
        const uint8_t mode = Byte();
        if (mode < 16) return Int();
        return Within(lo, hi);
    }
    // Always within [lo, hi].
    int32_t Within(int32_t lo, int32_t hi) {
        return lo + static_cast<int32_t>(static_cast<uint32_t>(Int()) % static_cast<uint32_t>(hi - lo + 1));
    }
    const uint8_t* Rest(size_t* n) const {
        *n = static_cast<size_t>(end_ - p_);
        return p_;
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

struct Cancel {
    int32_t at;
    int32_t calls;
};

int32_t KOSHADOW_CALLBACK Progress(int32_t, int32_t, int32_t, intptr_t lParam) {
    auto* c = reinterpret_cast<Cancel*>(lParam);
    return ++c->calls == c->at ? 0 : 1;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "ownership broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    // Lead bytes from 200 pick the style entries, the rest the others.
    const uint8_t pick = in.Byte();
    const uint8_t entry = pick < 200 ? pick % 8 : 8 + pick % 3;
    SHADOWPARAM p;
    p.cbSize = in.Byte() < 8 ? in.Int() : static_cast<int32_t>(sizeof p);
    p.nType = in.Ranged(0, 6);
    p.nX = in.Ranged(-20, 90);
    p.nY = in.Ranged(-20, 300);
    p.nScale = in.Ranged(40, 230);
    p.nSoftness = in.Ranged(0, 20);
    const int32_t harden = in.Byte() & 1, soft = in.Byte() % 3;
    const int32_t limit = in.Ranged(-2, 300);
    int32_t w = 1 + in.Byte() % 48, h = 1 + in.Byte() % 48;
    // One input in eight is a long thin source: up to 2^27 pixels along one
    // axis, a few across. In the fuzzer a source to be shrunk stays within
    // 2^24 (shrinking 2^27 x 4 takes 10 s there) and one to be enlarged,
    // whose time grows with the output, within 2^22 (2^24 x 2 at 227 % takes
    // 10 s), so that each run stays well within the time limit on a slow
    // machine; the kept inputs replay the larger ones.
    // The style entries paint a canvas of several 16-bit planes around the
    // source, which makes long sources too slow for the fuzzer's time limit:
    // theirs stay small.
    const uint8_t thin = in.Byte();
    // With this byte from 40 to 63 the input draws a small tile and repeats
    // it over a plane up to 4096 pixels long, on 1 to 8 threads: wide
    // enough that a threaded pass is handed bands of many column blocks and
    // strips, while the input stays short and the run fast. Its fields come
    // after every other one, at the start of the rest, so that the inputs of
    // the other modes keep their meaning; these values made plain inputs
    // before, and no kept input has them.
    const bool tiled = thin >= 40 && thin < 64;
    if (thin < 32 && entry < 8) {
        const auto bits = in.Int();
        const int shift = std::min(in.Byte() % 28, p.nScale > 100 ? kEnlargedShift : kShrunkShift);
        (thin & 4 ? w : h) = 1 + static_cast<int32_t>(static_cast<uint32_t>(bits) % (1u << shift));
        (thin & 4 ? h : w) = 1 + thin % 4;
    }
    const uint8_t failOp = in.Byte(), failN = in.Byte();
    Cancel cancel{in.Byte() % 64, 0};
    const int32_t checkEsc = in.Byte() < 8;
    PROGRESSINFO info{checkEsc, &Progress, reinterpret_cast<intptr_t>(&cancel), in.Ranged(0, 100),
                      in.Ranged(0, 100)};
    const bool withProgress = in.Byte() & 1;
    STYLESHADOW list[2];
    CONTACTSTYLE grading{};
    int32_t count = 1;
    if (entry >= 8) {
        for (STYLESHADOW& st : list) {
            st.cbSize = in.Byte() < 8 ? in.Int() : static_cast<int32_t>(sizeof st);
            st.nFlags = in.Byte() < 8 ? in.Int() : in.Byte() & 0xF;
            // The lengths stay in range: the canvas grows with each of them,
            // and a far one makes a canvas too large for the time limit.
            st.nX = in.Within(-30, 30);
            st.nY = in.Within(-30, 30);
            st.nAngle = in.Int();
            st.nDistance = in.Within(0, 40);
            st.nBlur = in.Within(0, 40);
            st.nSpread = in.Within(-10, 10);
            st.nOpacity = in.Ranged(0, 100);
            st.nColor = in.Byte() < 8 ? in.Int() : in.Int() & 0xFFFFFF;
            st.nReserved = in.Byte() < 8 ? in.Int() : 0;
        }
        // The list holds two entries, so a count the call accepts stays
        // within them; the refused counts are checked on either side.
        const int32_t refused[] = {0, -1, INT32_MIN, KS_MAX_STACK + 1, INT32_MAX};
        // Each reads the bytes an unbounded count or radius would, so that
        // the kept inputs keep their meaning.
        const uint8_t countMode = in.Byte();
        const auto countBits = static_cast<uint32_t>(in.Int());
        count = countMode < 16 ? refused[countBits % 5] : 1 + static_cast<int32_t>(countBits % 2);
        // The blur radii stay small or are refused: a radius near the
        // largest accepted pads a small mask into millions of pixels, each
        // graded row by row, and takes minutes in the fuzzer's build.
        const auto radius = [&in] {
            const int32_t outside[] = {-1, KS_MAX_BLUR + 1, INT32_MIN, INT32_MAX};
            const uint8_t mode = in.Byte();
            const auto bits = static_cast<uint32_t>(in.Int());
            return mode < 16 ? outside[bits % 4] : static_cast<int32_t>(bits % 31);
        };
        const int32_t nearBlur = radius(), farBlur = radius();
        grading = CONTACTSTYLE{in.Byte() < 8 ? in.Int() : static_cast<int32_t>(sizeof grading),
                               nearBlur,
                               farBlur,
                               in.Ranged(0, 100),
                               in.Ranged(0, 100),
                               in.Ranged(-100, 100),
                               in.Byte() & 0xB};
    }

    // One to four threads for every image, small ones included, from the
    // bits of failN that choose no failure: the bands are fuzzed too, and a
    // run's time is near what a machine of few cores takes. A tiled input
    // picks one to eight.
    int32_t threads = 1 + (failN >> 6);
    int32_t tileW = 0, tileH = 0;
    if (tiled) {
        const bool tall = in.Byte() & 1;
        const int32_t along = 1 + static_cast<int32_t>(static_cast<uint32_t>(in.Int()) % 4096u);
        const int32_t across = 1 + in.Byte() % 64;
        (tall ? h : w) = along;
        (tall ? w : h) = across;
        tileW = 1 + in.Byte() % 16;
        tileH = 1 + in.Byte() % 16;
        threads = 1 + in.Byte() % 8;
    }
    koSetThreadCount(threads);
    const int32_t buffersBefore = buf32TestLiveBuffers();
    const int32_t blocksBefore = ko::plat::test::LiveBlocks();
    HKOBUF src = 0;
    if (!buf32Alloc(&src, 8, w, h, 0, nullptr)) return 0;
    uint8_t* bits = nullptr;
    if (buf32Lock(src, BUF32_LOCK_WRITE, &bits)) {
        size_t n = 0;
        const uint8_t* rest = in.Rest(&n);
        const size_t total = static_cast<size_t>(w) * static_cast<size_t>(h);
        if (tiled) {
            // The tile's rows from the rest (repeated when it is short),
            // laid over the plane from its top left corner.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    bits[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                        n ? rest[(static_cast<size_t>(y % tileH) * static_cast<size_t>(tileW) +
                                  static_cast<size_t>(x % tileW)) %
                                 n]
                          : 0;
        } else {
            // Sparse inputs paint runs, so that short inputs still make
            // shapes; a long source repeats its first block.
            const size_t painted = std::min(total, size_t{1} << 16);
            for (size_t i = 0, j = 0; i < painted && n > 0; ++i) bits[i] = rest[(j = (j + 1) % n)];
            for (size_t i = painted; i < total; i += painted)
                std::memcpy(bits + i, bits, std::min(painted, total - i));
        }
        buf32Unlock(src);
    }
    HKOBUF old = 0;
    buf32Alloc(&old, 8, 1, 1, 0, nullptr);
    HKOBUF result = old;
    SHADOWPOS pos{};
    RECT rect{};
    int32_t a = 0, b = 0, c = 0, d = 0;

    // A failing free is the one failure no caller can mend: it is not injected.
    if (failOp < 10 * 8 && failOp % 10 != BUF32_OP_FREE) buf32TestFailNth(failOp % 10, 1 + failN % 64);
    if (failOp >= 200 && failOp < 220) ko::plat::test::FailNthAlloc(1 + failN % 8);
    if (failOp >= 220 && failOp < 240) ko::plat::test::FailNthLock(1 + failN % 8);
    const PROGRESSINFO* pr = withProgress ? &info : nullptr;
    int32_t ok = 0;
    // Sources too long for a whole shadow in the fuzzer's time and memory go
    // only through the scaling step, at the record's scale.
    const bool wholeShadow = int64_t{w} * h <= (int64_t{1} << 18) && std::max(w, h) <= kWholeSide;
    if (!wholeShadow) {
        const int64_t scale = std::clamp<int32_t>(p.nScale, 1, 230);
        const int32_t wh[2] = {static_cast<int32_t>(w * scale / 100), static_cast<int32_t>(h * scale / 100)};
        HKOBUF scaled = 0;
        if (ko32BufferResampleEx(wh, src, &scaled, 0, 0, 1)) buf32Free(scaled);
    }
    switch (wholeShadow ? entry : 255) {
        case 0:
            ok = koCreateShadow(src, &p, &result, &pos, harden, soft, pr);
            break;
        case 1:
            ok = koCreateFloorShadow(src, &p, &result, &pos, harden, soft, limit, pr);
            break;
        case 2:
            GetFloorShadowRect(&p, w * (1 + failN % 4), h, &rect, limit);
            break;
        case 3:
            koGetFloorShadowResult(&p, src, &pos, limit);
            break;
        case 4:
            koGetFloorShadowResultRect(&p, src, &rect, limit);
            break;
        case 5:
            ok = koGetRealBuf(src, &result, &a, &b);
            break;
        case 6:
            koGetRealBufWHOffset(src, &a, &b, &c, &d);
            break;
        case 7:
            koGetRealBufRect(src, &rect);
            break;
        case 8:
            ok = koStyleShadow(src, list, &result, &pos, pr);
            break;
        case 9:
            ok = koStyleStack(src, (failN & 1) ? src : 0, list, count, harden ? KSF_DITHER : 0, &result, &pos,
                              pr);
            break;
        case 10:
            ok = koStyleContactShadow(src, &p, &grading, limit, &result, &pos, pr);
            break;
        default:
            break;
    }
    buf32TestReset();
    ko::plat::test::Reset();
    c32ClearDLLErrInfo();

    if (ok && result != old) {
        buf32Free(result);
        if (entry == 5) buf32Free(old);  // the cut-out does not replace the host's buffer
    } else {
        Check(result == old, "the host's handle changed on failure");
        buf32Free(old);
    }
    buf32Free(src);
    Check(buf32TestLiveBuffers() == buffersBefore, "a buffer was left alive");
    Check(buf32TestHeldLocks() == 0, "a buffer lock was left held");
    Check(ko::plat::test::LiveBlocks() == blocksBefore, "a heap block was left allocated");
    Check(ko::plat::test::HeldLocks() == 0, "a heap lock was left held");
    return 0;
}
