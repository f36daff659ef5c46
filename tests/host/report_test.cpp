// The one report reader every face uses, over a sweep of allocation
// failures: the same failure reads the same in the tool (through the host
// library's calls), the Python module and the page, whose tests replay the
// table in failure_sweep.json.
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "ko_test.h"
#include "koshadow_threads.h"
#include "library_call/library_call.h"
#include "library_call/report.h"
#include "library_call/version.h"

namespace {

using kotest::Err;
using kotest::KoTest;

class HostReport : public KoTest {};

// Parsing throws if the table is missing or malformed, which fails the test instead of comparing
// against nothing.
nlohmann::json Sweep() {
    std::ifstream in(KOSHADOW_FAILURE_SWEEP);
    return nlohmann::json::parse(in);
}

TEST_F(HostReport, ACancelWinsOverLaterReports) {
    // The last two arguments are the group and the site. The cancel stands between two plain
    // failures, so neither taking the first report nor taking the last would give group 999, site
    // 3.
    c32SetDLLErrInfo(0, ERR_FAIL, 1, 2001, 999, 6);
    c32SetDLLErrInfo(0, ERR_CANCELLED, 1, 2001, 999, 3);
    c32SetDLLErrInfo(0, ERR_FAIL, 1, 2001, 2001, 7);
    const ko::host::LibraryReport r = ko::host::ReadReport();
    EXPECT_TRUE(r.Cancelled());
    EXPECT_EQ(r.group, 999);
    EXPECT_EQ(r.site, 3);
}

TEST_F(HostReport, WithoutACancelTheExportsOwnReportIsRead) {
    // With nothing reported the text is empty, so it can be appended to a message unconditionally.
    EXPECT_FALSE(ko::host::ReadReport().any);
    EXPECT_EQ(ko::host::ReportText(ko::host::ReadReport()), "");
    c32SetDLLErrInfo(0, ERR_FAIL, 1, 2001, 999, 7);
    // Both reports carry site 7, so the group alone tells which was read: the later one, 2001.
    c32SetDLLErrInfo(0, ERR_FAIL, 1, 2001, 2001, 7);
    const ko::host::LibraryReport r = ko::host::ReadReport();
    EXPECT_EQ(r.code, ERR_FAIL);
    EXPECT_EQ(r.group, 2001);
    EXPECT_EQ(ko::host::ReportText(r), " (error 1001, group 2001, site 7)");
}

// The sweep the tool's calls make, against the table the other faces share.
TEST_F(HostReport, FailureSweepMatchesTheSharedTable) {
    const nlohmann::json sweep = Sweep();
    const auto& m = sweep["mask"];
    const int32_t w = m["width"], h = m["height"];
    std::vector<uint8_t> mask(size_t(w) * size_t(h), 0);
    // The right and bottom edges are exclusive: left 2 and right 5 would fill columns 2, 3 and 4.
    for (int32_t y = m["top"]; y < int32_t(m["bottom"]); ++y)
        for (int32_t x = m["left"]; x < int32_t(m["right"]); ++x)
            mask[size_t(y) * size_t(w) + size_t(x)] = 255;
    const auto& p = sweep["param"];
    ko::host::ShadowRequest req;
    req.param =
        SHADOWPARAM{int32_t(sizeof(SHADOWPARAM)), p["type"], p["x"], p["y"], p["scale"], p["softness"]};
    req.harden = p["harden"];
    req.softBlur = p["softBlur"];
    // With one thread the allocations come in a repeatable order, so the nth is the same one on
    // every run and the table can be matched entry by entry. The earlier count is put back after
    // the sweep.
    const int32_t threads = koSetThreadCount(1);

    bool innermostDiffers = false;
    for (const char* kind : {"heap", "buffer"}) {
        nlohmann::json got = nlohmann::json::array();
        // Each pass repeats the whole call with its nth allocation failing. Once n is past the
        // last allocation the call succeeds and the loop ends, so the entry at index n - 1 belongs
        // to allocation n.
        for (int32_t n = 1;; ++n) {
            ASSERT_LT(n, 1000) << "the call never succeeds";
            ResetHooks();
            if (std::string(kind) == "heap")
                ko::plat::test::FailNthAlloc(n);
            else
                buf32TestFailNth(BUF32_OP_ALLOC, n);
            ko::host::ShadowResult out;
            const std::string fault = ko::host::MakeShadow(mask, w, h, req, nullptr, out);
            // Both hooks are cleared, whichever was set, before the report is read and the JSON
            // grows, so the checks run without a forced failure.
            ko::plat::test::FailNthAlloc(0);
            buf32TestFailNth(BUF32_OP_ALLOC, 0);
            if (fault.empty()) break;
            const ko::host::LibraryReport r = ko::host::ReadReport();
            if (!r.any) {
                // A failure that left no report still takes its place as null; without it every
                // later entry would shift by one.
                got.push_back(nullptr);
                continue;
            }
            got.push_back({r.code, r.group, r.site});
            // The tool's message carries the report as read.
            EXPECT_NE(fault.find(ko::host::ReportText(r)), std::string::npos) << fault;
            int32_t first[C32_ERR_FIELDS] = {};
            // Entry 0 is the earliest report, the one made closest to the failed allocation.
            ASSERT_TRUE(c32GetDLLErrInfo(0, first));
            // One difference in either sweep is enough. If the groups always agreed, the sweep
            // could not tell reading the first report from reading the export's own.
            innermostDiffers |= first[C32_ERR_GROUP] != r.group;
            ExpectNothingHeld();
        }
        EXPECT_EQ(got, sweep["reports"][kind]) << kind << ": the sweep now reads\n" << got.dump();
    }
    koSetThreadCount(threads);
    EXPECT_TRUE(innermostDiffers) << "the sweep should reach a failure reported from inside first";
}

TEST_F(HostReport, VersionIsTheOneOfTheHeaders) {
    // The left side is asked of the library at run time and the right is fixed when this test is
    // compiled, so a library and headers that do not match fail here.
    EXPECT_EQ(koGetVersion(), KOSHADOW_VERSION);
    EXPECT_EQ(ko::host::LibraryVersion(), KOSHADOW_VERSION_STRING);
}

}  // namespace
