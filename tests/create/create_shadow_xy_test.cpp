// koCreateShadowXY and koPredictShadowXY: equal amounts are the creation
// entries' shadows byte for byte; unequal ones pad and place each axis by
// its own amount with either engine, turn with the mask (the soft engine),
// are predicted as made, and the records' failures are told apart.
// koCreateShadowTaking makes the same shadows and reports, and frees the
// source it takes on every path.
#include <string>
#include <vector>

#include "blur/pyramid_blur.h"
#include "ko_test.h"
#include "koshadow_style.h"

namespace {

using kotest::Err;
using kotest::KoTest;
using kotest::MakeMask;
using kotest::Param;
using kotest::Pixels;
using kotest::Reports;

class CreateShadowXY : public KoTest {};

struct Made {
    int32_t ok = 0;
    SHADOWPOS pos{};
    std::vector<uint8_t> px;
    bool operator==(const Made& o) const {
        return ok == o.ok && pos.nLeft == o.pos.nLeft && pos.nTop == o.pos.nTop &&
               pos.nWidth == o.pos.nWidth && pos.nHeight == o.pos.nHeight && px == o.px;
    }
};

std::string Text(const SHADOWPOS& p) {
    return std::to_string(p.nLeft) + "," + std::to_string(p.nTop) + " " + std::to_string(p.nWidth) + "x" +
           std::to_string(p.nHeight);
}

Made Take(int32_t ok, HKOBUF result, const SHADOWPOS& pos) {
    Made m;
    m.ok = ok;
    if (ok) {
        m.pos = pos;
        m.px = Pixels(result);
        buf32Free(result);
    }
    return m;
}

Made MakeXY(HKOBUF src, const SHADOWPARAM& p, int32_t sx, int32_t sy, int32_t harden, int32_t soft,
            int32_t limit = KO_FLOOR_LIMIT) {
    const SOFTNESSXY s{sizeof(SOFTNESSXY), sx, sy, 0};
    HKOBUF result = 0;
    SHADOWPOS pos{};
    const int32_t ok = koCreateShadowXY(src, &p, &s, &result, &pos, harden, soft, limit, nullptr);
    return Take(ok, result, pos);
}

// An object off the centre, with grey edges, that the floor types cut out.
HKOBUF Object(int32_t w, int32_t h) {
    return MakeMask(w, h, [](int32_t x, int32_t y) {
        const int32_t dx = x - 21, dy = y - 17;
        const int32_t d = dx * dx + 2 * dy * dy;
        return uint8_t(d < 150 ? 255 : d < 190 ? 120 : (x == 5 && y > 20) ? 255 : 0);
    });
}

HKOBUF Transpose(HKOBUF m) {
    BUFINFO info;
    buf32GetInfo(m, &info);
    const std::vector<uint8_t> px = Pixels(m);
    return MakeMask(info.nHeight, info.nWidth,
                    [&](int32_t x, int32_t y) { return px[size_t(x) * size_t(info.nWidth) + size_t(y)]; });
}

TEST_F(CreateShadowXY, EqualAmountsAreTheCreationEntriesShadows) {
    HKOBUF src = Object(43, 36);
    const SHADOWPARAM params[] = {
        Param(ST_RIGHT_DOWN, 5, 3, 100, 0),    Param(ST_LEFT_UP, 7, 2, 75, 0),
        Param(ST_CENTER, 0, 0, 130, 0),        Param(ST_FLOOR, 30, 20, 150, 0),
        Param(ST_FLOOR_MIRROR, 45, 8, 100, 0),
    };
    for (SHADOWPARAM p : params)
        for (int32_t softness : {0, 2, 7, 31})
            for (int32_t soft : {0, 1})
                for (int32_t harden : {0, 1}) {
                    SCOPED_TRACE(testing::Message()
                                 << "type " << p.nType << ", softness " << softness
                                 << (soft ? ", soft" : ", pyramid") << (harden ? ", hardened" : ""));
                    // The record's own softness is not read.
                    const SHADOWPARAM ignored = [&] {
                        SHADOWPARAM q = p;
                        q.nSoftness = 99;
                        return q;
                    }();
                    p.nSoftness = softness;
                    HKOBUF result = 0;
                    SHADOWPOS pos{};
                    const int32_t made = koCreateShadow(src, &p, &result, &pos, harden, soft, nullptr);
                    const Made want = Take(made, result, pos);
                    ASSERT_TRUE(want.ok);
                    EXPECT_TRUE(MakeXY(src, ignored, softness, softness, harden, soft) == want);
                    const SOFTNESSXY s{sizeof(SOFTNESSXY), softness, softness, 0};
                    SHADOWPOS predicted{}, old{};
                    EXPECT_TRUE(koPredictShadowXY(&ignored, &s, 43, 36, KO_FLOOR_LIMIT, &predicted));
                    ASSERT_TRUE(koPredictShadow(&p, 43, 36, KO_FLOOR_LIMIT, &old));
                    EXPECT_EQ(Text(predicted), Text(old));
                }
    buf32Free(src);
}

TEST_F(CreateShadowXY, EachAxisIsPaddedAndPlacedByItsOwnAmount) {
    // Across, the shadow lies as softened by the amount across both ways;
    // down, as by the amount down. The offset types are predicted from the
    // size, the floor types for an object that fills the source.
    HKOBUF object = Object(43, 36);
    HKOBUF full = MakeMask(30, 22, [](int32_t, int32_t) { return uint8_t(255); });
    const SHADOWPARAM params[] = {Param(ST_RIGHT_DOWN, 5, 3, 100, 0), Param(ST_LEFT_DOWN, 2, 9, 60, 0),
                                  Param(ST_CENTER, 0, 0, 120, 0), Param(ST_FLOOR, 30, 20, 150, 0),
                                  Param(ST_FLOOR_MIRROR, 60, 40, 80, 0)};
    const struct {
        int32_t sx, sy;
    } amounts[] = {{0, 9}, {12, 3}, {1, 2}, {40, 0}, {KO_SOFTNESS_MAX, 5}, {24, 8}};
    for (SHADOWPARAM p : params)
        for (const auto& a : amounts)
            for (HKOBUF src : {object, full})
                for (int32_t soft : {1, 0}) {
                    SCOPED_TRACE(testing::Message() << "type " << p.nType << ", " << a.sx << " x " << a.sy
                                                    << (soft ? ", soft" : ", pyramid"));
                    const Made xy = MakeXY(src, p, a.sx, a.sy, 1, soft);
                    ASSERT_TRUE(xy.ok);
                    p.nSoftness = a.sx;
                    const Made across = MakeXY(src, p, a.sx, a.sx, 1, soft);
                    p.nSoftness = a.sy;
                    const Made down = MakeXY(src, p, a.sy, a.sy, 1, soft);
                    EXPECT_EQ(xy.pos.nLeft, across.pos.nLeft);
                    EXPECT_EQ(xy.pos.nWidth, across.pos.nWidth);
                    EXPECT_EQ(xy.pos.nTop, down.pos.nTop);
                    EXPECT_EQ(xy.pos.nHeight, down.pos.nHeight);
                    EXPECT_EQ(xy.px.size(), size_t(xy.pos.nWidth) * size_t(xy.pos.nHeight));
                    const bool floor = p.nType == ST_FLOOR || p.nType == ST_FLOOR_MIRROR;
                    if (floor && src == object) continue;
                    const SOFTNESSXY s{sizeof(SOFTNESSXY), a.sx, a.sy, 0};
                    BUFINFO info;
                    buf32GetInfo(src, &info);
                    SHADOWPOS predicted{};
                    EXPECT_TRUE(
                        koPredictShadowXY(&p, &s, info.nWidth, info.nHeight, KO_FLOOR_LIMIT, &predicted));
                    EXPECT_EQ(Text(predicted), Text(xy.pos));
                }
    buf32Free(object);
    buf32Free(full);
}

TEST_F(CreateShadowXY, ATransposedMaskWithTheAmountsSwappedGivesTheTransposedShadow) {
    HKOBUF src = Object(43, 36);
    HKOBUF turned = Transpose(src);
    for (const auto& [sx, sy] : {std::pair{0, 9}, {14, 3}, {2, 30}}) {
        // The offsets swap with the axes.
        const Made a = MakeXY(src, Param(ST_RIGHT_DOWN, 6, 2, 100, 0), sx, sy, 0, 1);
        const Made b = MakeXY(turned, Param(ST_RIGHT_DOWN, 2, 6, 100, 0), sy, sx, 0, 1);
        ASSERT_TRUE(a.ok && b.ok);
        EXPECT_EQ(Text(b.pos), Text(SHADOWPOS{a.pos.nTop, a.pos.nLeft, a.pos.nHeight, a.pos.nWidth}));
        int32_t wrong = 0;
        for (int32_t y = 0; y < a.pos.nHeight; ++y)
            for (int32_t x = 0; x < a.pos.nWidth; ++x)
                wrong += a.px[size_t(y) * size_t(a.pos.nWidth) + size_t(x)] !=
                         b.px[size_t(x) * size_t(b.pos.nWidth) + size_t(y)];
        EXPECT_EQ(wrong, 0) << sx << " x " << sy;
    }
    buf32Free(src);
    buf32Free(turned);
}

TEST_F(CreateShadowXY, ThePyramidEngineBlursThePaddedSilhouetteByEachAmount) {
    // At scale 100 the shadow is the object padded by the amount across on
    // the left and right and by the amount down above and below, hardened
    // unless the levels are kept, and blurred by the pyramid engine with
    // those two amounts.
    HKOBUF src = Object(43, 36);
    const std::vector<uint8_t> object = Pixels(src);
    for (const std::pair<int32_t, int32_t> amounts :
         {std::pair{24, 8}, {8, 24}, {0, 9}, {40, 0}, {KO_SOFTNESS_MAX, 3}})
        for (int32_t harden : {0, 1}) {
            const int32_t sx = amounts.first, sy = amounts.second;
            SCOPED_TRACE(testing::Message() << sx << " x " << sy << (harden ? ", hardened" : ""));
            const Made made = MakeXY(src, Param(ST_RIGHT_DOWN, 5, 3, 100, 0), sx, sy, harden, 0);
            ASSERT_TRUE(made.ok);
            const int32_t w = 43 + 2 * sx, h = 36 + 2 * sy;
            HKOBUF padded = MakeMask(w, h, [&](int32_t x, int32_t y) {
                const int32_t ox = x - sx, oy = y - sy;
                if (ox < 0 || oy < 0 || ox >= 43 || oy >= 36) return uint8_t(0);
                const uint8_t v = object[size_t(oy) * 43 + size_t(ox)];
                return harden ? uint8_t(v >= MASK_THRESHOLD ? 255 : 0) : v;
            });
            HKOBUF blurred = MakeMask(w, h, [](int32_t, int32_t) { return uint8_t(0); });
            ASSERT_TRUE(ko::PyramidBlurXY(padded, blurred, sx, sy, nullptr));
            EXPECT_EQ(made.pos.nWidth, w);
            EXPECT_EQ(made.pos.nHeight, h);
            EXPECT_TRUE(made.px == Pixels(blurred));
            buf32Free(padded);
            buf32Free(blurred);
        }
    buf32Free(src);
    // No softness down: a line of the object stays in its row.
    HKOBUF line = MakeMask(30, 21, [](int32_t, int32_t y) { return uint8_t(y == 10 ? 255 : 0); });
    const Made across = MakeXY(line, Param(ST_RIGHT_DOWN, 0, 0, 100, 0), 24, 0, 1, 0);
    ASSERT_TRUE(across.ok);
    ASSERT_EQ(across.pos.nHeight, 21);
    for (int32_t y = 0; y < 21; ++y)
        for (int32_t x = 0; x < across.pos.nWidth; ++x)
            if (y != 10) {
                ASSERT_EQ(across.px[size_t(y * across.pos.nWidth + x)], 0) << x << "," << y;
            }
    buf32Free(line);
}

TEST_F(CreateShadowXY, RefusesEachRecordItsOwnWay) {
    HKOBUF src = Object(20, 20);
    const SHADOWPARAM offset = Param(ST_RIGHT_DOWN, 2, 2, 100, 0);
    const SHADOWPARAM floor = Param(ST_FLOOR, 30, 20, 100, 0);
    const SOFTNESSXY ok{sizeof(SOFTNESSXY), 4, 6, 0};
    HKOBUF result = 0;
    SHADOWPOS pos{7, 7, 7, 7};
    // Null arguments, a floor limit below 1 and a record that fails its
    // check on the floor road: no report.
    EXPECT_FALSE(koCreateShadowXY(0, &offset, &ok, &result, &pos, 1, 1, 100, nullptr));
    EXPECT_FALSE(koCreateShadowXY(src, nullptr, &ok, &result, &pos, 1, 1, 100, nullptr));
    EXPECT_FALSE(koCreateShadowXY(src, &offset, nullptr, &result, &pos, 1, 1, 100, nullptr));
    EXPECT_FALSE(koCreateShadowXY(src, &offset, &ok, nullptr, &pos, 1, 1, 100, nullptr));
    EXPECT_FALSE(koCreateShadowXY(src, &offset, &ok, &result, nullptr, 1, 1, 100, nullptr));
    EXPECT_FALSE(koCreateShadowXY(src, &floor, &ok, &result, &pos, 1, 1, 0, nullptr));
    const SHADOWPARAM farFloor = Param(ST_FLOOR, 30, 21, 100, 0);
    EXPECT_FALSE(koCreateShadowXY(src, &farFloor, &ok, &result, &pos, 1, 1, 20, nullptr));
    EXPECT_TRUE(Reports().empty());
    // A softness record out of bounds: site 47; an offset record that fails
    // its check: site 1, as koCreateShadow has it.
    const SOFTNESSXY bad[] = {{8, 4, 6, 0},
                              {sizeof(SOFTNESSXY), -1, 6, 0},
                              {sizeof(SOFTNESSXY), 4, KO_SOFTNESS_MAX + 1, 0},
                              {sizeof(SOFTNESSXY), 4, 6, 1}};
    for (const SOFTNESSXY& s : bad) {
        c32ClearDLLErrInfo();
        EXPECT_FALSE(koCreateShadowXY(src, &offset, &s, &result, &pos, 1, 1, 100, nullptr));
        EXPECT_FALSE(koPredictShadowXY(&offset, &s, 20, 20, 100, &pos));
        const auto reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], Err(ERR_PARAM, 2001, 47));
    }
    c32ClearDLLErrInfo();
    const SHADOWPARAM badScale = Param(ST_RIGHT_DOWN, 2, 2, KO_SCALE_MAX + 1, 0);
    EXPECT_FALSE(koCreateShadowXY(src, &badScale, &ok, &result, &pos, 1, 1, 100, nullptr));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0], Err(ERR_PARAM, 2001, 1));
    // The prediction refuses the same, without a report.
    c32ClearDLLErrInfo();
    EXPECT_FALSE(koPredictShadowXY(nullptr, &ok, 20, 20, 100, &pos));
    EXPECT_FALSE(koPredictShadowXY(&offset, nullptr, 20, 20, 100, &pos));
    EXPECT_FALSE(koPredictShadowXY(&offset, &ok, 0, 20, 100, &pos));
    EXPECT_FALSE(koPredictShadowXY(&offset, &ok, 20, 20, 100, nullptr));
    EXPECT_FALSE(koPredictShadowXY(&badScale, &ok, 20, 20, 100, &pos));
    EXPECT_FALSE(koPredictShadowXY(&farFloor, &ok, 20, 20, 20, &pos));
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(Text(pos), "7,7 7x7");
    EXPECT_EQ(result, HKOBUF(0));
    buf32Free(src);
}

// The taking entry's shadow, placement and reports are koCreateShadowXY's,
// on the offset (scaled or not) and floor roads and on both engines; the
// source it takes is freed whether the call succeeds or fails.
TEST_F(CreateShadowXY, TakingMakesTheSameShadowAndFreesTheSource) {
    HKOBUF object = Object(43, 36);
    const struct {
        SHADOWPARAM p;
        int32_t sx, sy, soft, limit;
    } cases[] = {
        {Param(ST_RIGHT_DOWN, 5, 3, 100, 0), 7, 7, 1, KO_FLOOR_LIMIT},
        {Param(ST_RIGHT_DOWN, 5, 3, 100, 0), 6, 6, 0, KO_FLOOR_LIMIT},
        {Param(ST_LEFT_UP, 7, 2, 75, 0), 3, 11, 1, KO_FLOOR_LIMIT},
        {Param(ST_CENTER, 0, 0, 130, 0), 0, 0, 1, KO_FLOOR_LIMIT},
        {Param(ST_FLOOR, 30, 20, 150, 0), 4, 9, 1, KO_FLOOR_LIMIT},
        {Param(ST_FLOOR_MIRROR, 45, 8, 100, 0), 5, 5, 0, 60},
        {Param(ST_RIGHT_DOWN, 2, 2, 100, 0), 4, 6, 0, KO_FLOOR_LIMIT},
        // Refused: a scale out of range (site 1), a softness out of range
        // (site 47).
        {Param(ST_RIGHT_DOWN, 2, 2, KO_SCALE_MAX + 1, 0), 4, 4, 1, KO_FLOOR_LIMIT},
        {Param(ST_RIGHT_DOWN, 2, 2, 100, 0), 4, KO_SOFTNESS_MAX + 1, 1, KO_FLOOR_LIMIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.p.nType << ", " << c.sx << " x " << c.sy
                                        << (c.soft ? ", soft" : ", pyramid"));
        c32ClearDLLErrInfo();
        const Made want = MakeXY(object, c.p, c.sx, c.sy, 0, c.soft, c.limit);
        const auto wantReports = Reports();
        HKOBUF src = 0;
        ASSERT_TRUE(buf32DupBuf(object, &src));
        const SOFTNESSXY s{sizeof(SOFTNESSXY), c.sx, c.sy, 0};
        HKOBUF result = 0;
        SHADOWPOS pos{};
        c32ClearDLLErrInfo();
        const int32_t ok = koCreateShadowTaking(&src, &c.p, &s, &result, &pos, 0, c.soft, c.limit, nullptr);
        EXPECT_EQ(Reports(), wantReports);
        EXPECT_EQ(src, HKOBUF(0));
        EXPECT_TRUE(Take(ok, result, pos) == want);
    }
    buf32Free(object);
}

// What it cannot take stays the caller's: no handle, a stale one, the
// result's own buffer. Null records are taken and freed like any failure.
TEST_F(CreateShadowXY, TakingLeavesWhatItCannotTake) {
    const SHADOWPARAM p = Param(ST_RIGHT_DOWN, 2, 2, 100, 0);
    const SOFTNESSXY s{sizeof(SOFTNESSXY), 4, 4, 0};
    SHADOWPOS pos{};
    HKOBUF result = 0;
    EXPECT_FALSE(koCreateShadowTaking(nullptr, &p, &s, &result, &pos, 0, 1, 100, nullptr));
    HKOBUF stale = Object(20, 20);
    buf32Free(stale);
    HKOBUF src = stale;
    EXPECT_FALSE(koCreateShadowTaking(&src, &p, &s, &result, &pos, 0, 1, 100, nullptr));
    EXPECT_EQ(src, stale);
    src = Object(20, 20);
    HKOBUF same = src;
    EXPECT_FALSE(koCreateShadowTaking(&src, &p, &s, &same, &pos, 0, 1, 100, nullptr));
    BUFINFO info;
    EXPECT_TRUE(buf32GetInfo(src, &info));
    EXPECT_FALSE(koCreateShadowTaking(&src, nullptr, &s, &result, &pos, 0, 1, 100, nullptr));
    EXPECT_EQ(src, HKOBUF(0));
    EXPECT_FALSE(buf32GetInfo(same, &info));
    EXPECT_EQ(result, HKOBUF(0));
    EXPECT_TRUE(Reports().empty());
}

}  // namespace
