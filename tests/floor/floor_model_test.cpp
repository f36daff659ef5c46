// The floor projection model: derived values and the inverse mapping.
#include <cmath>
#include <cstring>
#include <random>

#include "floor/floor_model.h"
#include "ko_test.h"

namespace {

using ko::DenRule;
using ko::FloorModel;

// Checks how a floor record becomes a FloorModel and how the model maps a shadow point back into
// the silhouette. FloorTilt and FloorSlant are tested alone, then the depth values D and d, then
// points through MapPoint, which combines them. MapRow and MapColumn do the same mapping in two
// halves, and a random sweep holds them to the whole mapping bit for bit. DenRule selects how
// points without a usable depth are treated; on ordinary points both rules must give the same
// result.
SHADOWPARAM Floor(int32_t type, int32_t nX, int32_t nY, int32_t nScale) {
    return SHADOWPARAM{24, type, nX, nY, nScale, 0};
}

// Stricter than ==, which takes 0.0 and -0.0 as equal, and unlike it true for a NaN compared with
// the same bits.
bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(FloorModel, TiltFromLength) {
    // From 50 to 200 the tilt falls from 89 to 5 degrees as the length grows. Just below, at 49,
    // it is 32 and not near 89, so values outside that range cannot be had by extending the trend.
    // From 222 to 223 the tilt runs out at 0.
    const struct {
        int32_t scale, tilt;
    } cases[] = {{50, 89},  {51, 88},    {60, 76},      {75, 57},       {99, 26},      {100, 24}, {101, 23},
                 {120, 20}, {150, 14},   {199, 5},      {200, 5},       {0, 42},       {49, 32},  {222, 1},
                 {223, 0},  {100000, 0}, {-100000, 89}, {INT32_MAX, 0}, {INT32_MIN, 0}};
    for (const auto& c : cases) EXPECT_EQ(ko::FloorTilt(c.scale), c.tilt) << "nScale " << c.scale;
}

TEST(FloorModel, SlantNegatedOnlyForTheMirrorTypeAndClamped) {
    EXPECT_EQ(ko::FloorSlant(ST_FLOOR, 30), 30);
    EXPECT_EQ(ko::FloorSlant(ST_FLOOR_MIRROR, 30), -30);
    EXPECT_EQ(ko::FloorSlant(ST_RIGHT_DOWN, -30), -30);
    // The clamp is to -90 .. 90 and holds after the sign change as well: the mirror type turns 200
    // into -90 and -200 into 90.
    EXPECT_EQ(ko::FloorSlant(ST_CENTER, 200), 90);
    EXPECT_EQ(ko::FloorSlant(ST_FLOOR_MIRROR, 200), -90);
    EXPECT_EQ(ko::FloorSlant(ST_FLOOR_MIRROR, -200), 90);
    EXPECT_EQ(ko::FloorSlant(ST_FLOOR, INT32_MIN), -90);
}

TEST(FloorModel, DepthTermOverTheDistance) {
    // D grows from 0.5 at nY = 0 to 20.5 at the limit. The two ends have tolerance 0 and must be
    // exact; the others are checked to the digits given.
    const struct {
        int32_t nY;
        double D, tol;
    } cases[] = {{0, 0.5, 0.0},      {25, 0.9213, 5e-5}, {50, 1.4999999942, 5e-11}, {75, 2.45, 5e-3},
                 {90, 3.6333, 5e-5}, {99, 6.2758, 5e-5}, {100, 20.5, 0.0}};
    for (const auto& c : cases) {
        const FloorModel m = ko::MakeFloorModel(Floor(ST_FLOOR, 30, c.nY, 100), 100);
        EXPECT_NEAR(m.D, c.D, c.tol) << "nY " << c.nY;
        // d is what is left to the limit, so it reaches 0 when nY equals it.
        EXPECT_EQ(m.d, 100 - c.nY);
    }
}

TEST(FloorModel, RecordsTheModelCovers) {
    EXPECT_TRUE(ko::FloorRecordModelled(Floor(ST_FLOOR, 30, 0, 100), 100));
    EXPECT_TRUE(ko::FloorRecordModelled(Floor(ST_FLOOR_MIRROR, 30, 100, 100), 100));
    // nY = 1 with limit 1 also shows that the upper end is included.
    EXPECT_TRUE(ko::FloorRecordModelled(Floor(ST_FLOOR, 300, 1, 1000), 1));  // nX and nScale as found
    EXPECT_FALSE(ko::FloorRecordModelled(Floor(ST_FLOOR, 30, -1, 100), 100));
    EXPECT_FALSE(ko::FloorRecordModelled(Floor(ST_FLOOR_MIRROR, 30, 101, 100), 100));
    EXPECT_FALSE(ko::FloorRecordModelled(Floor(ST_FLOOR, 30, 0, 100), 0));
    // A limit below 1 rules out every type, while the range for nY applies to the two floor types
    // alone.
    EXPECT_FALSE(ko::FloorRecordModelled(Floor(ST_RIGHT_DOWN, 30, 0, 100), -5));
    EXPECT_TRUE(ko::FloorRecordModelled(Floor(ST_RIGHT_DOWN, 30, 500, 100), 100));  // nY unbounded
    EXPECT_TRUE(ko::FloorRecordModelled(Floor(ST_CENTER, 30, -500, 100), 100));
}

TEST(FloorModel, WorkedExamplePoints) {
    const FloorModel m = ko::MakeFloorModel(Floor(ST_FLOOR, 30, 50, 100), 100);
    EXPECT_EQ(m.tilt, 24);
    EXPECT_EQ(m.slant, 30);
    // The last point is the top right corner of the rectangle (0, 28, 109, 99) that the bounds
    // search gives for this record; it lands in the last column and first row, 99 and 0. The third
    // falls left of the silhouette, so its col and row are fillers.
    const struct {
        int32_t x, y;
        double fx, fy;
        bool inside;
        int32_t col, row;
    } cases[] = {
        {50, 60, 37.317, 50.656, true, 37, 50},
        {80, 40, 65.863, 20.537, true, 65, 20},
        {10, 30, -25.417, 3.769, false, 0, 0},
        {109, 28, 99.052, 0.263, true, 99, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        for (DenRule rule : {DenRule::kBounds, DenRule::kRenderer}) {
            double fx = 0, fy = 0;
            ASSERT_TRUE(ko::MapPoint(m, c.x, c.y, 100, 100, rule, &fx, &fy));
            EXPECT_NEAR(fx, c.fx, 5e-4);
            EXPECT_NEAR(fy, c.fy, 5e-4);
            int32_t col, row;
            // Asserted before col and row are read, as they have no value until FloorPixel
            // succeeds. The fraction is dropped: 65.863 becomes column 65.
            ASSERT_TRUE(ko::FloorPixel(fx, &col) && ko::FloorPixel(fy, &row));
            EXPECT_EQ(col >= 0 && col < 100 && row >= 0 && row < 100, c.inside);
            if (c.inside) {
                EXPECT_EQ(col, c.col);
                EXPECT_EQ(row, c.row);
            }
        }
    }
}

TEST(FloorModel, OnePixelWideOrHighSilhouettes) {
    const FloorModel m = ko::MakeFloorModel(Floor(ST_FLOOR, 45, 30, 150), 100);
    // With one column the width factor w - 1 is 0, so fx must be 0 for any x, even outside the
    // silhouette, and not a division by 0. The second call checks the same for fy with one row.
    for (int32_t x : {-7, 0, 1, 3}) {
        double fx, fy;
        ASSERT_TRUE(ko::MapPoint(m, x, 5, 1, 9, DenRule::kBounds, &fx, &fy));
        EXPECT_EQ(fx, 0.0);
        ASSERT_TRUE(ko::MapPoint(m, x, 0, 9, 1, DenRule::kBounds, &fx, &fy));
        EXPECT_EQ(fy, 0.0);
    }
}

TEST(FloorModel, BottomRowAndEdgeColumnsMapOntoThemselves) {
    const FloorModel m = ko::MakeFloorModel(Floor(ST_FLOOR, 30, 50, 100), 100);
    // In the bottom row, y = h - 1 = 49, v is 0, so slant and tilt have nothing to act on. The
    // comparisons are exact because the edges must not drift into a neighbouring pixel.
    for (int32_t w : {2, 7, 100}) {
        double fx, fy;
        ASSERT_TRUE(ko::MapPoint(m, 0, 49, w, 50, DenRule::kBounds, &fx, &fy));
        EXPECT_EQ(fx, 0.0);
        EXPECT_EQ(fy, 49.0);
        ASSERT_TRUE(ko::MapPoint(m, w - 1, 49, w, 50, DenRule::kBounds, &fx, &fy));
        EXPECT_EQ(fx, w - 1.0);
    }
}

TEST(FloorModel, DistanceAtTheLimitIsOrthographic) {
    // nY == L: v' = v and u' = u, whatever D is.
    const FloorModel m = ko::MakeFloorModel(Floor(ST_FLOOR, 20, 100, 80), 100);
    EXPECT_EQ(m.d, 0);
    EXPECT_EQ(m.D, 20.5);
    for (int32_t x : {-30, 0, 17, 60}) {
        for (int32_t y : {0, 11, 39}) {
            double fx, fy;
            ASSERT_TRUE(ko::MapPoint(m, x, y, 50, 40, DenRule::kRenderer, &fx, &fy));
            // u runs from -1 to 1 across the width and v from -1 at the top to 0 at the bottom.
            // The expected values below are compared bit for bit, so keep the order and grouping
            // of the operations: a regrouped formula may round differently.
            const double u = 2.0 * (x / 49.0) - 1.0, v = y / 39.0 - 1.0, a = v * m.tanT;
            EXPECT_TRUE(SameBits(fx, (v * m.tanS + u + 1.0) * 49.0 * 0.5));
            EXPECT_TRUE(SameBits(fy, (v * m.cosT - -a * m.sinT + 1.0) * 39.0));
        }
    }
}

TEST(FloorModel, NoTiltIsAPureShear) {
    // nScale 250 lies past 223, where the tilt becomes 0. The distance is still 60 below the
    // limit, which shows that it has no effect without tilt.
    const FloorModel m = ko::MakeFloorModel(Floor(ST_FLOOR, 30, 40, 250), 100);
    EXPECT_EQ(m.tilt, 0);
    EXPECT_EQ(m.tanT, 0.0);
    EXPECT_EQ(m.sinT, 0.0);
    EXPECT_EQ(m.cosT, 1.0);
    double fx, fy;
    ASSERT_TRUE(ko::MapPoint(m, 10, 5, 21, 11, DenRule::kBounds, &fx, &fy));
    // Here u = 0 and v = -0.5, so fy is (-0.5 + 1) * 10 = 5 and the row maps onto itself; only fx
    // is moved by the slant.
    const double u = 2.0 * (10 / 20.0) - 1.0, v = 5 / 10.0 - 1.0;
    EXPECT_NEAR(fx, (u + v * m.tanS + 1.0) * 10.0, 1e-12);
    EXPECT_NEAR(fy, (v + 1.0) * 10.0, 1e-12);
}

TEST(FloorModel, NoImageWhereTheDepthIsNotANumber) {
    // A non-floor type with nY above the limit: D is not a number. The
    // bounds rule drops every point; the renderer's rule keeps them (its
    // callers never send such a record).
    const FloorModel m = ko::MakeFloorModel(Floor(ST_RIGHT_DOWN, 30, 150, 100), 100);
    EXPECT_TRUE(std::isnan(m.D));
    double fx, fy;
    // The whole mapping and, in the next line, the row half must both refuse, so that a caller of
    // either drops the point.
    EXPECT_FALSE(ko::MapPoint(m, 3, 3, 10, 10, DenRule::kBounds, &fx, &fy));
    EXPECT_FALSE(ko::MapRow(m, ko::FloorV(3, 10), 10, DenRule::kBounds).mapped);
}

// The row and column halves give exactly the doubles of the whole mapping.
TEST(FloorModel, RowAndColumnHalvesEqualTheWholeMapping) {
    std::mt19937 rng(7);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    for (int i = 0; i < 4000; ++i) {
        const int32_t L = pick(1, 300);
        // nY goes 20 past both ends and the record is not filtered, so depths that are not a
        // number take part in the comparison too.
        const SHADOWPARAM p = Floor(pick(0, 6), pick(-100, 100), pick(-20, L + 20), pick(-50, 300));
        const FloorModel m = ko::MakeFloorModel(p, L);
        const int32_t w = pick(1, 60), h = pick(1, 60);
        // The columns reach three widths to either side, covering points that map outside the
        // silhouette.
        const int32_t x = pick(-3 * w, 4 * w), y = pick(-h, h);
        for (DenRule rule : {DenRule::kBounds, DenRule::kRenderer}) {
            double fx = 0, fy = 0;
            const bool whole = ko::MapPoint(m, x, y, w, h, rule, &fx, &fy);
            const ko::RowMap r = ko::MapRow(m, ko::FloorV(y, h), h, rule);
            ASSERT_EQ(whole, r.mapped) << i;
            if (!whole) continue;
            const double hx = ko::MapColumn(r, ko::FloorU(x, w), static_cast<double>(w - 1));
            // Two NaN results count as equal even if their bits differ; all other values must
            // match to the last bit.
            ASSERT_TRUE(SameBits(fx, hx) || (std::isnan(fx) && std::isnan(hx))) << i;
            ASSERT_TRUE(SameBits(fy, r.fy) || (std::isnan(fy) && std::isnan(r.fy))) << i;
        }
    }
}

}  // namespace
