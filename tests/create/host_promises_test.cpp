// What koshadow.h tells a host beyond the signatures: the floor sampling
// that bSoftBlur picks, the two runs of progress of a floor shadow,
// koCreateFloorShadow's refusals, calls on several threads at once, and the
// same bytes at every vector level.
#include <thread>
#include <vector>

#include "floor/floor_bounds.h"
#include "floor/floor_render.h"
#include "ko_test.h"
#include "simd_cap.h"

namespace {

using kotest::Err;
using kotest::KoTest;
using kotest::MakeMask;
using kotest::Param;
using kotest::Pixels;
using kotest::Reports;

class HostPromises : public KoTest {};

// A silhouette whose content fills its buffer and whose neighbouring pixels
// differ, so that the nearest pixel and the 2 x 2 mean tell apart.
HKOBUF Textured(int32_t w, int32_t h) {
    return MakeMask(w, h, [](int32_t x, int32_t y) { return uint8_t(1 + (x * 37 + y * 91) % 254); });
}

struct Made {
    int32_t ok = 0;
    SHADOWPOS pos{};
    std::vector<uint8_t> bytes;
    bool operator==(const Made& o) const {
        return ok == o.ok && pos.nLeft == o.pos.nLeft && pos.nTop == o.pos.nTop &&
               pos.nWidth == o.pos.nWidth && pos.nHeight == o.pos.nHeight && bytes == o.bytes;
    }
};

// One creation (koCreateFloorShadow when floorLimit > 0, else koCreateShadow).
Made Create(HKOBUF src, const SHADOWPARAM& p, int32_t bHarden, int32_t bSoftBlur, int32_t floorLimit = 0,
            const PROGRESSINFO* progress = nullptr) {
    Made m;
    HKOBUF result = 0;
    m.ok = floorLimit > 0
               ? koCreateFloorShadow(src, &p, &result, &m.pos, bHarden, bSoftBlur, floorLimit, progress)
               : koCreateShadow(src, &p, &result, &m.pos, bHarden, bSoftBlur, progress);
    if (m.ok) m.bytes = Pixels(result);
    buf32Free(result);
    return m;
}

// The projection alone, with the given sampling, into a fresh buffer.
std::vector<uint8_t> Projected(HKOBUF src, const SHADOWPARAM& p, int32_t sampling) {
    RECT r;
    EXPECT_TRUE(ko::GetBufferFloorRect(&p, src, &r, 100));
    HKOBUF dest = 0;
    const uint8_t zeros[3] = {0, 0, 0};
    EXPECT_TRUE(
        buf32Alloc(&dest, 8, std::abs(r.right - r.left) + 1, std::abs(r.bottom - r.top) + 1, 1, zeros));
    EXPECT_EQ(ko::ProjectFloorShadowReference(&p, src, &dest, sampling, 100, nullptr), 1);
    std::vector<uint8_t> out = Pixels(dest);
    buf32Free(dest);
    return out;
}

// bSoftBlur exactly 1 samples the 2 x 2 mean, any other value the nearest
// pixel. At softness 0 no engine runs and levels are kept, so the mask is
// the projection itself.
TEST_F(HostPromises, SoftBlurFlagPicksTheFloorSampling) {
    HKOBUF src = Textured(23, 17);
    for (const int32_t type : {ST_FLOOR, ST_FLOOR_MIRROR}) {
        const SHADOWPARAM p = Param(type, 30, 20, 120, 0);
        const std::vector<uint8_t> nearest = Projected(src, p, 0), mean = Projected(src, p, 1);
        ASSERT_NE(nearest, mean) << "the fixture must tell the samplings apart";
        const struct {
            int32_t bSoftBlur;
            const std::vector<uint8_t>& want;
        } cases[] = {{0, nearest}, {1, mean}, {2, nearest}, {-1, nearest}, {0x7FFFFFFF, nearest}};
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << type << " bSoftBlur " << c.bSoftBlur);
            EXPECT_EQ(Create(src, p, 0, c.bSoftBlur).bytes, c.want);
            EXPECT_EQ(Create(src, p, 0, c.bSoftBlur, 100).bytes, c.want);
        }
    }
    buf32Free(src);
    EXPECT_TRUE(Reports().empty());
}

// A floor shadow's progress: the renderer's BEGIN, STEPs and END over the
// host's range, then the engine's STEPs over it again; none after a
// softness of 0. The renderer's answers are ignored; the engine's 0 cancels.
TEST_F(HostPromises, FloorShadowProgressComesInTwoRuns) {
    HKOBUF src = MakeMask(40, 30, [](int32_t x, int32_t y) {
        return uint8_t((x - 20) * (x - 20) + (y - 15) * (y - 15) < 150 ? 255 : 0);
    });
    const struct {
        int32_t softness, bSoftBlur, floorLimit;
        bool engineRun;
    } cases[] = {{6, 1, 0, true}, {6, 0, 0, true}, {6, 1, 100, true}, {6, 0, 100, true}, {0, 1, 100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "softness " << c.softness << " bSoftBlur " << c.bSoftBlur
                                        << " limit " << c.floorLimit);
        const SHADOWPARAM p = Param(ST_FLOOR_MIRROR, 20, 30, 100, c.softness);
        kotest::ProgressLog log;
        PROGRESSINFO info = log.Info(10, 60);
        ASSERT_EQ(Create(src, p, 1, c.bSoftBlur, c.floorLimit, &info).ok, 1);
        ASSERT_FALSE(log.calls.empty());
        EXPECT_EQ(log.calls.front(), (kotest::ProgressLog::Call{PROGRESS_BEGIN, 10, 0}));
        size_t end = 0;
        while (end < log.calls.size() && log.calls[end].code != PROGRESS_END) ++end;
        ASSERT_LT(end, log.calls.size()) << "no PROGRESS_END";
        EXPECT_EQ(log.calls[end].value, 60);
        for (size_t i = 1; i < log.calls.size(); ++i)
            if (i != end) {
                EXPECT_EQ(log.calls[i].code, PROGRESS_STEP) << "call " << i;
            }
        const size_t after = log.calls.size() - end - 1;
        EXPECT_EQ(after > 0, c.engineRun);
        for (size_t i = end + 1; i < log.calls.size(); ++i) {
            EXPECT_GE(log.calls[i].value, 10);
            EXPECT_LE(log.calls[i].value, 60);
        }

        // Every answer 0: the renderer draws on, the engine stops at its first step.
        kotest::ProgressLog refusing;
        refusing.answer = 0;
        PROGRESSINFO no = refusing.Info(10, 60);
        c32ClearDLLErrInfo();
        const Made m = Create(src, p, 1, c.bSoftBlur, c.floorLimit, &no);
        EXPECT_EQ(m.ok, c.engineRun ? 0 : 1);
        EXPECT_EQ(refusing.Values(PROGRESS_END).size(), 1u);
        if (c.engineRun) {
            ASSERT_FALSE(Reports().empty());
            EXPECT_EQ(Reports().front(), Err(ERR_CANCELLED, 999, 3));
            EXPECT_EQ(Reports().back(), Err(ERR_FAIL, 2001, c.floorLimit ? 11 : 7));
        }
        c32ClearDLLErrInfo();
    }
    buf32Free(src);
}

// koCreateFloorShadow: a record that fails its check fails without a
// report; one of another type that passes it fails at the projection,
// site 10; neither leaves anything behind or touches the outputs.
TEST_F(HostPromises, FloorShadowRefusals) {
    HKOBUF src = Textured(12, 9);
    SHADOWPARAM shortRecord = Param(ST_FLOOR, 10, 5, 100, 2);
    shortRecord.cbSize = 20;
    const struct {
        const char* name;
        SHADOWPARAM p;
        int32_t limit;
        std::vector<kotest::Report> reports;
    } cases[] = {
        {"floor limit 0", Param(ST_FLOOR, 10, 0, 100, 2), 0, {}},
        {"nY above the limit", Param(ST_FLOOR, 10, 51, 100, 2), 50, {}},
        {"slant above 75", Param(ST_FLOOR_MIRROR, 76, 5, 100, 2), 100, {}},
        {"scale below 50", Param(ST_FLOOR, 10, 5, 49, 2), 100, {}},
        {"softness above 150", Param(ST_FLOOR, 10, 5, 100, 151), 100, {}},
        {"type 7", Param(7, 10, 5, 100, 2), 100, {}},
        {"short record", shortRecord, 100, {}},
        {"drop shadow type", Param(ST_RIGHT_DOWN, 10, 5, 100, 2), 100, {Err(ERR_FAIL, 2001, 10)}},
        {"centred halo", Param(ST_CENTER, 0, 0, 150, 4), 100, {Err(ERR_FAIL, 2001, 10)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c32ClearDLLErrInfo();
        HKOBUF result = 0;
        SHADOWPOS pos{-7, -7, -7, -7};
        EXPECT_EQ(koCreateFloorShadow(src, &c.p, &result, &pos, 1, 1, c.limit, nullptr), 0);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(pos.nLeft, -7);
        EXPECT_EQ(pos.nHeight, -7);
        EXPECT_EQ(Reports(), c.reports);
        ExpectNothingHeld(1);
    }
    buf32Free(src);
}

// Creations on several threads at once give the bytes they give alone, and
// each thread sees only its own reports.
TEST_F(HostPromises, ThreadsRunAtOnceWithTheirOwnReports) {
    HKOBUF src = Textured(60, 45);
    const struct {
        SHADOWPARAM p;
        int32_t bSoftBlur;
    } jobs[] = {{Param(ST_RIGHT_DOWN, 5, 3, 100, 9), 1},
                {Param(ST_CENTER, 0, 0, 130, 12), 0},
                {Param(ST_FLOOR, 30, 40, 100, 7), 1},
                {Param(ST_FLOOR_MIRROR, 10, 20, 150, 20), 0},
                {Param(ST_LEFT_UP, 5, 3, 300, 9), 1}};  // nScale 300 fails the check: ERR_PARAM at site 1
    constexpr size_t kJobs = sizeof(jobs) / sizeof(jobs[0]);
    std::vector<Made> alone(kJobs), together(kJobs);
    for (size_t i = 0; i < kJobs; ++i) alone[i] = Create(src, jobs[i].p, 1, jobs[i].bSoftBlur);
    c32ClearDLLErrInfo();
    std::vector<std::vector<kotest::Report>> reports(kJobs);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kJobs; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round)
                together[i] = Create(src, jobs[i].p, 1, jobs[i].bSoftBlur);
            reports[i] = Reports();
        });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < kJobs; ++i) {
        SCOPED_TRACE(testing::Message() << "job " << i);
        EXPECT_EQ(together[i], alone[i]);
        const std::vector<kotest::Report> want = i + 1 == kJobs
                                                     ? std::vector<kotest::Report>(3, Err(ERR_PARAM, 2001, 1))
                                                     : std::vector<kotest::Report>{};
        EXPECT_EQ(reports[i], want);
    }
    EXPECT_TRUE(Reports().empty()) << "the main thread made no failing call";
    buf32Free(src);
}

// Every vector level gives the same bytes and placements, for every type
// and both engines.
TEST_F(HostPromises, SameBytesAtEveryVectorLevel) {
    HKOBUF src = MakeMask(70, 50, [](int32_t x, int32_t y) {
        const int32_t d = (x - 35) * (x - 35) + (y - 25) * (y - 25);
        return uint8_t(d < 300 ? 255 : d < 500 ? (x * 13 + y * 7) % 256 : 0);
    });
    for (int32_t type = ST_RIGHT_DOWN; type <= ST_FLOOR_MIRROR; ++type)
        for (const int32_t softness : {3, 17, 60})
            for (const int32_t bSoftBlur : {0, 1})
                for (const int32_t bHarden : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << "type " << type << " softness " << softness << " soft "
                                                    << bSoftBlur << " harden " << bHarden);
                    const SHADOWPARAM p = Param(type, type >= ST_FLOOR ? 25 : 6, type >= ST_FLOOR ? 30 : 4,
                                                type == ST_CENTER ? 140 : 100, softness);
                    Made first;
                    for (const ko::SimdLevel level : kotest::kSimdLevels) {
                        kotest::SimdCap cap(level);
                        const Made m = Create(src, p, bHarden, bSoftBlur);
                        ASSERT_EQ(m.ok, 1) << kotest::SimdName(level);
                        if (level == ko::SimdLevel::kPortable) {
                            first = m;
                        } else {
                            ASSERT_EQ(m, first) << kotest::SimdName(level);
                        }
                    }
                }
    buf32Free(src);
    EXPECT_TRUE(Reports().empty());
}

}  // namespace
