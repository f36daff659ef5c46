// The error service keeps each thread's most recent reports in order.
#include <thread>

#include "ko_test.h"

namespace {

TEST(ErrorService, KeepsReportsInOrderAndDropsTheOldest) {
    // Reports outlive a test on the same thread, so both tests clear them before and after.
    c32ClearDLLErrInfo();
    c32SetDLLErrInfo(0, 1001, 1, 2001, 999, 4);
    c32SetDLLErrInfo(0, 5200, 1, 2001, 2001, 7);
    ASSERT_EQ(c32GetDLLErrCount(), 2);
    EXPECT_EQ(kotest::Reports(),
              (std::vector<kotest::Report>{kotest::Err(1001, 999, 4), kotest::Err(5200, 2001, 7)}));
    int32_t out[6];
    // With two reports the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_FALSE(c32GetDLLErrInfo(2, out));
    EXPECT_FALSE(c32GetDLLErrInfo(-1, out));
    EXPECT_FALSE(c32GetDLLErrInfo(0, nullptr));

    // Ten more than fit. The two reports above and the loop's first ten are pushed out, so the
    // oldest kept has i = 10 and the newest C32_ERR_KEEP + 9, read back as the sixth value.
    for (int32_t i = 0; i < C32_ERR_KEEP + 10; ++i) c32SetDLLErrInfo(0, 1, 1, 2001, 999, i);
    ASSERT_EQ(c32GetDLLErrCount(), C32_ERR_KEEP);
    ASSERT_TRUE(c32GetDLLErrInfo(0, out));
    EXPECT_EQ(out[5], 10);
    ASSERT_TRUE(c32GetDLLErrInfo(C32_ERR_KEEP - 1, out));
    EXPECT_EQ(out[5], C32_ERR_KEEP + 9);
    c32ClearDLLErrInfo();
    EXPECT_EQ(c32GetDLLErrCount(), 0);
}

TEST(ErrorService, ThreadsDoNotSeeEachOthersReports) {
    c32ClearDLLErrInfo();
    c32SetDLLErrInfo(0, 1001, 1, 2001, 999, 1);
    // Starts at -1, so a 0 can only come from the thread.
    int32_t seen = -1;
    // The thread is joined before seen is read. Its own report must not raise this thread's count
    // to 2.
    std::thread([&] {
        seen = c32GetDLLErrCount();
        c32SetDLLErrInfo(0, 1001, 1, 2001, 999, 2);
    }).join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(c32GetDLLErrCount(), 1);
    c32ClearDLLErrInfo();
}

}  // namespace
