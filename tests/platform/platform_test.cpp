// The platform layer's heaps and rectangle function, and its hooks.
#include <cstring>

#include "ko_platform.h"
#include "ko_test.h"

namespace {

namespace plat = ko::plat;
using kotest::KoTest;

class Platform : public KoTest {};

TEST_F(Platform, FixedAndMovableBlocksAreZeroedAndCounted) {
    plat::HGLOBAL fixed = plat::GlobalAlloc(plat::kGptr, 100);
    ASSERT_NE(fixed, nullptr);
    // Only a lower bound, as other blocks may be alive by now.
    EXPECT_EQ(plat::test::LiveBlocks() >= 1, true);
    // A fixed block's handle is its address, so it is read without a lock. The movable block below
    // has to be locked to get a pointer.
    const auto* bytes = static_cast<const unsigned char*>(fixed);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0);

    plat::HGLOBAL movable = plat::GlobalAlloc(plat::kGhnd, 64);
    ASSERT_NE(movable, nullptr);
    auto* p = static_cast<unsigned char*>(plat::GlobalLock(movable));
    ASSERT_NE(p, nullptr);
    // Exactly one: the fixed block took no lock.
    EXPECT_EQ(plat::test::HeldLocks(), 1);
    std::memset(p, 1, 64);
    plat::GlobalUnlock(movable);
    EXPECT_EQ(plat::test::HeldLocks(), 0);

    plat::HLOCAL local = plat::LocalAlloc(plat::kLhnd, 512);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(plat::LocalLock(local), nullptr);
    plat::LocalUnlock(local);

    // Null is the success result of these free calls; a failure hands the handle back.
    EXPECT_EQ(plat::GlobalFree(fixed), nullptr);
    EXPECT_EQ(plat::GlobalFree(movable), nullptr);
    EXPECT_EQ(plat::LocalFree(local), nullptr);
}

TEST_F(Platform, NthAllocationAndLockFail) {
    // Counting starts at this call and the failure strikes once: the first allocation succeeds,
    // the second fails and the third succeeds again.
    plat::test::FailNthAlloc(2);
    plat::HGLOBAL a = plat::GlobalAlloc(plat::kGptr, 8);
    plat::HGLOBAL b = plat::GlobalAlloc(plat::kGptr, 8);
    plat::HGLOBAL c = plat::GlobalAlloc(plat::kGhnd, 8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    ASSERT_NE(c, nullptr);
    // Only the next lock fails. It holds nothing, so the single unlock below pairs with the second
    // attempt.
    plat::test::FailNthLock(1);
    EXPECT_EQ(plat::GlobalLock(c), nullptr);
    EXPECT_NE(plat::GlobalLock(c), nullptr);
    plat::GlobalUnlock(c);
    plat::GlobalFree(a);
    plat::GlobalFree(c);
}

// An unlock with no lock to release is the caller's fault and is counted
// (the fixture fails a test that makes one); paired locks count nothing.
// Outside the fixture, since the faults here are made on purpose.
TEST(PlatformUnlocks, AnUnlockWithoutALockIsCounted) {
    // Both counters are read first and compared as differences, since the count of unpaired
    // unlocks runs on through the whole process and even Reset leaves it.
    const int32_t before = plat::test::UnlocksWithoutLock();
    const int32_t heldBefore = plat::test::HeldLocks();
    // Its address serves as a handle that no heap gave out.
    int32_t stranger = 0;
    plat::HGLOBAL g = plat::GlobalAlloc(plat::kGhnd, 16);
    plat::HLOCAL l = plat::LocalAlloc(plat::kLhnd, 16);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(plat::GlobalLock(g), nullptr);
    // Locks nest, so the block now needs two unlocks.
    ASSERT_NE(plat::GlobalLock(g), nullptr);
    EXPECT_EQ(plat::GlobalUnlock(g), 1);  // one lock still held
    EXPECT_EQ(plat::GlobalUnlock(g), 0);
    EXPECT_EQ(plat::test::UnlocksWithoutLock(), before);

    // Lambdas without captures convert to plain function pointers, so global and local unlocks fit
    // in one table. The first row relies on the paired unlocks above having brought the block's
    // count to zero.
    const struct {
        const char* what;
        int32_t (*unlock)(void*);
        void* handle;
    } faults[] = {
        {"global block unlocked once more", [](void* h) { return plat::GlobalUnlock(h); }, g},
        {"local block never locked", [](void* h) { return plat::LocalUnlock(h); }, l},
        {"local block unlocked as a global one", [](void* h) { return plat::GlobalUnlock(h); }, l},
        {"no block at all", [](void* h) { return plat::GlobalUnlock(h); }, &stranger},
    };
    int32_t n = before;
    for (const auto& f : faults) {
        EXPECT_EQ(f.unlock(f.handle), 0) << f.what;
        // The expected count grows by one per row, so a fault missed or counted twice shows at its
        // own row.
        EXPECT_EQ(plat::test::UnlocksWithoutLock(), ++n) << f.what;
    }
    plat::test::Reset();
    EXPECT_EQ(plat::test::UnlocksWithoutLock(), n) << "Reset keeps the count";
    // The faulty unlocks must not take the number of held locks below where it began.
    EXPECT_EQ(plat::test::HeldLocks(), heldBefore);
    plat::GlobalFree(g);
    plat::LocalFree(l);
    // The freed handle is passed only as a value to look up; it has to be refused like an unknown
    // one.
    EXPECT_EQ(plat::GlobalUnlock(g), 0);
    EXPECT_EQ(plat::test::UnlocksWithoutLock(), n + 1) << "freed block";
}

TEST_F(Platform, OffsetRectMovesBothEdges) {
    // Moving by 10 takes left from -10 to 0 and right from 68 to 78, so the width stays 78. The
    // zero vertical step leaves top and bottom alone.
    RECT r{-10, 28, 68, 99};
    EXPECT_TRUE(plat::OffsetRect(&r, 10, 0));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 78);
    EXPECT_EQ(r.top, 28);
    EXPECT_EQ(r.bottom, 99);
}

TEST_F(Platform, QueuedKeyMessagesArePeekedInOrder) {
    plat::test::QueueKeyMessage(plat::kWmKeyDown, 'X');
    plat::test::QueueKeyMessage(plat::kWmChar, 'x');
    EXPECT_EQ(plat::test::QueuedKeyMessages(), 2);
    plat::MSG msg{};
    // The filter spans the key messages, and kPmRemove takes the found one off the queue. Without
    // the removal the second peek would see the key-down again, and the last would not find the
    // queue empty.
    ASSERT_TRUE(plat::PeekMessageA(&msg, plat::kWmKeyFirst, plat::kWmSysDeadChar, plat::kPmRemove));
    EXPECT_EQ(msg.message, plat::kWmKeyDown);
    EXPECT_EQ(msg.wParam, uintptr_t('X'));
    ASSERT_TRUE(plat::PeekMessageA(&msg, plat::kWmKeyFirst, plat::kWmSysDeadChar, plat::kPmRemove));
    EXPECT_EQ(msg.message, plat::kWmChar);
    EXPECT_FALSE(plat::PeekMessageA(&msg, plat::kWmKeyFirst, plat::kWmSysDeadChar, plat::kPmRemove));
}

}  // namespace
