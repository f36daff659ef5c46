// Failures without a report are the ones the header lists, and no others.
#include <functional>
#include <set>
#include <string>

#include "ko_test.h"

namespace {

using kotest::KoTest;
using kotest::MakeMask;
using kotest::Param;
using kotest::Reports;

// Finds out which failing calls of koCreateShadow and koCreateFloorShadow leave the report list
// empty. The fixture builds one mask for each test and frees it afterwards. One test passes bad
// arguments; the other first counts a call's BUFINFO reads in a clean run, then repeats the call
// with read 1, 2, 3 and so on failing and collects the numbers that gave no report. The error list
// is cleared before each failing call, so what Reports() returns belongs to that call alone.
class SilentFailure : public KoTest {
  protected:
    void SetUp() override {
        KoTest::SetUp();
        // The content starts at (4, 3) and the bottom right corner is cut off, so it is smaller
        // than the 23 x 19 mask and a floor shadow has empty margins to leave out.
        src_ = MakeMask(23, 19,
                        [](int32_t x, int32_t y) { return uint8_t(x > 3 && y > 2 && x + y < 33 ? 255 : 0); });
    }
    void TearDown() override {
        buf32Free(src_);
        KoTest::TearDown();
    }
    HKOBUF src_ = 0;
};

TEST_F(SilentFailure, BadHandlesPointersAndFloorLimits) {
    HKOBUF stale = 0;
    ASSERT_TRUE(buf32Alloc(&stale, 8, 4, 4, 0, nullptr));
    // Freed at once, which leaves a handle that is not 0 yet names no live buffer: a different
    // case from source 0.
    buf32Free(stale);
    const SHADOWPARAM drop = Param(ST_RIGHT_DOWN, 3, 4, 150, 4), floor = Param(ST_FLOOR, 10, 0, 100, 2);
    // Shared by the cases and not reset between them, so each check that it is still 0 also covers
    // the calls before.
    HKOBUF r = 0;
    SHADOWPOS pos;
    const struct {
        const char* name;
        std::function<int32_t()> run;
    } cases[] = {
        {"source 0", [&] { return koCreateShadow(0, &drop, &r, &pos, 0, 0, nullptr); }},
        {"null phResult", [&] { return koCreateShadow(src_, &drop, nullptr, &pos, 0, 0, nullptr); }},
        {"null pPos", [&] { return koCreateShadow(src_, &drop, &r, nullptr, 0, 0, nullptr); }},
        {"stale source", [&] { return koCreateShadow(stale, &drop, &r, &pos, 0, 0, nullptr); }},
        {"floor entry, source 0",
         [&] { return koCreateFloorShadow(0, &floor, &r, &pos, 0, 0, 100, nullptr); }},
        {"floor entry, stale",
         [&] { return koCreateFloorShadow(stale, &floor, &r, &pos, 0, 0, 100, nullptr); }},
        {"floor limit 0", [&] { return koCreateFloorShadow(src_, &floor, &r, &pos, 0, 0, 0, nullptr); }},
        {"floor limit -5", [&] { return koCreateFloorShadow(src_, &floor, &r, &pos, 0, 0, -5, nullptr); }},
    };
    for (const auto& c : cases) {
        c32ClearDLLErrInfo();
        EXPECT_EQ(c.run(), 0) << c.name;
        EXPECT_TRUE(Reports().empty()) << c.name;
        EXPECT_EQ(r, 0u) << c.name;
    }
}

// Each BUFINFO read of an entry made to fail in turn: only the reads the
// header names (the source's, the content scan's, the finished mask's) fail
// without a report; reading the cut-out's size reports the floor rectangle.
TEST_F(SilentFailure, OnlyTheListedBufferReads) {
    const SHADOWPARAM drop = Param(ST_LEFT_UP, 3, 4, 150, 3), floor = Param(ST_FLOOR, 30, 50, 100, 3);
    const struct {
        const char* name;
        std::function<int32_t(HKOBUF*, SHADOWPOS*)> run;
        bool cuts;         // the entry scans and cuts the source first
        int32_t rectSite;  // the floor rectangle's site
    } cases[] = {
        {"drop shadow",
         [&](HKOBUF* r, SHADOWPOS* p) { return koCreateShadow(src_, &drop, r, p, 1, 0, nullptr); }, false, 0},
        {"floor type",
         [&](HKOBUF* r, SHADOWPOS* p) { return koCreateShadow(src_, &floor, r, p, 1, 1, nullptr); }, true, 4},
        {"floor entry",
         [&](HKOBUF* r, SHADOWPOS* p) { return koCreateFloorShadow(src_, &floor, r, p, 0, 0, 100, nullptr); },
         true, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HKOBUF r = 0;
        SHADOWPOS pos;
        buf32TestReset();
        ASSERT_TRUE(c.run(&r, &pos));
        buf32Free(r);
        // The number of reads differs between entries, so it is taken from the clean run above;
        // the reset before that run keeps earlier reads out of the count.
        const int32_t reads = buf32TestCallCount(BUF32_OP_GETINFO);
        std::set<int32_t> silent;
        for (int32_t n = 1; n <= reads; ++n) {
            buf32TestReset();
            c32ClearDLLErrInfo();
            buf32TestFailNth(BUF32_OP_GETINFO, n);
            r = 0;
            // A call may get over a failed read. Its result is then freed, and the read does not
            // count as silent.
            if (c.run(&r, &pos)) {
                buf32Free(r);
                continue;
            }
            const auto reports = Reports();
            if (reports.empty()) silent.insert(n);
            // Reads 1 and 2 are the silent ones of an entry that cuts, so the third is the first
            // that must report. The site tells the two floor paths apart: 4 through
            // koCreateShadow, 8 through koCreateFloorShadow.
            if (c.cuts && n == 3) {
                ASSERT_EQ(reports.size(), 1u);
                EXPECT_EQ(reports[0], kotest::Err(ERR_FAIL, 2001, c.rectSite));
            }
        }
        // The last read is given by its number: with 7 reads, a cutting entry must be silent at 1,
        // 2 and 7, the drop shadow at 1 and 7.
        const std::set<int32_t> listed =
            c.cuts ? std::set<int32_t>{1, 2, reads} : std::set<int32_t>{1, reads};
        EXPECT_EQ(silent, listed);
    }
}

}  // namespace
