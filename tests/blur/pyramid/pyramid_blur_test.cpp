// The pyramid blur: worked values, a whole-image model, the fast engine
// against the reference, progress, cancellation and every failure path.
#include <cmath>
#include <random>

#include "blur/pyramid_blur.h"
#include "blur/pyramid_blur_reference.h"
#include "blur/pyramid_reduce.h"
#include "ko_test.h"
#include "simd_cap.h"
#include "thread_count.h"

namespace {

using kotest::Err;
using kotest::KoTest;
using kotest::MakeBuffer;
using kotest::Pixels;
using kotest::ProgressLog;
using kotest::Report;
using kotest::Reports;
using Mask = std::vector<uint8_t>;

using Engine = int32_t (*)(HKOBUF, HKOBUF, int32_t, const PROGRESSINFO*);
const struct {
    const char* name;
    Engine run;
} kEngines[] = {{"fast", &ko::PyramidBlur}, {"reference", &ko::PyramidBlurReference}};

// The blur of a whole image held in memory, written straight from the
// definition: the reduced image, the rebuilt pixels, the in-between columns
// and rows. Independent of the streaming window of the library. With a
// softness down of its own (softnessY 0 or more) blocks are as high as the
// block size of its scale, and the weights take each axis's scale; a
// softness of 0 one way (the other not 0) leaves that way unsoftened: blocks
// of one pixel, weights on offset 0 only, and every column or row rebuilt.
Mask Model(const Mask& src, int32_t w, int32_t h, int32_t softness, int32_t softnessY = -1) {
    if (softnessY < 0) softnessY = softness;
    auto scale = [&](int32_t s, int32_t other) {
        return s == 0 && other != 0 ? 0 : std::clamp((2 * std::min(s, 1000) + 1) / 3, 1, 100);
    };
    const int32_t f = scale(softness, softnessY), fy = scale(softnessY, softness);
    const int32_t a = std::max((4 * f + 4) / 5, 1), ay = std::max((4 * fy + 4) / 5, 1);
    const int32_t wr = (w + a - 1) / a, hr = (h + ay - 1) / ay;
    auto weight = [&](int32_t dx, int32_t dy) {
        if (f == fy) return int32_t(128.0 * std::exp(-2.0 * double(dx * dx + dy * dy) / double(f * f)));
        if (f == 0) return dx ? 0 : int32_t(128.0 * std::exp(-2.0 * double(dy * dy) / double(fy * fy)));
        if (fy == 0) return dy ? 0 : int32_t(128.0 * std::exp(-2.0 * double(dx * dx) / double(f * f)));
        const double fx2 = double(f) * f, fy2 = double(fy) * fy;
        return int32_t(128.0 *
                       std::exp(-2.0 * (double(dx * dx) * fy2 + double(dy * dy) * fx2) / (fx2 * fy2)));
    };
    std::vector<int32_t> rd(size_t(wr) * size_t(hr));
    for (int32_t r = 0; r < hr; ++r)
        for (int32_t c = 0; c < wr; ++c) {
            int32_t sum = 0, n = 0;
            for (int32_t y = r * ay; y < std::min(h, (r + 1) * ay); ++y)
                for (int32_t x = c * a; x < std::min(w, (c + 1) * a); ++x, ++n) sum += src[size_t(y * w + x)];
            rd[size_t(r * wr + c)] = sum / n;
        }
    auto v = [&](int32_t x, int32_t y) {
        const int32_t b = x / a, j = y / ay;
        int32_t num = 0, den = 0;
        for (int32_t r = j - 2; r <= j + 2; ++r)
            for (int32_t c = b - 2; c <= b + 2; ++c) {
                if (r < 0 || r >= hr || c < 0 || c >= wr) continue;
                const int32_t wt = weight(x - (c * a + a / 2), y - (r * ay + ay / 2));
                num += wt * rd[size_t(r * wr + c)];
                den += wt;
            }
        return num / den;
    };
    auto list = [](int32_t n, bool every) {
        std::vector<int32_t> l;
        for (int32_t i = 0; i < n; i += every ? 1 : 2) l.push_back(i);
        if (n % 2 == 0 && !every) l.push_back(n - 1);
        return l;
    };
    Mask out(size_t(w) * size_t(h));
    const auto cols = list(w, f == 0), rows = list(h, fy == 0);
    for (int32_t y : rows) {
        uint8_t* o = &out[size_t(y * w)];
        int32_t p = 0;
        for (size_t i = 0; i < cols.size(); ++i) {
            const int32_t x = cols[i], val = v(x, y);
            o[x] = uint8_t(val);
            if (x > 1 && f != 0) o[x - 1] = uint8_t((p + val) >> 1);
            p = val;
        }
    }
    // Rows in between; for an even height rows H - 2 and H - 1 both keep
    // their rebuilt values.
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i] - rows[i - 1] == 2)
            for (int32_t x = 0; x < w; ++x)
                out[size_t((rows[i] - 1) * w + x)] =
                    uint8_t((out[size_t(rows[i - 1] * w + x)] + out[size_t(rows[i] * w + x)]) >> 1);
    return out;
}

Mask RandomMask(std::mt19937& rng, int32_t w, int32_t h) {
    Mask m(size_t(w) * size_t(h));
    // Mostly shapes with hard edges, as masks are, with some noise.
    const int kind = int(rng() % 3);
    const int32_t cx = int32_t(rng() % uint32_t(w)), cy = int32_t(rng() % uint32_t(h));
    const int32_t rad = 1 + int32_t(rng() % uint32_t(std::max(w, h)));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t p;
            if (kind == 0)
                p = uint8_t(rng());
            else if (kind == 1)
                p = (x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad ? 255 : 0;
            else
                p = (rng() % 4 == 0) ? 255 : 0;
            m[size_t(y * w + x)] = p;
        }
    return m;
}

class PyramidBlur : public KoTest {
  protected:
    // The fast blur with the vector level capped at `level`.
    static Mask RunAt(ko::SimdLevel level, int32_t w, int32_t h, const Mask& px, int32_t softness) {
        HKOBUF src = MakeBuffer(w, h, px);
        HKOBUF dst = MakeBuffer(w, h, {});
        kotest::SimdCap cap(level);
        const int32_t ok = ko::PyramidBlur(src, dst, softness, nullptr);
        Mask out = ok ? Pixels(dst) : Mask{};
        buf32Free(src);
        buf32Free(dst);
        return out;
    }

    // Runs an engine on a mask; returns the destination's pixels, or an
    // empty mask when the engine failed.
    static Mask Run(Engine run, int32_t w, int32_t h, const Mask& px, int32_t softness,
                    const PROGRESSINFO* progress = nullptr) {
        HKOBUF src = MakeBuffer(w, h, px);
        HKOBUF dst = MakeBuffer(w, h, {});
        const int32_t ok = run(src, dst, softness, progress);
        Mask out = ok ? Pixels(dst) : Mask{};
        buf32Free(src);
        buf32Free(dst);
        return out;
    }
};

TEST_F(PyramidBlur, WorkedExamplesAtSoftnessZero) {
    Mask five(25, 0);
    five[12] = 255;
    const Mask want5 = {0, 0, 0, 0, 0, 0, 40, 80, 40, 0, 0, 80, 160, 80, 0, 0, 40, 80, 40, 0, 0, 0, 0, 0, 0};
    Mask seven(49, 0);
    seven[24] = 255;
    for (const auto& e : kEngines) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(Run(e.run, 5, 5, five, 0), want5);
        const Mask out = Run(e.run, 7, 7, seven, 0);
        ASSERT_EQ(out.size(), 49u);
        EXPECT_EQ(Mask(out.begin() + 21, out.begin() + 28), (Mask{0, 1, 2, 2, 2, 1, 0}));
        EXPECT_EQ(out, Model(seven, 7, 7, 0));
        EXPECT_TRUE(Reports().empty());
    }
}

TEST_F(PyramidBlur, EvenSizesRebuildTheLastColumnAndRow) {
    // Width 4: V(0), (V(0) + V(2)) >> 1, (V(2) + V(3)) >> 1, V(3). Height 4:
    // rebuilt rows 0, 2 and 3, row 1 in between, row 2 as rebuilt.
    const Mask px = {0, 0, 255, 255, 0, 255, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    const Mask want = Model(px, 4, 4, 0);
    for (const auto& e : kEngines) {
        SCOPED_TRACE(e.name);
        const Mask out = Run(e.run, 4, 4, px, 0);
        EXPECT_EQ(out, want);
    }
    // Row 1 lies between rows 0 and 2; row 3 is rebuilt on its own.
    for (int32_t x = 0; x < 4; ++x)
        EXPECT_EQ(want[size_t(4 + x)], (want[size_t(x)] + want[size_t(8 + x)]) >> 1);
}

TEST_F(PyramidBlur, UniformMasksStayUniform) {
    for (const auto& e : kEngines)
        for (uint8_t value : {uint8_t(0), uint8_t(255)})
            for (int32_t softness : {0, 3, 8, 50, 150, 151})
                for (auto [w, h] : {std::pair{1, 1}, {2, 2}, {1, 7}, {9, 1}, {33, 20}, {170, 3}}) {
                    SCOPED_TRACE(::testing::Message()
                                 << e.name << " " << int(value) << " s " << softness << " " << w << "x" << h);
                    const Mask px(size_t(w * h), value);
                    ASSERT_EQ(Run(e.run, w, h, px, softness), px);
                }
}

TEST_F(PyramidBlur, SmallSizesMatchTheWholeImageModel) {
    // Widths and heights 1 to 9 and around two blocks, at softnesses that
    // give A = 1, 2, 4 and 6.
    std::mt19937 rng(11);
    for (int32_t softness : {0, 3, 8, 11})
        for (int32_t w = 1; w <= 14; ++w)
            for (int32_t h = 1; h <= 14; h += (h < 9 ? 1 : 5)) {
                const Mask px = RandomMask(rng, w, h);
                const Mask want = Model(px, w, h, softness);
                for (const auto& e : kEngines)
                    ASSERT_EQ(Run(e.run, w, h, px, softness), want)
                        << e.name << " " << w << "x" << h << " softness " << softness;
            }
}

TEST_F(PyramidBlur, FastMatchesReferenceAtEverySoftness) {
    // Sizes up to a few blocks of the softness, so that edge blocks, interior
    // blocks and short last blocks all occur; a failing case names its seed.
    for (int32_t softness = 0; softness <= 150; ++softness) {
        const int32_t a = ko::PyramidBlock(ko::PyramidScale(softness));
        for (uint32_t n = 0; n < 3; ++n) {
            const uint32_t seed = uint32_t(softness) * 16 + n;
            std::mt19937 rng(seed);
            const int32_t limit = std::min(6 * a + 8, 520);
            const int32_t w = 1 + int32_t(rng() % uint32_t(limit));
            const int32_t h = 1 + int32_t(rng() % uint32_t(std::min(limit / 2 + 4, 3 * a + 12)));
            const Mask px = RandomMask(rng, w, h);
            const Mask fast = Run(&ko::PyramidBlur, w, h, px, softness);
            ASSERT_EQ(fast, Run(&ko::PyramidBlurReference, w, h, px, softness))
                << "seed " << seed << " " << w << "x" << h << " softness " << softness;
            // Every vector level, the portable code included, gives the same
            // bytes.
            for (ko::SimdLevel level : kotest::kSimdLevels) {
                ASSERT_EQ(RunAt(level, w, h, px, softness), fast)
                    << kotest::SimdName(level) << " seed " << seed << " " << w << "x" << h << " softness "
                    << softness;
            }
            for (const int32_t threads : kotest::kThreadCounts) {
                kotest::ThreadCount count(threads);
                ASSERT_EQ(Run(&ko::PyramidBlur, w, h, px, softness), fast)
                    << threads << " threads, seed " << seed << " " << w << "x" << h << " softness "
                    << softness;
            }
            if (n == 0 && w * h < 4000) {
                ASSERT_EQ(fast, Model(px, w, h, softness)) << "seed " << seed;
            }
        }
    }
}

TEST_F(PyramidBlur, EveryInstructionSetMatchesTheReferenceOnWideRows) {
    // Rows of many blocks with every kind of last block, at softnesses on
    // both sides of the switch from class-wise to block-wise rebuilding and
    // at both parities of the block size.
    std::mt19937 rng(21);
    for (int32_t softness : {1, 5, 8, 18, 19, 20, 21, 27, 50, 97, 150})
        for (int32_t n = 0; n < 2; ++n) {
            const int32_t w = 300 + int32_t(rng() % 900), h = 5 + int32_t(rng() % 40);
            const Mask px = RandomMask(rng, w, h);
            const Mask want = Run(&ko::PyramidBlurReference, w, h, px, softness);
            for (ko::SimdLevel level : kotest::kSimdLevels) {
                ASSERT_EQ(RunAt(level, w, h, px, softness), want)
                    << kotest::SimdName(level) << " " << w << "x" << h << " softness " << softness;
            }
        }
}

TEST_F(PyramidBlur, FlatBandsNextToOtherRowsMatchTheReference) {
    // Bands of all 0, all 255, a row of one other value and mixed rows, so
    // that rows whose reduced rows around are all one value meet rows whose
    // flat neighbours differ in value, or hold one odd pixel.
    for (int32_t softness : {0, 4, 8, 20, 30, 60, 150}) {
        const int32_t a = ko::PyramidBlock(ko::PyramidScale(softness));
        const int32_t w = 7 * a + 3, band = 6 * a + 1;
        const int32_t h = 6 * band;
        Mask px(size_t(w) * size_t(h), 0);
        std::mt19937 rng(uint32_t(softness) + 40);
        for (int32_t y = 0; y < h; ++y) {
            const int32_t kind = y / band;  // 0, 255, mixed, 255, 0 with one odd pixel, 77
            for (int32_t x = 0; x < w; ++x) {
                uint8_t v = 0;
                if (kind == 1 || kind == 3) v = 255;
                if (kind == 2) v = uint8_t(rng());
                if (kind == 5) v = 77;
                px[size_t(y) * size_t(w) + size_t(x)] = v;
            }
        }
        px[size_t(4 * band + band / 2) * size_t(w) + size_t(w - 1)] = 1;
        const Mask want = Run(&ko::PyramidBlurReference, w, h, px, softness);
        for (ko::SimdLevel level : kotest::kSimdLevels) {
            ASSERT_EQ(RunAt(level, w, h, px, softness), want)
                << kotest::SimdName(level) << " softness " << softness;
        }
    }
}

TEST_F(PyramidBlur, TallMasksMatchTheReferenceBandAfterBand) {
    // Eight bands and more of mixed rows: rows with all five reduced rows
    // around them recur at each place in the band, before and after the
    // bands at the top and bottom that miss some.
    std::mt19937 rng(33);
    for (int32_t softness : {2, 8, 20, 21, 27, 50, 150}) {
        const int32_t a = ko::PyramidBlock(ko::PyramidScale(softness));
        const int32_t w = 3 * a + 5 + int32_t(rng() % 40), h = 8 * a + 3 + int32_t(rng() % uint32_t(a));
        Mask px = RandomMask(rng, w, h);
        for (auto& p : px) p = uint8_t(p ^ (rng() % 8 == 0 ? 0x5A : 0));  // no flat rows
        const Mask want = Run(&ko::PyramidBlurReference, w, h, px, softness);
        for (ko::SimdLevel level : kotest::kSimdLevels) {
            ASSERT_EQ(RunAt(level, w, h, px, softness), want)
                << kotest::SimdName(level) << " " << w << "x" << h << " softness " << softness;
        }
        for (const int32_t threads : kotest::kThreadCounts) {
            kotest::ThreadCount count(threads);
            ASSERT_EQ(Run(&ko::PyramidBlur, w, h, px, softness), want)
                << threads << " threads, " << w << "x" << h << " softness " << softness;
        }
    }
}

// A progress callback that runs a whole other blur on the same thread.
struct NestedBlur {
    Mask px;
    int32_t w = 0, h = 0, softness = 0, calls = 0;
    Mask got;
    static int32_t KOSHADOW_CALLBACK Callback(int32_t, int32_t, int32_t, intptr_t lParam) {
        auto* self = reinterpret_cast<NestedBlur*>(lParam);
        if (self->calls++ == 2) {
            HKOBUF src = MakeBuffer(self->w, self->h, self->px);
            HKOBUF dst = MakeBuffer(self->w, self->h, {});
            if (ko::PyramidBlur(src, dst, self->softness, nullptr)) self->got = Pixels(dst);
            buf32Free(src);
            buf32Free(dst);
        }
        return 1;
    }
};

TEST_F(PyramidBlur, BlurStartedFromTheProgressCallbackLeavesThePassIntact) {
    // Both rebuild block by block at different block sizes: the inner pass
    // makes its own tables while the outer one still uses its own.
    std::mt19937 rng(8);
    const int32_t w = 260, h = 170;
    const Mask outer = RandomMask(rng, w, h);
    NestedBlur nested;
    nested.w = 90;
    nested.h = 70;
    nested.softness = 40;
    nested.px = RandomMask(rng, nested.w, nested.h);
    const Mask want = Run(&ko::PyramidBlurReference, w, h, outer, 120);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        nested.calls = 0;
        nested.got.clear();
        PROGRESSINFO info{0, &NestedBlur::Callback, reinterpret_cast<intptr_t>(&nested), 0, 100};
        EXPECT_EQ(Run(&ko::PyramidBlur, w, h, outer, 120, &info), want);
        EXPECT_EQ(nested.got, Run(&ko::PyramidBlurReference, nested.w, nested.h, nested.px, nested.softness));
    }
}

TEST_F(PyramidBlur, LargeSoftnessActsAsOneHundredFifty) {
    std::mt19937 rng(5);
    const Mask px = RandomMask(rng, 200, 30);
    const Mask at150 = Run(&ko::PyramidBlur, 200, 30, px, 150);
    EXPECT_EQ(Run(&ko::PyramidBlur, 200, 30, px, 151), at150);
    EXPECT_EQ(Run(&ko::PyramidBlur, 200, 30, px, INT32_MAX), at150);
    EXPECT_EQ(Run(&ko::PyramidBlur, 200, 30, px, -3), Run(&ko::PyramidBlur, 200, 30, px, 0));
}

TEST_F(PyramidBlur, ProgressPositions) {
    // Percents 1000 + position * 100 / H: the callback hears positions
    // 0, 2, 3, 4, 5, ... (a repeat of the last percent is not sent again).
    const struct {
        int32_t h;
        std::vector<int32_t> percents;
    } cases[] = {{1, {1000}},
                 {2, {1000, 1050}},
                 {3, {1000, 1066, 1100}},
                 {4, {1000, 1050, 1075}},
                 {5, {1000, 1040, 1060, 1080, 1100}},
                 {6, {1000, 1033, 1050, 1066, 1083}}};
    for (const int32_t threads : kotest::kThreadCounts) {
        kotest::ThreadCount count(threads);
        for (const auto& e : kEngines)
            for (const auto& c : cases) {
                SCOPED_TRACE(::testing::Message() << e.name << " H " << c.h << ", " << threads << " threads");
                ProgressLog log;
                PROGRESSINFO info = log.Info(1000, 1100);
                const Mask px(size_t(3 * c.h), 77);
                EXPECT_EQ(Run(e.run, 3, c.h, px, 4, &info), px);
                EXPECT_EQ(log.Values(), c.percents);
                for (const auto& call : log.calls) EXPECT_EQ(call.reserved, 0);
            }
        // H = 100: every position is a percent of its own.
        ProgressLog log;
        PROGRESSINFO info = log.Info(1000, 1100);
        ASSERT_FALSE(Run(&ko::PyramidBlur, 5, 100, Mask(500, 1), 8, &info).empty());
        std::vector<int32_t> want = {1000};
        for (int32_t p = 2; p < 100; ++p) want.push_back(1000 + p);
        EXPECT_EQ(log.Values(), want);
    }
}

TEST_F(PyramidBlur, CancelStopsWithEverythingReleased) {
    const Mask px(size_t(6 * 9), 200);
    for (const int32_t threads : kotest::kThreadCounts) {
        kotest::ThreadCount count(threads);
        for (const auto& e : kEngines) {
            // The callback refuses its nth call: 9 rows give 9 calls.
            for (int32_t n = 1; n <= 9; ++n) {
                SCOPED_TRACE(::testing::Message()
                             << e.name << " cancel at " << n << ", " << threads << " threads");
                c32ClearDLLErrInfo();
                ProgressLog log;
                log.cancelAt = n;
                PROGRESSINFO info = log.Info(1000, 1100);
                EXPECT_TRUE(Run(e.run, 6, 9, px, 2, &info).empty());
                EXPECT_EQ(Reports(), std::vector<Report>{Err(ERR_CANCELLED, 999, 3)});
                ExpectNothingHeld();
            }
            // Esc by key state, and by a key message in the queue.
            for (int site : {1, 2}) {
                SCOPED_TRACE(::testing::Message() << e.name << " Esc site " << site);
                c32ClearDLLErrInfo();
                ko::plat::test::Reset();
                if (site == 1)
                    ko::plat::test::SetEscKeyState(true);
                else
                    ko::plat::test::QueueKeyMessage(0x0100, 27);
                PROGRESSINFO info{1, nullptr, 0, 0, 100};
                EXPECT_TRUE(Run(e.run, 6, 9, px, 2, &info).empty());
                EXPECT_EQ(Reports(), std::vector<Report>{Err(ERR_CANCELLED, 999, site)});
                ko::plat::test::Reset();
                ExpectNothingHeld();
            }
        }
    }
}

TEST_F(PyramidBlur, CancelKeepsTheRowsWrittenSoFar) {
    // Positions 0, 2, 3, then rows 0 and 1 are written; refusing the fourth
    // call (position 4) stops before rows 2 and 3 are.
    const Mask px(size_t(4 * 9), 200);
    ProgressLog log;
    log.cancelAt = 4;
    PROGRESSINFO info = log.Info(1000, 1100);
    HKOBUF src = MakeBuffer(4, 9, px);
    HKOBUF dst = MakeBuffer(4, 9, Mask(36, 1));
    EXPECT_EQ(ko::PyramidBlur(src, dst, 0, &info), 0);
    const Mask out = Pixels(dst);
    EXPECT_EQ(Mask(out.begin(), out.begin() + 8), Mask(8, 200));
    EXPECT_EQ(Mask(out.begin() + 8, out.end()), Mask(28, 1));
    buf32Free(src);
    buf32Free(dst);
}

TEST_F(PyramidBlur, EveryFailureReleasesEverything) {
    std::mt19937 rng(3);
    const int32_t w = 37, h = 23;
    const Mask px = RandomMask(rng, w, h);
    const Mask want = Model(px, w, h, 9);
    // The fast engine twice: reaching rows at their addresses, and through
    // the buffer service row by row as it does where rows are not gap-free.
    const struct {
        const char* name;
        Engine run;
        bool rowAddresses;
    } engines[] = {{"fast", &ko::PyramidBlur, true},
                   {"fast through lines", &ko::PyramidBlur, false},
                   {"reference", &ko::PyramidBlurReference, false}};
    // On one thread and on four: the workers take nothing that can fail.
    for (const int32_t threads : {1, 4})
        for (const auto& e : engines) {
            SCOPED_TRACE(testing::Message() << e.name << ", " << threads << " threads");
            kotest::ThreadCount count(threads);
            ko::PyramidUseRowAddresses(e.rowAddresses);
            HKOBUF src = MakeBuffer(w, h, px);
            HKOBUF dst = MakeBuffer(w, h, {});
            // Heap blocks: the line block (site 8), then the work block (site 7);
            // heap locks: the work block's (site 7).
            for (int kind = 0; kind < 2; ++kind)
                for (int32_t n = 1;; ++n) {
                    SCOPED_TRACE(::testing::Message() << (kind ? "heap lock " : "heap alloc ") << n);
                    c32ClearDLLErrInfo();
                    if (kind == 0)
                        ko::plat::test::FailNthAlloc(n);
                    else
                        ko::plat::test::FailNthLock(n);
                    const int32_t ok = e.run(src, dst, 9, nullptr);
                    const auto reports = Reports();
                    ko::plat::test::Reset();
                    ExpectNothingHeld(2);
                    if (ok) {
                        EXPECT_TRUE(reports.empty());
                        EXPECT_EQ(Pixels(dst), want);
                        EXPECT_EQ(n, kind == 0 ? 3 : 2);
                        break;
                    }
                    const int32_t site = kind == 0 && n == 1 ? 8 : 7;
                    EXPECT_EQ(reports, std::vector<Report>{Err(ERR_FAIL, 999, site)});
                }
            // Buffer service: both descriptions, both locks, every row read and
            // every row written (or the first and last row address of both
            // buffers) fail without a report.
            for (int32_t op : {BUF32_OP_GETINFO, BUF32_OP_LOCK, BUF32_OP_LINE, BUF32_OP_POINTADDR})
                for (int32_t n = 1;; ++n) {
                    SCOPED_TRACE(::testing::Message() << "buffer op " << op << " call " << n);
                    c32ClearDLLErrInfo();
                    buf32TestReset();
                    buf32TestFailNth(op, n);
                    const int32_t ok = e.run(src, dst, 9, nullptr);
                    buf32TestReset();
                    ExpectNothingHeld(2);
                    EXPECT_TRUE(Reports().empty());
                    if (ok) {
                        EXPECT_EQ(Pixels(dst), want);
                        int32_t calls = 2;
                        if (op == BUF32_OP_LINE) calls = e.rowAddresses ? 0 : 2 * h;
                        if (op == BUF32_OP_POINTADDR) calls = e.rowAddresses ? 4 : 0;
                        EXPECT_EQ(n, calls + 1);
                        break;
                    }
                    ASSERT_LT(n, 100);
                }
            buf32Free(src);
            buf32Free(dst);
        }
    ko::PyramidUseRowAddresses(true);
}

TEST_F(PyramidBlur, UnusableBuffersAreRefused) {
    HKOBUF src = MakeBuffer(8, 6, Mask(48, 9));
    HKOBUF narrow = MakeBuffer(7, 6, {});
    HKOBUF shorter = MakeBuffer(8, 5, {});
    HKOBUF rgb = MakeBuffer(8, 6, {}, 24);
    HKOBUF stale = MakeBuffer(8, 6, {});
    buf32Free(stale);
    for (const auto& e : kEngines) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.run(src, narrow, 4, nullptr), 0);
        EXPECT_EQ(e.run(src, shorter, 4, nullptr), 0);
        EXPECT_EQ(e.run(src, rgb, 4, nullptr), 0);
        EXPECT_EQ(e.run(rgb, src, 4, nullptr), 0);
        EXPECT_EQ(e.run(src, stale, 4, nullptr), 0);
        EXPECT_EQ(e.run(stale, src, 4, nullptr), 0);
        EXPECT_EQ(e.run(0, src, 4, nullptr), 0);
        EXPECT_EQ(e.run(src, 0, 4, nullptr), 0);
    }
    EXPECT_TRUE(Reports().empty());
    for (HKOBUF hb : {src, narrow, shorter, rgb}) buf32Free(hb);
}

TEST_F(PyramidBlur, WideMaskBeyondSixteenBitRows) {
    // 20,000 x 3 at softness 0: W' = 20,000, past a 16-bit accumulator count.
    std::mt19937 rng(9);
    const int32_t w = 20000, h = 3;
    const Mask px = RandomMask(rng, w, h);
    const Mask fast = Run(&ko::PyramidBlur, w, h, px, 0);
    ASSERT_EQ(fast.size(), px.size());
    EXPECT_EQ(fast, Model(px, w, h, 0));
}

// Softness across and down of their own.
using EngineXY = int32_t (*)(HKOBUF, HKOBUF, int32_t, int32_t, const PROGRESSINFO*);
const struct {
    const char* name;
    EngineXY run;
} kEnginesXY[] = {{"fast", &ko::PyramidBlurXY}, {"reference", &ko::PyramidBlurReferenceXY}};

Mask RunXY(EngineXY run, int32_t w, int32_t h, const Mask& px, int32_t sx, int32_t sy,
           const PROGRESSINFO* progress = nullptr) {
    HKOBUF src = MakeBuffer(w, h, px);
    HKOBUF dst = MakeBuffer(w, h, {});
    const int32_t ok = run(src, dst, sx, sy, progress);
    Mask out = ok ? Pixels(dst) : Mask{};
    buf32Free(src);
    buf32Free(dst);
    return out;
}

// The columns (across) or rows (down) that hold any pixel other than 0.
int32_t Spread(const Mask& m, int32_t w, int32_t h, bool across) {
    int32_t n = 0;
    for (int32_t i = 0; i < (across ? w : h); ++i) {
        bool any = false;
        for (int32_t j = 0; j < (across ? h : w) && !any; ++j)
            any = m[across ? size_t(j) * size_t(w) + size_t(i) : size_t(i) * size_t(w) + size_t(j)] != 0;
        n += any;
    }
    return n;
}

TEST_F(PyramidBlur, EqualSoftnessesAcrossAndDownAreTheSquareBlur) {
    // Masks of every kind and size, from 1 x 1 up, odd and even; equal
    // amounts, and unequal ones of one scale (1 and 2 are both scale 1; 150
    // and more are all 100).
    std::mt19937 rng(61);
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1},   {1, 7},   {9, 1},  {2, 2},
                                                 {13, 11}, {64, 33}, {170, 3}};
    const std::pair<int32_t, int32_t> amounts[] = {{0, 0},     {3, 3},     {8, 8}, {24, 24},   {50, 50},
                                                   {150, 150}, {151, 151}, {2, 1}, {150, 1000}};
    for (auto [w, h] : sizes)
        for (int kind = 0; kind < 3; ++kind) {
            Mask px = RandomMask(rng, w, h);
            if (kind == 1)
                for (auto& p : px) p = p >= 128 ? 255 : 0;  // as hardened
            if (kind == 2) px.assign(px.size(), 255);
            for (auto [sx, sy] : amounts) {
                const Mask want = Run(&ko::PyramidBlur, w, h, px, sx);
                for (const auto& e : kEnginesXY)
                    ASSERT_EQ(RunXY(e.run, w, h, px, sx, sy), want)
                        << e.name << " " << w << "x" << h << " kind " << kind << " " << sx << "x" << sy;
            }
        }
}

TEST_F(PyramidBlur, UnequalSoftnessesMatchTheWholeImageModel) {
    std::mt19937 rng(62);
    const std::pair<int32_t, int32_t> amounts[] = {{0, 8}, {8, 0}, {3, 11}, {11, 3}, {24, 8}, {5, 30}};
    for (auto [sx, sy] : amounts)
        for (int32_t w = 1; w <= 14; ++w)
            for (int32_t h = 1; h <= 14; h += (h < 9 ? 1 : 5)) {
                const Mask px = RandomMask(rng, w, h);
                const Mask want = Model(px, w, h, sx, sy);
                for (const auto& e : kEnginesXY)
                    ASSERT_EQ(RunXY(e.run, w, h, px, sx, sy), want)
                        << e.name << " " << w << "x" << h << " " << sx << "x" << sy;
            }
    // A larger one, past the switch to block-by-block rebuilding one way.
    const Mask px = RandomMask(rng, 150, 61);
    EXPECT_EQ(RunXY(&ko::PyramidBlurXY, 150, 61, px, 40, 6), Model(px, 150, 61, 40, 6));
    EXPECT_EQ(RunXY(&ko::PyramidBlurXY, 61, 150, px, 6, 40), Model(px, 61, 150, 6, 40));
}

TEST_F(PyramidBlur, UnequalFastMatchesReferenceAtEveryLevelAndThreadCount) {
    // Pairs on both sides of the switch from class-wise to block-wise
    // rebuilding (A = 16 from softness 28) in either direction, the finest
    // scale against the coarsest, and random pairs; masks several bands
    // tall, so that every band place and the bands of several threads occur.
    std::mt19937 rng(63);
    std::vector<std::pair<int32_t, int32_t>> amounts = {{24, 8},  {8, 24},  {28, 5},   {5, 28},   {27, 29},
                                                        {0, 150}, {150, 0}, {60, 150}, {150, 61}, {1, 3}};
    for (int i = 0; i < 10; ++i) amounts.emplace_back(int32_t(rng() % 151), int32_t(rng() % 151));
    for (auto [sx, sy] : amounts) {
        const int32_t ax = ko::PyramidBlock(ko::PyramidScale(sx)),
                      ay = ko::PyramidBlock(ko::PyramidScale(sy));
        const int32_t w = std::min(3 * ax + 5 + int32_t(rng() % 300), 700);
        const int32_t h = std::min(8 * ay + 3 + int32_t(rng() % uint32_t(ay)), 700);
        Mask px = RandomMask(rng, w, h);
        if (rng() % 2)
            for (auto& p : px) p = uint8_t(p ^ (rng() % 8 == 0 ? 0x5A : 0));  // no flat rows
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " softness " << sx << "x" << sy);
        const Mask want = RunXY(&ko::PyramidBlurReferenceXY, w, h, px, sx, sy);
        ASSERT_EQ(want.size(), px.size());
        for (ko::SimdLevel level : kotest::kSimdLevels) {
            kotest::SimdCap cap(level);
            ASSERT_EQ(RunXY(&ko::PyramidBlurXY, w, h, px, sx, sy), want) << kotest::SimdName(level);
        }
        for (const int32_t threads : kotest::kThreadCounts) {
            kotest::ThreadCount count(threads);
            ASSERT_EQ(RunXY(&ko::PyramidBlurXY, w, h, px, sx, sy), want) << threads << " threads";
        }
    }
}

TEST_F(PyramidBlur, NoSofteningOneWayBlursEachRowOrColumnOnItsOwn) {
    // Softness 0 across: every column comes out as that column blurred by
    // itself; softness 0 down: every row as that row by itself. A single
    // line thus stays within its row or column.
    std::mt19937 rng(64);
    for (const int32_t s : {1, 3, 24, 29, 150})
        for (auto [w, h] : {std::pair{1, 1}, {2, 9}, {9, 2}, {17, 12}, {64, 45}, {200, 7}}) {
            const Mask px = RandomMask(rng, w, h);
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " softness " << s);
            const Mask down = RunXY(&ko::PyramidBlurXY, w, h, px, 0, s);
            const Mask across = RunXY(&ko::PyramidBlurXY, w, h, px, s, 0);
            ASSERT_EQ(down, RunXY(&ko::PyramidBlurReferenceXY, w, h, px, 0, s));
            ASSERT_EQ(across, RunXY(&ko::PyramidBlurReferenceXY, w, h, px, s, 0));
            for (int32_t x = 0; x < w; ++x) {
                Mask col(static_cast<size_t>(h)), got(static_cast<size_t>(h));
                for (int32_t y = 0; y < h; ++y) {
                    col[size_t(y)] = px[size_t(y) * size_t(w) + size_t(x)];
                    got[size_t(y)] = down[size_t(y) * size_t(w) + size_t(x)];
                }
                ASSERT_EQ(got, RunXY(&ko::PyramidBlurXY, 1, h, col, 0, s)) << "column " << x;
            }
            for (int32_t y = 0; y < h; ++y) {
                const Mask row(px.begin() + y * w, px.begin() + (y + 1) * w);
                ASSERT_EQ(Mask(across.begin() + y * w, across.begin() + (y + 1) * w),
                          RunXY(&ko::PyramidBlurXY, w, 1, row, s, 0))
                    << "row " << y;
            }
        }
    // One line of 255 across a mask of zeros, at an even and an odd place.
    for (const int32_t at : {6, 7}) {
        const int32_t w = 30, h = 15;
        Mask rowLine(size_t(w * h), 0), colLine(size_t(w * h), 0);
        for (int32_t x = 0; x < w; ++x) rowLine[size_t(at * w + x)] = 255;
        for (int32_t y = 0; y < h; ++y) colLine[size_t(y * w + at)] = 255;
        for (const int32_t threads : kotest::kThreadCounts) {
            kotest::ThreadCount count(threads);
            const Mask a = RunXY(&ko::PyramidBlurXY, w, h, rowLine, 24, 0);
            const Mask d = RunXY(&ko::PyramidBlurXY, w, h, colLine, 0, 24);
            ASSERT_EQ(a, rowLine) << threads;  // a full row of 255 stays one
            ASSERT_EQ(Spread(d, w, h, true), 1) << threads;
            ASSERT_EQ(Spread(d, w, h, false), h) << threads;
        }
    }
}

TEST_F(PyramidBlur, MoreSoftnessOneWaySpreadsFurtherThatWayOnly) {
    // A 40 x 40 square in a margin wider than any spread. Softness across
    // of 0, 8, 24, 60 and 150 spreads it ever wider across; with no
    // softness down its rows stay the square's. (Step by step the spread
    // need not grow: as the block size steps up the blocks fall differently
    // on the square, and the square blur narrows too, from softness 8 to 9
    // for one.)
    const int32_t side = 40, margin = 210, thin = 24;
    for (const bool across : {true, false}) {
        const int32_t w = across ? side + 2 * margin : side + 2 * thin;
        const int32_t h = across ? side + 2 * thin : side + 2 * margin;
        Mask px(size_t(w) * size_t(h), 0);
        const int32_t x0 = across ? margin : thin, y0 = across ? thin : margin;
        for (int32_t y = y0; y < y0 + side; ++y)
            for (int32_t x = x0; x < x0 + side; ++x) px[size_t(y) * size_t(w) + size_t(x)] = 255;
        for (const int32_t other : {0, 8}) {
            int32_t before = 0;
            for (const int32_t s : {0, 8, 24, 60, 150}) {
                SCOPED_TRACE(::testing::Message()
                             << (across ? "across " : "down ") << s << ", other " << other);
                const Mask out = across ? RunXY(&ko::PyramidBlurXY, w, h, px, s, other)
                                        : RunXY(&ko::PyramidBlurXY, w, h, px, other, s);
                ASSERT_EQ(out.size(), px.size());
                const int32_t spread = Spread(out, w, h, across);
                EXPECT_GT(spread, before);
                EXPECT_LT(spread, across ? w : h);  // the margin holds it
                // (0 both ways is the square blur at its finest scale.)
                if (other == 0 && s != 0) {
                    EXPECT_EQ(Spread(out, w, h, !across), side);
                }
                before = spread;
            }
        }
    }
}

TEST_F(PyramidBlur, UnequalSoftnessesReportEveryRowAndStopOnACancel) {
    // With no softening down every row is rebuilt and reported; otherwise
    // the positions are those of the square blur. A refused call stops the
    // pass with everything given back, on any number of threads.
    const Mask px(size_t(5 * 100), 1);
    std::vector<int32_t> everyRow, square = {1000};
    for (int32_t p = 0; p < 100; ++p) everyRow.push_back(1000 + p);
    for (int32_t p = 2; p < 100; ++p) square.push_back(1000 + p);
    for (const int32_t threads : kotest::kThreadCounts) {
        kotest::ThreadCount count(threads);
        for (const auto& e : kEnginesXY)
            for (auto [sx, sy] : {std::pair{24, 0}, {0, 24}, {24, 8}}) {
                SCOPED_TRACE(::testing::Message()
                             << e.name << " " << sx << "x" << sy << ", " << threads << " threads");
                ProgressLog log;
                PROGRESSINFO info = log.Info(1000, 1100);
                EXPECT_EQ(RunXY(e.run, 5, 100, px, sx, sy, &info), px);
                EXPECT_EQ(log.Values(), sy == 0 ? everyRow : square);
                for (const int32_t n : {1, 2, 40}) {
                    c32ClearDLLErrInfo();
                    ProgressLog stop;
                    stop.cancelAt = n;
                    PROGRESSINFO cancel = stop.Info(1000, 1100);
                    EXPECT_TRUE(RunXY(e.run, 5, 100, px, sx, sy, &cancel).empty()) << n;
                    EXPECT_EQ(Reports(), std::vector<Report>{Err(ERR_CANCELLED, 999, 3)}) << n;
                    ExpectNothingHeld();
                }
            }
    }
}

}  // namespace
