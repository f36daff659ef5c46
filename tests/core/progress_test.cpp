// The progress step: Esc checks in order, the percent mapping, the callback.
#include "core/progress.h"

#include "ko_platform.h"
#include "ko_test.h"

namespace {

using kotest::Err;
using kotest::KoTest;
using kotest::ProgressLog;
using kotest::Reports;
namespace plat = ko::plat;

class Progress : public KoTest {};

TEST_F(Progress, MapsPositionsOntoTheHostRangeAndSkipsOnlyEqualPercents) {
    ProgressLog log;
    PROGRESSINFO info = log.Info(20, 60);
    // No percent has been sent yet: -1 lies outside the range, so even the first one, equal to the
    // start, reaches the callback.
    int32_t last = -1;
    // Positions 0, 1 and 2 of 100 all truncate to 20 (20 + 40 x 2 / 100), and 3 gives 21, so four
    // calls make two callbacks.
    for (int32_t pos = 0; pos < 4; ++pos) EXPECT_EQ(ko::ReportProgress(&info, pos, 100, &last), 1);
    EXPECT_EQ(log.Values(), (std::vector<int32_t>{20, 21}));
    EXPECT_EQ(log.calls[0], (ProgressLog::Call{PROGRESS_STEP, 20, 0}));

    // A scale other than 100, and a lower percent is sent as well.
    log.calls.clear();
    info = log.Info(0, 100);
    last = 0;
    // 299 x 100 / 300 truncates to 99. That becomes the last percent, so the 0 of the next call
    // differs from it and is sent although it goes backwards.
    EXPECT_EQ(ko::ReportProgress(&info, 299, 300, &last), 1);
    EXPECT_EQ(ko::ReportProgress(&info, 0, 300, &last), 1);
    EXPECT_EQ(log.Values(), (std::vector<int32_t>{99, 0}));
}

TEST_F(Progress, NoCallbackWhilePercentStaysAtItsStart) {
    ProgressLog log;
    PROGRESSINFO info = log.Info(0, 100);
    int32_t last = 0;
    EXPECT_EQ(ko::ReportProgress(&info, 0, 1000, &last), 1);
    // 9 x 100 / 1000 truncates to 0, still equal to last.
    EXPECT_EQ(ko::ReportProgress(&info, 9, 1000, &last), 1);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(Progress, CallbackResultIsPassedThroughAndZeroCancels) {
    ProgressLog log;
    log.answer = 2;
    PROGRESSINFO info = log.Info();
    int32_t last = -1;
    EXPECT_EQ(ko::ReportProgress(&info, 5, 100, &last), 2);
    EXPECT_TRUE(Reports().empty());
    log.answer = 0;
    // The position has to move on: at 5 again the percent would equal last, and the callback would
    // not be asked at all.
    EXPECT_EQ(ko::ReportProgress(&info, 6, 100, &last), 0);
    EXPECT_EQ(Reports(), (std::vector<kotest::Report>{Err(ERR_CANCELLED, 999, 3)}));
}

TEST_F(Progress, NullRecordNullCallbackAndEmptyScale) {
    int32_t last = 0;
    EXPECT_EQ(ko::ReportProgress(nullptr, 1, 10, &last), 1);
    PROGRESSINFO none{0, nullptr, 0, 0, 100};
    EXPECT_EQ(ko::ReportProgress(&none, 1, 10, &last), 1);
    ProgressLog log;
    PROGRESSINFO info = log.Info();
    EXPECT_EQ(ko::ReportProgress(&info, 1, 0, &last), 1) << "a scale of 0 must not divide";
    // 1 of -5 would scale to -20, so a negative scale has to be turned away like 0, not merely
    // kept from dividing.
    EXPECT_EQ(ko::ReportProgress(&info, 1, -5, &last), 1);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(Reports().empty());
}

TEST_F(Progress, EscCancelsByKeyStateAsyncStateOrQueuedMessage) {
    struct Case {
        const char* name;
        void (*press)();
        // Where the cancel was noticed: 1 for either key state, 2 for the message queue. A
        // callback that returns 0 reports 3.
        int32_t site;
    } cases[] = {
        {"key state", [] { plat::test::SetEscKeyState(true); }, 1},
        {"async state", [] { plat::test::SetEscAsyncState(true); }, 1},
        {"WM_KEYDOWN", [] { plat::test::QueueKeyMessage(plat::kWmKeyDown, 27); }, 2},
        {"WM_CHAR", [] { plat::test::QueueKeyMessage(plat::kWmChar, 27); }, 2},
    };
    for (const Case& c : cases) {
        // An Esc state left pressed by an earlier case would be noticed at site 1 before the
        // queued messages are reached.
        ResetHooks();
        ProgressLog log;
        PROGRESSINFO info = log.Info(0, 100, 1);
        // With -1 here percent 50 would be due for sending, so the empty log below proves the
        // order of the checks.
        int32_t last = -1;
        c.press();
        EXPECT_EQ(ko::ReportProgress(&info, 50, 100, &last), 0) << c.name;
        EXPECT_EQ(Reports(), (std::vector<kotest::Report>{Err(ERR_CANCELLED, 999, c.site)})) << c.name;
        EXPECT_TRUE(log.calls.empty()) << c.name << ": the cancel comes before the callback";
    }
}

TEST_F(Progress, EscIsLookedForEvenWithoutCallbackButNeverWhenNotAsked) {
    PROGRESSINFO noCallback{1, nullptr, 0, 0, 100};
    int32_t last = 0;
    plat::test::SetEscKeyState(true);
    // The percent is 0, the same as last, so the Esc check cannot depend on a percent change
    // either.
    EXPECT_EQ(ko::ReportProgress(&noCallback, 0, 10, &last), 0);
    PROGRESSINFO notAsked{0, nullptr, 0, 0, 100};
    // Esc is still pressed; only the first field of the record, which asks for the check, differs.
    EXPECT_EQ(ko::ReportProgress(&notAsked, 0, 10, &last), 1);
}

TEST_F(Progress, OtherKeystrokesAreConsumedAndLost) {
    plat::test::QueueKeyMessage(plat::kWmKeyDown, 'A');
    plat::test::QueueKeyMessage(plat::kWmChar, 'a');
    plat::test::QueueKeyMessage(plat::kWmKeyUp, 27);  // Esc released: not a cancel
    PROGRESSINFO info{1, nullptr, 0, 0, 100};
    int32_t last = 0;
    // A single call empties the whole queue, not one message per call.
    EXPECT_EQ(ko::ReportProgress(&info, 0, 10, &last), 1);
    EXPECT_EQ(plat::test::QueuedKeyMessages(), 0);
    EXPECT_TRUE(Reports().empty());
}

// Extreme ranges and positions wrap as 32-bit arithmetic does, never
// trapping: (pos x 100) / total, then start + ((end - start) x scaled) / 100,
// each step wrapped to 32 bits and each division truncated.
TEST_F(Progress, ExtremePercentRangesDoNotOverflow) {
    struct Case {
        int32_t start, end, pos, total, percent;
    };
    // Two rows traced: 0..INT32_MAX at 50 wraps the product to -50, and / 100 gives 0; -100..100
    // at 299 of 300 scales to 99, 200 x 99 / 100 = 198, and -100 + 198 = 98.
    const Case cases[] = {
        // pos x 100 wraps to -100, / 7 = -14; end - start wraps to -1.
        {INT32_MIN, INT32_MAX, INT32_MAX, 7, INT32_MIN},
        // Total 100 keeps the position; -1 x INT32_MAX / 100 = -21474836.
        {INT32_MIN, INT32_MAX, INT32_MAX, 100, 2126008812},
        {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX},
        // end - start wraps to INT32_MIN, and so does its product with 99.
        {INT32_MIN, 0, 99, 100, 2126008812},
        {0, INT32_MAX, 50, 100, 0},
        {INT32_MAX, INT32_MAX, 5, 10, INT32_MAX},
        {INT32_MIN, INT32_MIN, 1, 1, INT32_MIN},
        {0, 100, INT32_MAX, INT32_MAX, 0},
        {-100, 100, 299, 300, 98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " at " << c.pos << " of " << c.total);
        ProgressLog log;
        PROGRESSINFO info = log.Info(c.start, c.end);
        // Flipping the lowest bit gives a value that differs from the expected percent without
        // overflowing, even at INT32_MAX, so the callback is due in each case.
        int32_t last = c.percent ^ 1;
        EXPECT_EQ(ko::ReportProgress(&info, c.pos, c.total, &last), 1);
        EXPECT_EQ(log.Values(), std::vector<int32_t>{c.percent});
        EXPECT_EQ(last, c.percent);
    }
}

}  // namespace
